#pragma once

#include "FeatureExtractor.h"
#include "ParallelRun.h"
#include "TranscriptionConstants.h"
#include "TranscriptionOptions.h"

#include "notes/NoteBuilderParams.h"
#include "notes/NoteEvent.h"
#include "notes/PitchBendTable.h"
#include "notes/Posteriorgram.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tonescribe
{
class PosteriorNetwork;

/** Thrown by TranscriptionEngine::transcribe() when cancel() stopped it. */
class TranscriptionCancelled : public std::runtime_error
{
public:
    TranscriptionCancelled() : std::runtime_error ("the transcription was cancelled") {}
};

/**
    The text for the user of an error that left the engine: one line, without the terminal
    colour codes and source locations that ONNX Runtime puts into its messages, and
    "not enough memory" for every kind of allocation failure.
*/
std::string userTextForEngineError (const std::exception& error);

/** The cores this process may run on (at least 1). */
int availableCores();

/** Threads for the network from the settings: networkThreads, or one per core when 0; 1 ... kMaxNetworkThreads. */
int networkThreadsFor (const TranscriptionOptions& options);

/** Note builder parameters for the given settings; see TranscriptionEngine::setOptions(). */
NoteBuilderParams noteBuilderParamsFor (const TranscriptionOptions& options, NoteBuilderParams params = {});

/**
    Turns a whole 22050 Hz recording into contour, note and onset posteriorgrams and raw note
    events, and keeps the posteriorgrams so that notes can be rebuilt with other settings
    without running the models again. No locks: the processor's state machine keeps the
    transcription job and the message thread apart.
*/
class TranscriptionEngine
{
public:
    /** Creates the ONNX Runtime session and loads the four network models from the embedded
        resources. Throws Ort::Exception or nlohmann::json::parse_error. Thread that builds the processor. */
    TranscriptionEngine();
    ~TranscriptionEngine();

    TranscriptionEngine (const TranscriptionEngine&) = delete;
    TranscriptionEngine& operator= (const TranscriptionEngine&) = delete;

    /** Rewrites the note builder parameters from the user's settings. Job thread or message thread. */
    void setOptions (const TranscriptionOptions& options);

    /**
        Runs features, network and note building over numSamples mono samples at 22050 Hz, and
        replaces posteriorgrams, frame count and notes. Needs numSamples >= 2304 (10 frames).
        An Ort::Exception from the feature model's first run over the recording leaves the previous
        transcription untouched; one from a later run (a long recording's second run over its parts)
        leaves the engine clear. Beyond 20 minutes the spectrum streams through the network: beyond the
        posteriorgrams, memory does not grow with the recording. Job thread. `progress`, when set, is called on this thread with
       the share of network calls done (0 once the features are ready, 1 at the end), every few hundred frames. A long recording
       is split into parts that up to networkThreadCount() threads run at once; every row is the same as in one pass, bit for bit.
    */
    void transcribe (const float* samples, int numSamples, const std::function<void (double)>& progress = nullptr);

    /** transcribe() up to the posteriorgrams: the notes are left as they were until rebuildNotes(), so
        that the caller may free the samples before note building needs its memory. Job thread. */
    void computePosteriorgrams (const float* samples, int numSamples, const std::function<void (double)>& progress = nullptr);

    /**
        Any thread: makes a running or the next transcribe() stop soon (between network frames, or
        inside the feature model's run) by throwing TranscriptionCancelled. The engine then holds
        the previous transcription or, when the network had begun, no rows and no notes. Stays in
        force until resumeAfterCancel().
    */
    void cancel() noexcept;

    /** The thread that owns the engine, once no transcribe() runs: lets transcriptions run again. */
    void resumeAfterCancel() noexcept;

    /** Rebuilds the note events from the stored posteriorgrams with the current parameters. Message thread. */
    void rebuildNotes();

    /** Resets the network and forgets the transcription. Message thread, while no job runs. */
    void clear();

    /** clear(), then holds raw note events saved with a project: without posteriorgrams
        (frameCount() is 0), rebuildNotes() cannot rebuild them. Message thread, while no job runs. */
    void restoreNoteEvents (std::vector<NoteEvent> saved);

    /** What a transcription leaves in the engine: the posteriorgrams and the notes built from them. */
    struct Results
    {
        Posteriorgram contour, notes, onsets;
        PitchBendTable bendTable;
        std::vector<NoteEvent> events;
        NoteBuilderParams params;
        std::size_t numFrames = 0;
    };

    /** Moves the transcription out, leaving the engine clear. Message thread, while no job runs. */
    Results takeResults();

    /** Puts a transcription taken out back. Message thread, while no job runs. */
    void restoreResults (Results&& results);

    // The readers below: the job thread after transcribe(), or the message thread once the job has
    // published its result; never while transcribe() runs.

    /** Raw note events of the last transcription or rebuild. */
    const std::vector<NoteEvent>& noteEvents() const noexcept { return events; }

    /** Rows of 264 values, one per feature frame; none when the options did not keep the contour. */
    const Posteriorgram& contourPosteriorgram() const noexcept { return contour; }
    /** Rows of 88 values, one per feature frame. */
    const Posteriorgram& notePosteriorgram() const noexcept { return notes; }
    /** Rows of 88 values, one per feature frame. */
    const Posteriorgram& onsetPosteriorgram() const noexcept { return onsets; }

    /** Frames of the last transcription, 0 when clear. */
    std::size_t frameCount() const noexcept { return numFrames; }

    /** The parameters the next build uses. */
    const NoteBuilderParams& builderParams() const noexcept { return params; }

    /** Threads the next transcribe() may use for the network, from the options (at least 1). */
    int networkThreadCount() const noexcept { return numNetworkThreads; }

    /** Network calls before the first row a part of the recording keeps: enough that every kept row
        is computed from calls made after the part's reset, exactly as in one pass over all frames. */
    static constexpr std::size_t kWarmUpCalls = 2 * kNetworkDelayFrames + 4;

    /** A part of the recording given to one thread holds at least this many rows. */
    static constexpr std::size_t kMinRowsPerThread = 256;

    /** A recording of at most this many frames (20 minutes; a spectrum of 128 MB) is run once and its
        spectrum held, a longer one is streamed through the network and runs the feature model twice. */
    static constexpr std::size_t kMaxHeldSpectrumFrames = 20 * 60 * kModelSampleRate / kHopSize;

    /** Sets the longest recording whose spectrum is held (tests, benchmarks). Job thread, between runs. */
    void setMaxHeldSpectrumFrames (std::size_t frames) noexcept { maxHeldSpectrumFrames = frames; }

    /** Feature frames before a part's first row that its warm-up reads. */
    static constexpr std::size_t kLookBackFrames = kWarmUpCalls - kNetworkDelayFrames;

private:
    /** Keeps the process's threads up between runs while any engine exists; the last engine joins them. */
    std::shared_ptr<WorkerPool> workerPool = WorkerPool::shared();
    Posteriorgram contour;
    Posteriorgram notes;
    Posteriorgram onsets;
    /** In place of `contour` when the options do not keep it; empty otherwise. */
    PitchBendTable bendTable;
    std::vector<NoteEvent> events;
    NoteBuilderParams params;
    std::size_t numFrames = 0;
    std::atomic<bool> cancelled { false };
    int numNetworkThreads = 1;
    bool keepContour = true;
    NetworkEngine networkEngine = kDefaultNetworkEngine;
    std::size_t maxHeldSpectrumFrames = kMaxHeldSpectrumFrames;
    FeatureExtractor featureExtractor;
    /** About 600 KB of fixed arrays: on the heap so that the engine may live anywhere. */
    std::unique_ptr<PosteriorNetwork> network;
    /** Copies of the network for the other threads, made when first needed. */
    std::vector<std::unique_ptr<PosteriorNetwork>> networkCopies;

    /** Rows [firstRow, endRow) of the three posteriorgrams, in parts on up to numNetworkThreads threads,
        from spectrum rows that start at frame spectrumFirstFrame; the calling thread takes the first part. */
    void runNetworkRows (const float* spectrum, std::size_t spectrumFirstFrame, std::size_t firstRow, std::size_t endRow,
                         std::atomic<std::size_t>& callsDone, const std::function<void()>& everyFewCalls);

    /** Rows [firstRow, endRow) from the spectrum, on the calling thread. */
    void runNetworkPart (PosteriorNetwork& net, const float* spectrum, std::size_t spectrumFirstFrame, std::size_t firstRow,
                         std::size_t endRow, std::atomic<std::size_t>& callsDone, const std::function<void()>& everyFewCalls);
};
} // namespace tonescribe
