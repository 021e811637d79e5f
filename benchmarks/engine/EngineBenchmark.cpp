// One minute of audio through the whole engine on one thread: the feature model, the T + 20 network calls,
// note building, and the engine's own transcribe() as the total, each the best of a few runs, with the
// real-time factor (processing time over audio time).

#include "notes/NoteEventBuilder.h"
#include "transcription/FeatureExtractor.h"
#include "transcription/PosteriorNetwork.h"
#include "transcription/TranscriptionConstants.h"
#include "transcription/TranscriptionEngine.h"

#include <BinaryData.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

namespace tonescribe::benchmark
{
namespace
{
constexpr int kSeconds = 60;
constexpr int kNumSamples = kSeconds * kModelSampleRate;
constexpr int kRuns = 3;

using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

/** A changing chord over faint noise, so that notes start and stop throughout the minute. */
std::vector<float> minuteOfMusic()
{
    std::vector<float> samples (kNumSamples);
    unsigned state = 99u;
    for (int i = 0; i < kNumSamples; ++i)
    {
        const double t = static_cast<double> (i) / kModelSampleRate;
        const int chord = static_cast<int> (t * 2.0) % 4;
        double value = 0.0;
        for (const int step : { 0, 4, 7 })
            value += 0.2 * std::sin (2.0 * M_PI * 220.0 * std::pow (2.0, (chord * 2 + step) / 12.0) * t);
        state = state * 1664525u + 1013904223u;
        samples[static_cast<std::size_t> (i)] =
            static_cast<float> (value + 0.005 * (static_cast<double> (state >> 8) / (1u << 24) - 0.5));
    }
    return samples;
}

std::string_view text (const char* data, int size)
{
    return { data, static_cast<std::size_t> (size) };
}

template <typename Step>
double bestOf (Step&& step)
{
    double best = 1e30;
    for (int run = 0; run < kRuns; ++run)
    {
        const auto start = Clock::now();
        step();
        best = std::min (best, secondsSince (start));
    }
    return best;
}

int run()
{
    const auto samples = minuteOfMusic();

    FeatureExtractor extractor;
    std::size_t numFrames = 0;
    const float* features = nullptr;
    const double featureSeconds = bestOf ([&] { features = extractor.extract (samples.data(), kNumSamples, numFrames); });
    // extract() keeps its output until the next call: copy the frames the other steps read.
    const std::vector<float> frames (features, features + numFrames * kFeatureFrameSize);

    auto network =
        std::make_unique<PosteriorNetwork> (text (BinaryData::cnn_contour_model_json, BinaryData::cnn_contour_model_jsonSize),
                                            text (BinaryData::cnn_note_model_json, BinaryData::cnn_note_model_jsonSize),
                                            text (BinaryData::cnn_onset_1_model_json, BinaryData::cnn_onset_1_model_jsonSize),
                                            text (BinaryData::cnn_onset_2_model_json, BinaryData::cnn_onset_2_model_jsonSize));
    Posteriorgram contour (numFrames, std::vector<float> (kContourBins));
    Posteriorgram notes (numFrames, std::vector<float> (kNoteBins));
    Posteriorgram onsets (numFrames, std::vector<float> (kNoteBins));
    const std::vector<float> zeroFrame (kFeatureFrameSize, 0.0f);
    const auto calls = numFrames + 2 * kNetworkDelayFrames;
    const double networkSeconds = bestOf (
        [&]
        {
            network->reset();
            for (std::size_t call = 0; call < calls; ++call)
            {
                const bool isFrame = call >= kNetworkDelayFrames && call < numFrames + kNetworkDelayFrames;
                const float* input =
                    isFrame ? frames.data() + (call - kNetworkDelayFrames) * kFeatureFrameSize : zeroFrame.data();
                const std::size_t row = call >= 2 * kNetworkDelayFrames ? call - 2 * kNetworkDelayFrames : 0;
                network->processFrame (input, contour[row], notes[row], onsets[row]);
            }
        });

    const auto params = noteBuilderParamsFor (TranscriptionOptions {});
    std::size_t numNotes = 0;
    const double noteSeconds = bestOf ([&] { numNotes = buildNoteEvents (notes, onsets, contour, params).size(); });

    TranscriptionEngine engine;
    engine.setOptions (TranscriptionOptions {});
    const double totalSeconds = bestOf ([&] { engine.transcribe (samples.data(), kNumSamples); });

    const double sum = featureSeconds + networkSeconds + noteSeconds;
    const double multiplyAdds = static_cast<double> (PosteriorNetwork::kMultiplyAddsPerFrame) * static_cast<double> (calls);
    std::printf ("Engine, %d s of audio (%d samples, T = %zu frames, %zu network calls), one thread, best of %d:\n", kSeconds,
                 kNumSamples, numFrames, calls, kRuns);
    std::printf ("  features        %8.3f s  %5.1f %% of the steps\n", featureSeconds, 100.0 * featureSeconds / sum);
    std::printf ("  network         %8.3f s  %5.1f %% of the steps  (%.2f G multiply-adds/s, %.1f us per call)\n", networkSeconds,
                 100.0 * networkSeconds / sum, multiplyAdds / networkSeconds * 1e-9,
                 networkSeconds / static_cast<double> (calls) * 1e6);
    std::printf ("  note building   %8.3f s  %5.1f %% of the steps  (%zu notes with the default settings)\n", noteSeconds,
                 100.0 * noteSeconds / sum, numNotes);
    std::printf ("  total           %8.3f s  (transcribe(); the three steps alone add up to %.3f s)\n", totalSeconds, sum);
    std::printf ("  real-time factor %.4f  (%.0f x faster than real time)\n", totalSeconds / kSeconds, kSeconds / totalSeconds);
    return 0;
}
} // namespace
} // namespace tonescribe::benchmark

int main()
{
    return tonescribe::benchmark::run();
}
