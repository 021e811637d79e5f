#include "TranscriptionEngine.h"

#include "ParallelRun.h"
#include "PosteriorNetwork.h"
#include "TranscriptionConstants.h"

#include "notes/GlideJoiner.h"
#include "notes/NoteEventBuilder.h"

#include <BinaryData.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <new>
#include <string>
#include <string_view>
#include <thread>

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
    // With "Single Pitch Bend" a bent or sliding note stays one note, its bend following the pitch.
    params.joinGlides = options.pitchBendMode.load() == 1;
    return params;
}

int availableCores()
{
    return WorkerPool::coresOfThisProcess();
}

int networkThreadsFor (const TranscriptionOptions& options)
{
    int threads = options.networkThreads.load();
    if (threads <= 0)
        threads = availableCores();
    return std::clamp (threads, 1, kMaxNetworkThreads);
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
          resourceText (BinaryData::cnn_onset_2_model_json, BinaryData::cnn_onset_2_model_jsonSize),
          resourceText (BinaryData::network_int8_calibration_json, BinaryData::network_int8_calibration_jsonSize)))
{
    numNetworkThreads = networkThreadsFor (TranscriptionOptions {});
}

TranscriptionEngine::~TranscriptionEngine() = default;

void TranscriptionEngine::setOptions (const TranscriptionOptions& options)
{
    params = noteBuilderParamsFor (options, params);
    numNetworkThreads = networkThreadsFor (options);
    networkEngine = options.networkEngine.load() == static_cast<std::int32_t> (NetworkEngine::int8) ? NetworkEngine::int8
                                                                                                    : NetworkEngine::fp32;
    keepContour = options.keepContour.load();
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
    computePosteriorgrams (samples, numSamples, progress);
    rebuildNotes();
    if (progress)
        progress (1.0);
}

void TranscriptionEngine::computePosteriorgrams (const float* samples, int numSamples,
                                                 const std::function<void (double)>& progress)
{
    const auto delay = static_cast<std::size_t> (kNetworkDelayFrames);
    std::size_t nextRow = 0;
    bool started = false;
    std::atomic<std::size_t> callsDone { 0 };
    double totalCalls = 1.0;
    const std::function<void()> reportProgress = [&]
    {
        if (progress)
            progress (std::min (1.0, static_cast<double> (callsDone.load (std::memory_order_relaxed)) / totalCalls));
    };

    const auto consume = [&] (std::size_t firstFrame, std::size_t numRows, std::size_t totalFrames, const float* rows)
    {
        if (! started)
        {
            // The feature model's first run over the recording has succeeded: from here on the rows change.
            started = true;
            numFrames = totalFrames;
            // Rows kept from an earlier transcription keep their storage and are all overwritten below.
            resizeRows (onsets, numFrames, kNoteBins);
            resizeRows (notes, numFrames, kNoteBins);
            if (keepContour)
            {
                resizeRows (contour, numFrames, kContourBins);
                bendTable = PitchBendTable();
            }
            else
            {
                contour = Posteriorgram();
                bendTable.resize (numFrames * kNoteBins);
            }
            totalCalls = static_cast<double> (numFrames + 2 * delay);
            if (progress)
                progress (0.0);
        }
        if (cancelled.load())
            throw TranscriptionCancelled();

        // Row r needs the frames up to r + delay - 1, after the last frame come zero frames, and a
        // part of the rows that starts at row r reads the frames from r - kLookBackFrames on: each
        // block begins with the frames that the rows left over from the block before need.
        const auto endFrame = firstFrame + numRows;
        const auto endRow = endFrame == numFrames ? numFrames : endFrame - std::min (endFrame, delay);
        if (nextRow > 0 && firstFrame + kLookBackFrames > nextRow)
            throw std::logic_error ("a spectrum block without the frames its first rows need");
        if (endRow > nextRow)
            runNetworkRows (rows, firstFrame, nextRow, endRow, callsDone, reportProgress);
        nextRow = std::max (nextRow, endRow);
        if (cancelled.load())
            throw TranscriptionCancelled();
    };

    try
    {
        featureExtractor.streamSpectrum (samples, numSamples, numNetworkThreads, kWarmUpCalls, maxHeldSpectrumFrames, consume);
    }
    catch (...)
    {
        // Nothing of the previous transcription is touched before the first model run over the
        // recording has succeeded; a run stopped later leaves the engine clear rather than half overwritten.
        featureExtractor.release();
        if (started)
            clear();
        try
        {
            throw;
        }
        catch (const Ort::Exception&)
        {
            if (cancelled.load())
                throw TranscriptionCancelled();
            throw;
        }
    }
    // The spectrum has been consumed: its memory goes before note building needs its own.
    featureExtractor.release();
    if (cancelled.load())
    {
        clear();
        throw TranscriptionCancelled();
    }
}

void TranscriptionEngine::runNetworkRows (const float* spectrum, std::size_t spectrumFirstFrame, std::size_t firstRow,
                                          std::size_t endRow, std::atomic<std::size_t>& callsDone,
                                          const std::function<void()>& everyFewCalls)
{
    // Each part of the rows runs on its own thread with its own copy of the network.
    const auto numParts =
        std::clamp<std::size_t> ((endRow - firstRow) / kMinRowsPerThread, 1, static_cast<std::size_t> (numNetworkThreads));
    while (networkCopies.size() + 1 < numParts)
        networkCopies.push_back (std::make_unique<PosteriorNetwork> (*network));

    const auto partStart = [&] (std::size_t part) { return firstRow + (endRow - firstRow) * part / numParts; };
    runInParallel (numParts,
                   [&] (std::size_t part)
                   {
                       auto& net = part == 0 ? *network : *networkCopies[part - 1];
                       runNetworkPart (net, spectrum, spectrumFirstFrame, partStart (part), partStart (part + 1), callsDone,
                                       part == 0 ? everyFewCalls : nullptr);
                   });
}

void TranscriptionEngine::runNetworkPart (PosteriorNetwork& net, const float* spectrum, std::size_t spectrumFirstFrame,
                                          std::size_t firstRow, std::size_t endRow, std::atomic<std::size_t>& callsDone,
                                          const std::function<void()>& everyFewCalls)
{
    // The network sees ten zero frames, the T feature frames and ten zero frames; call c consumes
    // input c and emits the rows of frame c - 20. A part resets the network and starts
    // kWarmUpCalls before its first row's call; the rows emitted before that call are scratch.
    const auto delay = static_cast<std::size_t> (kNetworkDelayFrames);
    const std::size_t firstKeptCall = firstRow + 2 * delay;
    const std::size_t firstCall = firstRow == 0 ? 0 : firstKeptCall - std::min (firstKeptCall, kWarmUpCalls);
    const std::size_t endCall = endRow + 2 * delay;

    std::vector<float> scratchContour (kContourBins), scratchNote (kNoteBins), scratchOnset (kNoteBins);
    alignas (32) std::array<float, kFeatureFrameSize> frame {};
    net.setEngine (networkEngine);
    net.reset();
    for (std::size_t call = firstCall; call < endCall; ++call)
    {
        if ((call - firstCall) % 16 == 15)
        {
            callsDone.fetch_add (16, std::memory_order_relaxed);
            if (cancelled.load (std::memory_order_relaxed))
                return;
            if (everyFewCalls && (call - firstCall) % 128 == 127)
                everyFewCalls();
        }
        const bool isFrame = call >= delay && call < numFrames + delay;
        if (isFrame)
            FeatureExtractor::stackFrame (spectrum + (call - delay - spectrumFirstFrame) * kSpectrumBins, frame.data());
        const float* input = isFrame ? frame.data() : zeroFrame.data();
        if (call < firstKeptCall)
            net.processFrame (input, scratchContour, scratchNote, scratchOnset);
        else
        {
            const std::size_t row = call - 2 * delay;
            if (keepContour)
                net.processFrame (input, contour[row], notes[row], onsets[row]);
            else
            {
                net.processFrame (input, scratchContour, notes[row], onsets[row]);
                pitchBendsOfRow (scratchContour.data(), bendTable.data() + row * kNoteBins);
            }
        }
    }
}

void TranscriptionEngine::rebuildNotes()
{
    // Sections of the recording on up to as many threads as the network used: the same notes.
    const ParallelFor onThreads = [] (std::size_t count, const std::function<void (std::size_t)>& work)
    { runInParallel (count, work); };
    const auto sections = static_cast<std::size_t> (numNetworkThreads);
    if (bendTable.empty())
    {
        events = buildNoteEvents (notes, onsets, contour, params, sections, onThreads);
        return;
    }
    // The same notes without bends, then the bends that the contour rows would have given.
    auto withoutBends = params;
    withoutBends.bendMode = 0;
    events = buildNoteEvents (notes, onsets, contour, withoutBends, sections, onThreads);
    if (params.bendMode != 0)
        events = attachPitchBends (std::move (events), bendTable);
    if (params.bendMode != 0 && params.joinGlides)
        events = joinGlides (std::move (events), onsets, params.onsetThreshold);
    if (params.bendMode == 1)
        clearBendsOfOverlaps (events);
}

void TranscriptionEngine::clear()
{
    network->reset();
    // The other threads' copies (about 600 KB each) are made again by the next transcription.
    networkCopies.clear();
    // New containers rather than clear(), which would keep the capacity.
    contour = Posteriorgram();
    notes = Posteriorgram();
    onsets = Posteriorgram();
    bendTable = PitchBendTable();
    events = std::vector<NoteEvent>();
    numFrames = 0;
}

void TranscriptionEngine::restoreNoteEvents (std::vector<NoteEvent> saved)
{
    clear();
    events = std::move (saved);
}

TranscriptionEngine::Results TranscriptionEngine::takeResults()
{
    Results results {
        std::move (contour), std::move (notes), std::move (onsets), std::move (bendTable), std::move (events), params, numFrames
    };
    clear();
    return results;
}

void TranscriptionEngine::restoreResults (Results&& results)
{
    contour = std::move (results.contour);
    notes = std::move (results.notes);
    onsets = std::move (results.onsets);
    bendTable = std::move (results.bendTable);
    events = std::move (results.events);
    params = results.params;
    numFrames = results.numFrames;
}
} // namespace tonescribe
