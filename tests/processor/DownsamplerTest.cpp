/*
 * Checks the conversion of audio from a host rate to 22050 Hz, mostly by counting samples and then
 * by comparing them. The shared expectation is that N input samples give floor((N + 2) / ratio)
 * outputs, because two lead samples count as already pending when a stream starts. Block-by-block
 * tests carry unread input from one call to the next, so their totals are held to within one
 * sample of a single long call. Later tests check the passband, the alias rejection and the
 * whole-buffer resampleBuffer, and the last one compares the output bits with a reference built
 * from JUCE's own filter and interpolator. Each Downsampler here is prepared before its first
 * block.
 */
#include "plugin/Downsampler.h"
#include "plugin/AudioFileIO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

using tonescribe::Downsampler;

namespace
{
// One rate and block size with the exact results expected. filterSections is 2 where the input
// rate is above 22050 Hz and 0 where it is equal or lower, since nothing can alias there.
struct BlockCase
{
    double inputRate;
    int blockSize;
    int filterSections;
    int firstBlockOutput; // floor((N + 2) / ratio)
};

class DownsamplerBlocks : public ::testing::TestWithParam<BlockCase>
{
};

// The divisor is at least 1, so an empty range gives 0 instead of dividing by zero.
double rms (const float* data, int count)
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += static_cast<double> (data[i]) * data[i];
    return std::sqrt (sum / juce::jmax (1, count));
}

std::vector<float> sine (double frequency, double rate, int count)
{
    std::vector<float> samples (static_cast<size_t> (count));
    for (int i = 0; i < count; ++i)
        samples[static_cast<size_t> (i)] =
            static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate));
    return samples;
}
} // namespace

// Only the count is checked, so a constant input is enough. At 48000 Hz the ratio is about 2.177,
// and 480 samples give floor(482 / 2.177) = 221; without the two lead samples it would be 220.
TEST_P (DownsamplerBlocks, FirstBlockAfterResetFollowsTheLeadSampleRule)
{
    const auto& c = GetParam();
    Downsampler downsampler;
    downsampler.prepare (c.inputRate, c.blockSize, 22050.0);
    EXPECT_EQ (downsampler.getNumFilterSections(), c.filterSections);

    std::vector<float> input (static_cast<size_t> (c.blockSize), 0.25f);
    std::vector<float> output (static_cast<size_t> (downsampler.maxOutputSamples (c.blockSize)));
    EXPECT_EQ (downsampler.process (input.data(), output.data(), c.blockSize), c.firstBlockOutput);
}

INSTANTIATE_TEST_SUITE_P (Rates, DownsamplerBlocks,
                          ::testing::Values (BlockCase { 44100.0, 512, 2, 257 }, BlockCase { 48000.0, 480, 2, 221 },
                                             BlockCase { 96000.0, 1024, 2, 235 }, BlockCase { 22050.0, 256, 0, 258 },
                                             BlockCase { 16000.0, 160, 0, 223 }));

struct HighRateCase
{
    double inputRate;
    int maxBlock;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// HighRateCase. Failure messages then show the rate and block size instead of raw bytes.
void PrintTo (const HighRateCase& c, std::ostream* out)
{
    *out << c.inputRate << " Hz, blocks up to " << c.maxBlock;
}

class DownsamplerHighRates : public ::testing::TestWithParam<HighRateCase>
{
};

// Between calls the interpolator leaves up to about twice the rate ratio unread (69.7 input
// samples per output at 1.536 MHz): the pending buffer must hold that beside the largest block,
// for full blocks and for the uneven ones some hosts send.
TEST_P (DownsamplerHighRates, PendingSamplesAndTheNextBlockFitTheBuffer)
{
    const auto& c = GetParam();
    Downsampler downsampler;
    downsampler.prepare (c.inputRate, c.maxBlock, 22050.0);
    // Every call sends the start of this same signal. The jumps between blocks do not matter,
    // because this test looks at counts and never at sample values.
    const auto signal = sine (997.0, c.inputRate, c.maxBlock);
    std::vector<float> output (static_cast<size_t> (downsampler.maxOutputSamples (c.maxBlock)));

    // Seeding with the block size gives each case the same sequence of sizes on every run, so a
    // failure can be repeated.
    juce::Random random (c.maxBlock);
    for (int pass = 0; pass < 2; ++pass)
    {
        // The second pass must start as a new stream, or samples left over from the first would be
        // counted in its total.
        downsampler.reset();
        std::int64_t inputTotal = 0, outputTotal = 0;
        for (int call = 0; call < 400; ++call)
        {
            // The first pass sends full blocks, the second sizes from 1 up to the largest.
            const int block = pass == 0 ? c.maxBlock : 1 + random.nextInt (c.maxBlock);
            // This comes before process and is an ASSERT, so the test stops before a block that
            // would not fit is written into the pending buffer.
            ASSERT_LE (downsampler.getNumPending() + block, downsampler.getPendingCapacity())
                << c.inputRate << " Hz, call " << call << ", block " << block;
            const int written = downsampler.process (signal.data(), output.data(), block);
            ASSERT_LE (written, downsampler.maxOutputSamples (block));
            // Checks the declared bound on leftovers itself, not just that this particular block
            // happened to fit.
            ASSERT_LE (downsampler.getNumPending(), downsampler.maxUnreadSamples());
            inputTotal += block;
            outputTotal += written;
        }
        // Pieced together, the stream has the length of one pass over it, give or take a sample.
        const auto single =
            static_cast<std::int64_t> (std::floor ((static_cast<double> (inputTotal) + 2.0) / downsampler.getRatio()));
        // With 400 full blocks of 16 at 1.536 MHz the input is 6400 samples, and floor(6402 /
        // 69.66) gives 91 outputs. Most of those calls produce nothing, so a rounding error
        // repeated per call would soon exceed the one sample allowed.
        EXPECT_LE (std::abs (outputTotal - single), 1) << c.inputRate << " Hz, pass " << pass;
    }
}

// Test names may hold only letters, digits and underscores and must be unique. The rate is cast to
// int because to_string on a double would add a decimal point.
INSTANTIATE_TEST_SUITE_P (
    Rates, DownsamplerHighRates,
    ::testing::Values (HighRateCase { 96000.0, 64 }, HighRateCase { 192000.0, 512 }, HighRateCase { 352800.0, 64 },
                       HighRateCase { 352800.0, 4096 }, HighRateCase { 384000.0, 64 }, HighRateCase { 384000.0, 512 },
                       HighRateCase { 384000.0, 4096 }, HighRateCase { 768000.0, 32 }, HighRateCase { 768000.0, 1024 },
                       HighRateCase { 1536000.0, 16 }, HighRateCase { 1536000.0, 64 }, HighRateCase { 1536000.0, 8192 }),
    [] (const auto& info)
    { return std::to_string (static_cast<int> (info.param.inputRate)) + "Hz_block" + std::to_string (info.param.maxBlock); });

TEST (Downsampler, BlockSizedBuffersMatchTheHostBlock)
{
    // 44100 Hz with blocks of 512: ceil(512 * 22050 / 44100) + 5 = 261.
    Downsampler downsampler;
    downsampler.prepare (44100.0, 512, 22050.0);
    EXPECT_EQ (downsampler.maxOutputSamples (512), 261);
}

TEST (Downsampler, ManyBlocksGiveWithinOneSampleOfASingleCall)
{
    const auto signal = sine (440.0, 44100.0, 44100);
    Downsampler blockwise;
    blockwise.prepare (44100.0, 441, 22050.0);
    // Each call overwrites the same buffer, as only the counts are used. A block of 441 at ratio 2
    // yields about 221 samples, well below 300.
    std::vector<float> out (300);
    int total = 0;
    for (int start = 0; start < 44100; start += 441)
        total += blockwise.process (signal.data() + start, out.data(), 441);

    const int single = static_cast<int> (std::floor ((44100 + 2) / 2.0));
    EXPECT_LE (std::abs (total - single), 1);
}

TEST (Downsampler, PassesTheBandAndRemovesWhatWouldAlias)
{
    struct Case
    {
        double frequency;
        double minRms, maxRms;
    };
    // A full-scale sine has an RMS of about 0.707, so the 1000 Hz case must pass almost unchanged.
    // 18000 Hz lies above the new Nyquist limit of 11025 Hz and would fold to 22050 - 18000 = 4050
    // Hz if it were not filtered. Its lower limit of 0.0 is strict, so a completely silent output
    // fails too.
    for (const auto& c : { Case { 1000.0, 0.69, 0.72 }, Case { 18000.0, 0.0, 0.12 } })
    {
        const auto signal = sine (c.frequency, 44100.0, 44100);
        Downsampler downsampler;
        downsampler.prepare (44100.0, 44100, 22050.0);
        std::vector<float> out (static_cast<size_t> (downsampler.maxOutputSamples (44100)));
        const int n = downsampler.process (signal.data(), out.data(), 44100);
        // Skip the filter's settling time.
        EXPECT_GT (rms (out.data() + 2000, n - 2000), c.minRms) << c.frequency;
        EXPECT_LT (rms (out.data() + 2000, n - 2000), c.maxRms) << c.frequency;
    }
}

TEST (ResampleBuffer, KeepsPitchAndFollowsTheLengthRule)
{
    const double sourceRate = 48000.0;
    const int length = 48000;
    juce::AudioBuffer<float> source (2, length);
    const auto left = sine (441.0, sourceRate, length);
    for (int channel = 0; channel < 2; ++channel)
        source.copyFrom (channel, 0, left.data(), length);

    juce::AudioBuffer<float> destination;
    tonescribe::resampleBuffer (source, destination, sourceRate, 22050.0);
    ASSERT_EQ (destination.getNumChannels(), 2);
    // The ratio is about 2.177, so this is floor(48002 / 2.177) = 22050.
    EXPECT_EQ (destination.getNumSamples(), static_cast<int> (std::floor ((length + 2) / (sourceRate / 22050.0))));

    // 441 Hz over one second: 882 sign changes, whatever the rate.
    int crossings = 0;
    // Reads the second channel, so a conversion that handled only the first one would be noticed.
    const float* data = destination.getReadPointer (1);
    // Zero counts as positive, so a sample landing exactly on zero cannot add a second crossing.
    // The tolerance of 3 covers the ends of the signal.
    for (int i = 1; i < destination.getNumSamples(); ++i)
        crossings += (data[i - 1] < 0.0f) != (data[i] < 0.0f) ? 1 : 0;
    EXPECT_NEAR (crossings, 882, 3);
}

TEST (ResampleBuffer, EqualRatesCopy)
{
    juce::AudioBuffer<float> source (1, 100);
    // A new AudioBuffer holds undefined data, so it is cleared before the single marker sample is
    // set.
    source.clear();
    source.setSample (0, 10, 0.5f);
    juce::AudioBuffer<float> destination;
    tonescribe::resampleBuffer (source, destination, 44100.0, 44100.0);
    // Equal rates keep the length at 100. The length rule for converted audio would give floor(102
    // / 1) = 102.
    ASSERT_EQ (destination.getNumSamples(), 100);
    EXPECT_EQ (destination.getSample (0, 10), 0.5f);
}

namespace
{
/** The conversion as the library's own filter and interpolator do it, block by block: what the
    downsampler's inlined sections must give to the bit. */
class LibraryDownsampler
{
public:
    // The pending buffer holds one largest block plus 64 samples for what the interpolator leaves
    // unread. At 192000 Hz, the highest rate used with this class, twice the ratio is about 17.4.
    // Starting it at zero also makes the two lead samples silent.
    LibraryDownsampler (double inputRate, int maxBlockSize, double outputRate)
        : ratio (inputRate / outputRate), pending (static_cast<std::size_t> (maxBlockSize) + 64, 0.0f)
    {
        if (outputRate < inputRate)
            for (int k = 0; k < 2; ++k)
            {
                // These are the Q values of the two sections of a fourth-order Butterworth
                // low-pass: about 0.541 for k = 0 and 1.307 for k = 1. Both sections share a
                // cutoff at half the output rate.
                const auto q = static_cast<float> (1.0 / (2.0 * std::cos ((2 * k + 1) * juce::MathConstants<double>::pi / 8.0)));
                filters.emplace_back (
                    juce::dsp::IIR::Coefficients<float>::makeLowPass (inputRate, static_cast<float> (outputRate * 0.5), q));
            }
    }

    // Count must not exceed the block size given to the constructor, as the writes to pending are
    // not checked. Filter, interpolator and pending state carry over between calls, so blocks have
    // to arrive in stream order.
    int process (const float* input, float* output, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            // Mending comes before the filters because they are recursive: one NaN in their state
            // would spoil every later sample.
            auto sample = tonescribe::mendSample (input[i]);
            for (auto& filter : filters)
                sample = filter.processSample (sample);
            pending[static_cast<std::size_t> (numPending + i)] = sample;
        }
        numPending += count;
        // A block too short to complete an output step gives 0 here, and its samples stay pending
        // for a later call.
        const auto numOutput = static_cast<int> (std::floor (numPending / ratio));
        const int used = interpolator.process (ratio, pending.data(), output, numOutput);
        numPending -= used;
        // Moves the unread samples to the front, where the next call appends its block behind them
        // at numPending.
        std::copy_n (pending.begin() + used, numPending, pending.begin());
        return numOutput;
    }

private:
    double ratio;
    std::vector<float> pending;
    // The two lead samples of the length rule, counted as pending before any input arrives.
    int numPending = 2;
    juce::LagrangeInterpolator interpolator;
    std::vector<juce::dsp::IIR::Filter<float>> filters;
};
} // namespace

// The low-pass runs inline, not through the library's filter objects: the same samples, bit for
// bit, at every rate, for blocks of changing size, over loud, quiet and damaged input; and the
// same again when the block is filtered and interpolated in two calls.
TEST (Downsampler, InlineFilterGivesTheLibraryFiltersSamplesToTheBit)
{
    constexpr int kMaxBlock = 2048;
    std::vector<float> input (40000);
    unsigned state = 12345u;
    for (std::size_t i = 0; i < input.size(); ++i)
    {
        // The unsigned product wraps by definition, so the noise is the same on every platform.
        // Its top 24 bits fit a float exactly and map to the range from -0.5 up to, but not
        // including, 0.5.
        state = state * 1664525u + 1013904223u;
        const auto noise = static_cast<float> (state >> 8) / static_cast<float> (1u << 24) - 0.5f;
        // From sample 20000 the sine shrinks to 1e-30, which leaves little more than noise within
        // 0.05.
        input[i] = static_cast<float> (std::sin (0.05 * static_cast<double> (i))) * (i < 20000 ? 0.9f : 1e-30f) + 0.1f * noise;
    }
    input[777] = std::numeric_limits<float>::quiet_NaN();
    input[778] = std::numeric_limits<float>::infinity();
    input[5000] = 40.0f;

    // 22050 and 16000 Hz need no low-pass, so those two rates compare the interpolation alone.
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0, 32000.0, 22050.0, 16000.0 })
    {
        SCOPED_TRACE (rate);
        Downsampler downsampler;
        downsampler.prepare (rate, kMaxBlock, 22050.0);
        LibraryDownsampler library (rate, kMaxBlock, 22050.0);
        // Receives the same blocks through separate filter and interpolate calls, and needs its
        // own object because both stages keep state.
        Downsampler halves;
        halves.prepare (rate, kMaxBlock, 22050.0);
        std::vector<float> out (static_cast<std::size_t> (downsampler.maxOutputSamples (kMaxBlock))), expected (out.size()),
            inTwo (out.size()), filtered (kMaxBlock);
        std::size_t done = 0, numCompared = 0;
        // The sizes run 1, 8, 57, 400, 753 and so on. The remainder is at most 2047, so a block
        // stays between 1 and kMaxBlock.
        for (int block = 1; done < input.size(); block = block * 7 % kMaxBlock + 1)
        {
            // The last block is cut to the input that remains.
            const auto count = static_cast<int> (std::min<std::size_t> (static_cast<std::size_t> (block), input.size() - done));
            const int written = downsampler.process (input.data() + done, out.data(), count);
            ASSERT_EQ (written, library.process (input.data() + done, expected.data(), count));
            halves.filter (input.data() + done, filtered.data(), count);
            ASSERT_EQ (written, halves.interpolate (filtered.data(), inTwo.data(), count));
            ASSERT_EQ (std::memcmp (inTwo.data(), out.data(), static_cast<std::size_t> (written) * sizeof (float)), 0);
            // Comparing one sample at a time lets a failure name the first one that differs.
            // Comparing bytes also tells 0.0 from -0.0, which == would treat as equal.
            for (int i = 0; i < written; ++i)
                ASSERT_EQ (
                    std::memcmp (&out[static_cast<std::size_t> (i)], &expected[static_cast<std::size_t> (i)], sizeof (float)), 0)
                    << "sample " << numCompared + static_cast<std::size_t> (i) << ": " << out[static_cast<std::size_t> (i)]
                    << " against " << expected[static_cast<std::size_t> (i)];
            numCompared += static_cast<std::size_t> (written);
            done += static_cast<std::size_t> (count);
        }
        // Guards against passing with little or nothing compared. The highest rate, 192000 Hz,
        // gives the fewest outputs, about 40002 / 8.71 = 4594.
        EXPECT_GT (numCompared, 3000u);
    }
}
