#include "TranscriptionEngine.h"

#include "PosteriorNetwork.h"
#include "TranscriptionConstants.h"

#include "notes/NoteEventBuilder.h"

#include <BinaryData.h>

#include <array>
#include <cmath>
#include <string_view>

namespace tonescribe
{
namespace
{
std::string_view resourceText (const char* data, int size)
{
    return { data, static_cast<std::size_t> (size) };
}

void resizeRows (Posteriorgram& rows, std::size_t numRows, std::size_t rowSize)
{
    rows.resize (numRows);
    for (auto& row : rows)
        row.resize (rowSize);
}

/** The network's input before the first and after the last feature frame. */
alignas (32) constexpr std::array<float, kFeatureFrameSize> zeroFrame {};
} // namespace

NoteBuilderParams noteBuilderParamsFor (const TranscriptionOptions& options, NoteBuilderParams params)
{
    params.onsetThreshold = 1.0f - options.splitSensibility.load();
    params.frameThreshold = 1.0f - options.noteSensibility.load();
    // std::lround takes halves away from zero.
    const double frames = static_cast<double> (options.minNoteDurationMs.load()) / 1000.0 * kModelSampleRate / kHopSize;
    params.minNoteFrames = static_cast<std::int32_t> (std::lround (frames));
    params.deriveOnsets = true;
    params.secondPass = true;
    // Bends are always computed; whether they are shown or exported is decided after note creation.
    params.bendMode = 2;
    return params;
}

TranscriptionEngine::TranscriptionEngine()
    : network (std::make_unique<PosteriorNetwork> (
          resourceText (BinaryData::cnn_contour_model_json, BinaryData::cnn_contour_model_jsonSize),
          resourceText (BinaryData::cnn_note_model_json, BinaryData::cnn_note_model_jsonSize),
          resourceText (BinaryData::cnn_onset_1_model_json, BinaryData::cnn_onset_1_model_jsonSize),
          resourceText (BinaryData::cnn_onset_2_model_json, BinaryData::cnn_onset_2_model_jsonSize)))
{
}

TranscriptionEngine::~TranscriptionEngine() = default;

void TranscriptionEngine::setOptions (const TranscriptionOptions& options)
{
    params = noteBuilderParamsFor (options, params);
}

void TranscriptionEngine::transcribe (const float* samples, int numSamples, const std::function<void (double)>& progress)
{
    // Nothing of the previous transcription is touched before the model run has succeeded.
    std::size_t newFrameCount = 0;
    const float* features = featureExtractor.extract (samples, numSamples, newFrameCount);
    numFrames = newFrameCount;

    // Rows kept from an earlier transcription keep their storage and are all overwritten below.
    resizeRows (onsets, numFrames, kNoteBins);
    resizeRows (notes, numFrames, kNoteBins);
    resizeRows (contour, numFrames, kContourBins);

    network->reset();

    // Ten zero frames, then frames 0 .. 9: scratch output into row 0, overwritten later.
    const auto delay = static_cast<std::size_t> (kNetworkDelayFrames);
    for (std::size_t i = 0; i < delay; ++i)
        network->processFrame (zeroFrame.data(), contour[0], notes[0], onsets[0]);
    for (std::size_t t = 0; t < delay; ++t)
        network->processFrame (features + t * kFeatureFrameSize, contour[0], notes[0], onsets[0]);

    const auto totalCalls = static_cast<double> (numFrames + 2 * delay);
    if (progress)
        progress (0.0);

    // The call that consumes frame t emits the rows of frame t - 10.
    for (std::size_t t = delay; t < numFrames; ++t)
    {
        if (progress && t % 512 == 0)
            progress (static_cast<double> (t + delay) / totalCalls);
        network->processFrame (features + t * kFeatureFrameSize, contour[t - delay], notes[t - delay], onsets[t - delay]);
    }

    for (std::size_t row = numFrames - delay; row < numFrames; ++row)
        network->processFrame (zeroFrame.data(), contour[row], notes[row], onsets[row]);

    rebuildNotes();
    if (progress)
        progress (1.0);
}

void TranscriptionEngine::rebuildNotes()
{
    events = buildNoteEvents (notes, onsets, contour, params);
}

void TranscriptionEngine::clear()
{
    network->reset();
    contour.clear();
    notes.clear();
    onsets.clear();
    events.clear();
    numFrames = 0;
}
} // namespace tonescribe
