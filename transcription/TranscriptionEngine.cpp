#include "TranscriptionEngine.h"

#include "PosteriorNetwork.h"
#include "TranscriptionConstants.h"

#include "notes/NoteEventBuilder.h"

#include <BinaryData.h>

#include <array>
#include <cctype>
#include <cmath>
#include <new>
#include <string>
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

std::string userTextForEngineError (const std::exception& error)
{
    if (dynamic_cast<const std::bad_alloc*> (&error) != nullptr)
        return "not enough memory for the transcription";

    // Drop terminal escape sequences (ESC [ ... letter) and keep the first line.
    std::string text;
    const std::string raw = error.what();
    for (std::size_t i = 0; i < raw.size(); ++i)
    {
        if (raw[i] == '\x1b')
        {
            if (i + 1 < raw.size() && raw[i + 1] == '[')
                for (i += 2; i < raw.size() && ! std::isalpha (static_cast<unsigned char> (raw[i])); ++i)
                {
                }
            continue;
        }
        if (raw[i] == '\n' || raw[i] == '\r')
            break;
        text += raw[i];
    }

    std::string lower;
    for (const char c : text)
        lower += static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
    if (lower.find ("alloc") != std::string::npos || lower.find ("out of memory") != std::string::npos)
        return "not enough memory for the transcription";

    // ONNX Runtime starts with "[ONNXRuntimeError] : 6 : RUNTIME_EXCEPTION : ..." and a source location.
    if (const auto marker = text.rfind (" : "); text.rfind ("[ONNXRuntimeError]", 0) == 0 && marker != std::string::npos)
        text = text.substr (marker + 3);
    return text.empty() ? std::string ("unknown error") : text;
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

void TranscriptionEngine::cancel() noexcept
{
    cancelled = true;
    featureExtractor.terminate();
}

void TranscriptionEngine::resumeAfterCancel() noexcept
{
    cancelled = false;
    featureExtractor.allowRuns();
}

void TranscriptionEngine::transcribe (const float* samples, int numSamples, const std::function<void (double)>& progress)
{
    // Nothing of the previous transcription is touched before the model run has succeeded.
    std::size_t newFrameCount = 0;
    const float* features = nullptr;
    try
    {
        features = featureExtractor.extract (samples, numSamples, newFrameCount);
    }
    catch (const Ort::Exception&)
    {
        if (cancelled.load())
            throw TranscriptionCancelled();
        throw;
    }
    if (cancelled.load())
        throw TranscriptionCancelled();
    numFrames = newFrameCount;

    // From here on a cancelled run leaves the engine clear rather than half overwritten.
    const auto stopIfCancelled = [this]
    {
        if (! cancelled.load (std::memory_order_relaxed))
            return;
        clear();
        throw TranscriptionCancelled();
    };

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
        if (t % 16 == 0)
        {
            stopIfCancelled();
            if (progress && t % 512 == 0)
                progress (static_cast<double> (t + delay) / totalCalls);
        }
        network->processFrame (features + t * kFeatureFrameSize, contour[t - delay], notes[t - delay], onsets[t - delay]);
    }

    for (std::size_t row = numFrames - delay; row < numFrames; ++row)
        network->processFrame (zeroFrame.data(), contour[row], notes[row], onsets[row]);

    stopIfCancelled();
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
