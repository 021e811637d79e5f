// Posterior network cost for one minute of audio: T + 20 frame calls, the multiply-adds per second as a
// share of this core's measured peak, and each fast layer against its scalar reference.

#include "FmaPeak.h"

#include "transcription/PosteriorNetwork.h"
#include "transcription/Sigmoid.h"
#include "transcription/StreamingConv2D.h"
#include "transcription/StreamingConv2DInt8.h"
#include "transcription/StreamingConv2DReference.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tonescribe::benchmark
{
namespace
{
constexpr int kFramesPerMinute = 60 * kModelSampleRate / kHopSize + 1; // T = 5168
// The network's output lags its input, so the delay is added at both ends: T + 20 = 5188 calls, 10
// before the first real frame and 10 after the last.
constexpr int kCalls = kFramesPerMinute + 2 * kNetworkDelayFrames;

using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

// A file that cannot be opened gives an empty string, not an error; run() relies on this to detect
// missing models.
std::string readText (const char* name)
{
    std::ifstream file (std::string (TONESCRIBE_RESOURCES_DIR) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The fixed seed makes every call with the same arguments return the same values, so engines,
// layers and repeated runs of one build see identical data.
std::vector<float> randomValues (std::size_t count, unsigned seed, float low, float high)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> value (low, high);
    std::vector<float> values (count);
    for (auto& x : values)
        x = value (random);
    return values;
}

// One run of the whole minute, the network reset first.
double timeNetworkOnce (PosteriorNetwork& network, const std::vector<float>& frames)
{
    std::vector<float> contour (kContourBins), note (kNoteBins), onset (kNoteBins);
    // The reset and the row allocations stay outside the timed span.
    network.reset();
    const auto start = Clock::now();
    for (int call = 0; call < kCalls; ++call)
    {
        // Calls outside the minute feed frame 0 as filler. Call 0 gives t = -10 and so frame 0,
        // call 10 gives the real frame 0, call 5177 the last frame 5167, and call 5178 falls back
        // to frame 0.
        const int t = call - kNetworkDelayFrames;
        const int frame = t < 0 || t >= kFramesPerMinute ? 0 : t;
        network.processFrame (frames.data() + std::size_t (frame) * kFeatureFrameSize, contour, note, onset);
    }
    return secondsSince (start);
}

// Best of a few runs of the whole minute; the network is reset before each, as the engine does.
double timeNetwork (PosteriorNetwork& network, const std::vector<float>& frames)
{
    // Starts above any possible time, so the first run always replaces it. The minimum is kept
    // because other load on the machine can only lengthen a run.
    double best = 1e30;
    for (int run = 0; run < 3; ++run)
        best = std::min (best, timeNetworkOnce (network, frames));
    return best;
}

// FNV-1a over the bytes of every row of the minute: equal sums show that a change to the glue kept
// every float.
std::uint64_t rowsChecksum (PosteriorNetwork& network, const std::vector<float>& frames)
{
    std::vector<float> contour (kContourBins), note (kNoteBins), onset (kNoteBins);
    std::uint64_t hash = 0xcbf29ce484222325ull;
    // Hashes the raw bytes, not the values, so even a change from 0.0 to -0.0 alters the sum. The
    // hash carries over from row to row, which makes the order of the rows part of the result.
    const auto add = [&hash] (const std::vector<float>& row)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*> (row.data());
        for (std::size_t i = 0; i < row.size() * sizeof (float); ++i)
            hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    };
    network.reset();
    for (int call = 0; call < kCalls; ++call)
    {
        const int t = call - kNetworkDelayFrames;
        const int frame = t < 0 || t >= kFramesPerMinute ? 0 : t;
        network.processFrame (frames.data() + std::size_t (frame) * kFeatureFrameSize, contour, note, onset);
        // Keep this order, and keep the filler calls in: changing either gives a different sum for
        // identical output.
        add (contour);
        add (note);
        add (onset);
    }
    return hash;
}

// Takes the values by copy, so sorting leaves the caller's list in run order; run() later prints
// those single times. The list must not be empty. For three values, index 3 / 2 = 1 is the middle
// one.
double medianOf (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

// Best of three passes for any layer that offers Shape, reset and forward. The inputs are a pool
// of whole frames used in rotation: with 64 of them, step 64 reads frame 0 again. The pool must
// hold at least one frame, since its size is the divisor of the modulo.
template <typename Layer>
double timeLayer (Layer& layer, const std::vector<float>& inputs, int frames)
{
    const int inSize = Layer::Shape::inSize;
    const int available = int (inputs.size()) / inSize;
    double best = 1e30;
    for (int run = 0; run < 3; ++run)
    {
        layer.reset();
        const auto start = Clock::now();
        for (int i = 0; i < frames; ++i)
            layer.forward (inputs.data() + std::size_t (i % available) * inSize);
        best = std::min (best, secondsSince (start));
    }
    return best;
}

/** The same seeded random kernel in two layers of one shape. */
template <typename First, typename Second>
void setSameRandomKernels (First& first, Second& second)
{
    using Shape = typename First::Shape;
    // First's Shape sizes the loops for both layers, so the two must agree in every dimension.
    // Each weight is drawn once and handed to both, which lets each layer store its kernel in its
    // own layout.
    const auto weights = randomValues (Shape::kernelSize, 3, -0.1f, 0.1f);
    for (int t = 0, i = 0; t < Shape::kernelTime; ++t)
        for (int f = 0; f < Shape::kernelFeature; ++f)
            for (int in = 0; in < Shape::channelsIn; ++in)
                for (int out = 0; out < Shape::channelsOut; ++out, ++i)
                {
                    first.setKernel (t, f, in, out, weights[static_cast<std::size_t> (i)]);
                    second.setKernel (t, f, in, out, weights[static_cast<std::size_t> (i)]);
                }
}

// Times one layer shape three ways with the same weights and inputs: scalar reference, baseline
// path and AVX2 path. The printed ratios are reference time over fast time, so 8.0x means an
// eighth of the time.
template <int FeaturesIn, int ChannelsIn, int ChannelsOut, int KernelTime, int KernelFeature, int Stride>
void compareLayer (const char* name)
{
    using Fast = StreamingConv2D<FeaturesIn, ChannelsIn, ChannelsOut, KernelTime, KernelFeature, Stride>;
    using Reference = StreamingConv2DReference<FeaturesIn, ChannelsIn, ChannelsOut, KernelTime, KernelFeature, Stride>;
    using Shape = typename Fast::Shape;

    auto fast = std::make_unique<Fast>();
    auto reference = std::make_unique<Reference>();
    setSameRandomKernels (*fast, *reference);
    const auto inputs = randomValues (std::size_t (Shape::inSize) * 64, 4, 0.0f, 1.0f);

    // Enough frames for about 2e8 multiply-adds in the fast layer, a tenth of that in the reference.
    const int frames = int (std::max (200L, 200'000'000L / Shape::multiplyAdds));
    // The reference runs a tenth of the frames and its time is scaled up to match. The floor of
    // 200 frames leaves it at least 20: a layer of 2 million multiply-adds would get 100 frames,
    // is raised to 200, and the reference runs 20.
    const double referenceSeconds = timeLayer (*reference, inputs, frames / 10) * 10.0;
    fast->setSimdPath (SimdPath::baseline);
    const double baselineSeconds = timeLayer (*fast, inputs, frames);
    fast->setSimdPath (SimdPath::avx2);
    const double avx2Seconds = timeLayer (*fast, inputs, frames);

    std::printf ("  %-34s %9ld MAC/frame  reference/baseline %6.1fx  reference/avx2 %6.1fx\n", name, Shape::multiplyAdds,
                 referenceSeconds / baselineSeconds, referenceSeconds / avx2Seconds);
}
// The 8-bit layer against the float layer (AVX2 both), alternated, median of three: MAC/s of each.
template <int FeaturesIn, int ChannelsIn, int ChannelsOut, int KernelTime, int KernelFeature, int Stride>
void compareInt8Layer (const char* name, double int8Peak)
{
    using Float = StreamingConv2D<FeaturesIn, ChannelsIn, ChannelsOut, KernelTime, KernelFeature, Stride>;
    using Int8 = StreamingConv2DInt8<FeaturesIn, ChannelsIn, ChannelsOut, KernelTime, KernelFeature, Stride>;
    using Shape = typename Float::Shape;

    auto floats = std::make_unique<Float>();
    auto integers = std::make_unique<Int8>();
    setSameRandomKernels (*floats, *integers);
    // The range must cover the inputs generated below, which lie between 0 and 1; change both
    // together.
    integers->setInputQuantization (ActivationQuantization::forRange (0.0f, 1.0f));
    const auto inputs = randomValues (std::size_t (Shape::inSize) * 64, 4, 0.0f, 1.0f);
    const int frames = int (std::max (200L, 400'000'000L / Shape::multiplyAdds));
    std::vector<double> floatTimes, int8Times;
    // Alternating the layers spreads a passing slowdown of the machine over both instead of
    // letting it distort one side.
    for (int round = 0; round < 3; ++round)
    {
        floatTimes.push_back (timeLayer (*floats, inputs, frames));
        int8Times.push_back (timeLayer (*integers, inputs, frames));
    }
    const double macs = double (frames) * double (Shape::multiplyAdds);
    // Both rates divide the same multiply-add count, so int8Rate / floatRate is also the ratio of
    // the two median times.
    const double floatRate = macs / medianOf (floatTimes), int8Rate = macs / medianOf (int8Times);
    std::printf ("  %-34s fp32 %6.2f G MAC/s, int8 %6.2f G MAC/s (%.0f %% of the int8 peak), int8 %.2fx faster\n", name,
                 floatRate / 1e9, int8Rate / 1e9, 100.0 * int8Rate / int8Peak, int8Rate / floatRate);
}
} // namespace

// Measures the core's peaks first, since later figures are given as shares of them, then times the
// whole network, its two engines and the single layers. Returns 1 only when a model file is
// missing or empty; slow results or differing checksums do not affect the exit code.
int run()
{
    const bool haveAvx2 = bestSimdPath() == SimdPath::avx2;
    const double peakBaseline = measureMultiplyAddPeak (false);
    // Without AVX2 the baseline rate doubles as the core's peak, so the percentages below still
    // have a divisor.
    const double peakAvx2 = haveAvx2 ? measureMultiplyAddPeak (true) : peakBaseline;

    const std::string contour = readText ("cnn_contour_model.json");
    const std::string note = readText ("cnn_note_model.json");
    const std::string firstOnset = readText ("cnn_onset_1_model.json");
    const std::string secondOnset = readText ("cnn_onset_2_model.json");
    if (contour.empty() || note.empty() || firstOnset.empty() || secondOnset.empty())
    {
        std::fprintf (stderr, "model files not found in %s\n", TONESCRIBE_RESOURCES_DIR);
        return 1;
    }
    // Not part of the check above: an absent calibration is no error, and the int8 section then
    // reports that the engine is unavailable.
    const std::string calibration = readText ("network_int8_calibration.json");
    auto network = std::make_unique<PosteriorNetwork> (contour, note, firstOnset, secondOnset, calibration);
    const auto frames = randomValues (std::size_t (kFramesPerMinute) * kFeatureFrameSize, 1, 0.0f, 1.0f);

    const double totalMultiplyAdds = double (kCalls) * double (PosteriorNetwork::kMultiplyAddsPerFrame);
    std::printf ("Posterior network, one minute of audio: T = %d frames, %d calls, %.3f M multiply-adds per call\n",
                 kFramesPerMinute, kCalls, PosteriorNetwork::kMultiplyAddsPerFrame / 1e6);
    std::printf ("Core peak (measured): %.2f G multiply-adds/s with AVX2+FMA, %.2f G with baseline SSE2%s\n", peakAvx2 / 1e9,
                 peakBaseline / 1e9, haveAvx2 ? "" : " (no AVX2 on this processor)");

    for (const SimdPath path : { SimdPath::baseline, SimdPath::avx2 })
    {
        if (path == SimdPath::avx2 && ! haveAvx2)
            continue;
        network->setSimdPath (path);
        const double seconds = timeNetwork (*network, frames);
        const double rate = totalMultiplyAdds / seconds;
        // Each path is rated against its own peak and against the core's best. At 10 G MAC/s with
        // peaks of 40 G and 100 G, the baseline path reaches 25 % of its own peak and 10 % of the
        // core's.
        const double peak = path == SimdPath::avx2 ? peakAvx2 : peakBaseline;
        std::printf ("  %-8s path: %.3f s per minute of audio (real-time factor %.1f), %.2f G MAC/s = %.0f %% of its peak,"
                     " %.0f %% of the core's FMA peak\n",
                     path == SimdPath::avx2 ? "avx2" : "baseline", seconds, 60.0 / seconds, rate / 1e9, 100.0 * rate / peak,
                     100.0 * rate / peakAvx2);
    }

    // The two engines on the same frames, alternated in one run so that a busy machine weighs on both.
    const double int8Peak = measureInt8MultiplyAddPeak();
    // The figures in this branch divide by int8Peak, which is 0 without AVX2, so it must be
    // entered only where the integer engine can run.
    if (network->int8Available())
    {
        using std::tuple_element_t;
        // Only the contour model's first layer and the first onset model count as integer work;
        // the int8 engine's remaining multiply-adds are charged at the float rate.
        const double int8MultiplyAdds =
            double (kCalls) *
            double (tuple_element_t<0, ContourModelInt8::Tuple>::Shape::multiplyAdds + FirstOnsetModelInt8::multiplyAdds);
        const double floatMultiplyAdds = totalMultiplyAdds - int8MultiplyAdds;
        network->setSimdPath (SimdPath::avx2);
        std::vector<double> fp32Times, int8Times;
        for (int round = 0; round < 3; ++round)
        {
            network->setEngine (NetworkEngine::fp32);
            fp32Times.push_back (timeNetworkOnce (*network, frames));
            network->setEngine (NetworkEngine::int8);
            int8Times.push_back (timeNetworkOnce (*network, frames));
        }
        network->setEngine (NetworkEngine::fp32);
        const double fp32Seconds = medianOf (fp32Times), int8Seconds = medianOf (int8Times);
        // The floor is the time the multiply-adds alone would take at peak speed: 10 G at 100 G/s
        // is 0.1 s, and a measured 0.125 s would print as 80 % reached.
        const double fp32Floor = totalMultiplyAdds / peakAvx2;
        // The two parts run one after the other, so their times add: 4 G at 200 G/s plus 6 G at
        // 100 G/s gives 0.02 + 0.06 = 0.08 s.
        const double int8Floor = int8MultiplyAdds / int8Peak + floatMultiplyAdds / peakAvx2;
        std::printf ("Int8 kernel peak (measured): %.2f G multiply-adds/s, %.2fx the FMA peak\n", int8Peak / 1e9,
                     int8Peak / peakAvx2);
        std::printf ("Network phase per audio minute, engines alternated, median of 3 (%.2f G multiply-adds, %.2f G of them"
                     " in the int8 layers):\n",
                     totalMultiplyAdds / 1e9, int8MultiplyAdds / 1e9);
        std::printf ("  fp32: %.3f s, floor %.3f s at the FMA peak (%.0f %% of it reached), %.2f G MAC/s\n", fp32Seconds,
                     fp32Floor, 100.0 * fp32Floor / fp32Seconds, totalMultiplyAdds / fp32Seconds / 1e9);
        std::printf ("  int8: %.3f s, floor %.3f s (int8 layers at the int8 peak, the rest at the FMA peak; %.0f %% of it"
                     " reached), %.2f G MAC/s\n",
                     int8Seconds, int8Floor, 100.0 * int8Floor / int8Seconds, totalMultiplyAdds / int8Seconds / 1e9);
        std::printf ("  int8 is %.2fx as fast as fp32 (runs: fp32 %.3f %.3f %.3f s, int8 %.3f %.3f %.3f s)\n",
                     fp32Seconds / int8Seconds, fp32Times[0], fp32Times[1], fp32Times[2], int8Times[0], int8Times[1],
                     int8Times[2]);
        // Engine and path settings persist between calls, so the order matters: fp32 and int8 are
        // hashed on the AVX2 path, then the engine returns to fp32 before the switch to baseline,
        // which makes baselineSum a float result too.
        network->setEngine (NetworkEngine::fp32);
        const auto fp32Sum = rowsChecksum (*network, frames);
        network->setEngine (NetworkEngine::int8);
        const auto int8Sum = rowsChecksum (*network, frames);
        network->setEngine (NetworkEngine::fp32);
        network->setSimdPath (SimdPath::baseline);
        const auto baselineSum = rowsChecksum (*network, frames);
        network->setSimdPath (SimdPath::avx2);
        std::printf ("  checksums of every row: fp32 %016llx (baseline path %016llx), int8 %016llx\n",
                     (unsigned long long)fp32Sum, (unsigned long long)baselineSum, (unsigned long long)int8Sum);
        std::printf ("Int8 layer against the float layer:\n");
        // The template arguments are features, channels in, channels out, kernel time, kernel
        // feature and stride. The label repeats them by hand and must be kept in step.
        compareInt8Layer<264, 8, 8, 3, 39, 1> ("contour 1: 264x8 -> 8, 3x39", int8Peak);
        compareInt8Layer<264, 1, 32, 7, 7, 3> ("note 1: 264x1 -> 32, 7x7 /3", int8Peak);
        compareInt8Layer<264, 8, 32, 5, 5, 3> ("first onset: 264x8 -> 32, 5x5 /3", int8Peak);
    }
    else
        std::printf ("No int8 engine here (no AVX2, or no calibration for these models)\n");

    std::printf ("Fast layer against the scalar reference (time ratio, higher is faster):\n");
    compareLayer<264, 8, 8, 3, 39, 1> ("contour 1: 264x8 -> 8, 3x39");
    compareLayer<264, 8, 1, 5, 5, 1> ("contour 2: 264x8 -> 1, 5x5");
    compareLayer<264, 1, 32, 7, 7, 3> ("note 1: 264x1 -> 32, 7x7 /3");
    compareLayer<88, 32, 1, 7, 3, 1> ("note 2: 88x32 -> 1, 7x3");
    compareLayer<264, 8, 32, 5, 5, 3> ("first onset: 264x8 -> 32, 5x5 /3");
    compareLayer<88, 33, 1, 3, 3, 1> ("second onset: 88x33 -> 1, 3x3");
    return 0;
}
} // namespace tonescribe::benchmark

// Every float through both sigmoid paths; prints how many differ.
int checkSigmoid()
{
    using namespace tonescribe;
    // With only one path to run there is nothing to compare, and that counts as success.
    if (bestSimdPath() != SimdPath::avx2)
    {
        std::printf ("no AVX2 path on this processor\n");
        return 0;
    }
    std::vector<float> vector (1 << 20), scalar (1 << 20);
    unsigned long long differing = 0;
    // The counter is 64 bits wide because a 32-bit one would wrap to 0 before reaching 2^32.
    // Blocks of 2^20 floats cover the range in 4096 passes.
    for (std::uint64_t base = 0; base < (1ull << 32); base += vector.size())
    {
        for (std::size_t i = 0; i < vector.size(); ++i)
        {
            const auto bits = static_cast<std::uint32_t> (base + i);
            // Copies the bit pattern, where a cast would convert the number: 0x3f800000 becomes
            // 1.0f, not 1065353216.0f.
            std::memcpy (&vector[i], &bits, sizeof (float));
        }
        // Both calls overwrite their input, so the second copy must be taken before the first
        // call.
        scalar = vector;
        sigmoidInPlace (vector.data(), int (vector.size()), SimdPath::avx2);
        sigmoidInPlace (scalar.data(), int (scalar.size()), SimdPath::baseline);
        // Compares bits, so 0.0 against -0.0 counts as a difference, which == would hide. Two NaNs
        // count as equal whatever their payloads.
        for (std::size_t i = 0; i < vector.size(); ++i)
            if (std::memcmp (&vector[i], &scalar[i], sizeof (float)) != 0 && ! (std::isnan (vector[i]) && std::isnan (scalar[i])))
                ++differing;
    }
    std::printf ("sigmoid, AVX2 against scalar, all 2^32 floats: %llu differ\n", differing);
    return differing == 0 ? 0 : 1;
}

// tonescribe_network_benchmark [--check-sigmoid]
int main (int argc, char** argv)
{
    // Any other first argument is ignored and the benchmark runs.
    if (argc > 1 && std::string (argv[1]) == "--check-sigmoid")
        return checkSigmoid();
    return tonescribe::benchmark::run();
}
