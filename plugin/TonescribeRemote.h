#pragma once

// An automation interface of the plug-in for hosts and tools that run it in their
// own process (batch scripts, render servers, the headless test host): it presses
// the window's buttons, loads files, reads the results and writes MIDI files to any
// path. It is reached the VST3 way: query the plug-in's IComponent for
// kTonescribeRemoteIid. The first three functions have the layout of
// Steinberg::FUnknown, so the object is a valid VST3 interface. This header needs
// neither JUCE nor the VST3 SDK.
//
// Threads: every call may be made from any thread except the audio callback. The
// work of each call always runs on the plug-in's message thread, where the window
// works too: a call from another thread is handed to that thread and waits until it
// is done. When no message thread takes the call, it does nothing and returns
// kRemoteResultNoMessageThread (getText returns -1, getValue NaN).

#include <cstdint>

namespace tonescribe
{
/** Interface id of TonescribeRemote, in the byte order of a VST3 TUID. */
inline constexpr char kTonescribeRemoteIid[16] = {
    'T', 's', 'c', 'R', 'e', 'm', 'o', 't', 'e', 'C', 't', 'r', 'l', '0', '0', '1'
};

/** Result of a call that no message thread took; nothing was done. */
inline constexpr std::int32_t kRemoteResultNoMessageThread = 5;

enum class RemoteText : std::int32_t
{
    timeSignature = 0,   ///< the time-signature text of the rhythm panel
    fileName = 1,        ///< the loaded file's name without folder and extension
    sourceFile = 2,      ///< the host-rate recording file
    downsampledFile = 3, ///< the 22050 Hz recording file
    lastMessage = 4      ///< title and text of the last error shown, joined by a newline
};

enum class RemoteValue : std::int32_t
{
    numDownsampledSamples = 0, ///< samples of the 22050 Hz copy
    sourceSampleRate = 1,      ///< rate of the host-rate copy
    sourceChannels = 2,        ///< channels of the host-rate copy
    sourceSamples = 3,         ///< samples of the host-rate copy
    durationSeconds = 4,
    hostTempoBpm = 5,
    numMessages = 6,           ///< errors shown since the plug-in was created
    playerPositionSeconds = 7, ///< where the notes play
    audioPositionSeconds = 8,  ///< where the source audio continues
    isPlaying = 9,             ///< 1 while the player's transport runs
    numFinalNotes = 10,        ///< notes after all post-processing
    numModelRuns = 11,         ///< transcriptions run since the plug-in was created
    transcriptionTempoBpm = 12,
    quantizable = 13, ///< 1 when the last recording carries a host grid
    numQueuedJobs = 14,
    callsOffMessageThread = 15, ///< message-thread operations of the processor that ran on another thread
    numSelectedNotes = 16,
    canUndo = 17,          ///< 1 when there is a step to undo
    canRedo = 18,          ///< 1 when there is a step to redo
    hasEdits = 19,         ///< 1 while the notes differ from what the options made
    numPlaybackEvents = 20 ///< note-ons and note-offs the player holds
};

/** Settings of the option panels, in their own units; writing one runs the matching stage again. */
enum class RemoteOption : std::int32_t
{
    noteSensibility = 0,       ///< 0.05 .. 0.95
    splitSensibility = 1,      ///< 0.05 .. 0.95
    minNoteDurationMs = 2,     ///< 35 .. 580
    pitchBendMode = 3,         ///< 0 "No Pitch Bend", 1 "Single Pitch Bend"
    lowestNote = 4,            ///< 21 .. 108
    highestNote = 5,           ///< 21 .. 108
    keyRoot = 6,               ///< index of the root list, 0 .. 11
    scaleKind = 7,             ///< 0 .. 2
    snapMode = 8,              ///< 0 .. 1
    timeDivisionIndex = 9,     ///< 0 .. 11
    quantizeForce = 10,        ///< 0 .. 1
    transcriptionTempoBpm = 11 ///< 5 .. 900, the tempo written into the MIDI file
};

/** One final note as the remote interface reports it. */
struct RemoteNote
{
    double timeBegin = 0.0, timeEnd = 0.0; ///< seconds
    std::int32_t midiNote = 0;
    std::int32_t velocity = 0;
    std::int32_t numBends = 0;
};

/** One message of the player's event list. */
struct RemotePlaybackEvent
{
    double seconds = 0.0;
    std::int32_t midiNote = 0;
    std::int32_t velocity = 0; ///< 0 for a note-off
};

/**
    Any thread but the audio callback; the work runs on the plug-in's message thread (see
    above). Result codes follow VST3: 0 is success, 1 is false, other values are errors.
*/
class TonescribeRemote
{
public:
    virtual std::int32_t queryInterface (const char iid[16], void** object) = 0;
    virtual std::uint32_t addRef() = 0;
    virtual std::uint32_t release() = 0;

    /** Presses the record button: starts a recording of the input. */
    virtual std::int32_t startRecording() = 0;
    /** Releases the record button: stops the recording and starts its transcription. */
    virtual std::int32_t stopRecording() = 0;
    /** Loads an audio file as if it had been dropped on the window; 1 when it could not be read. */
    virtual std::int32_t loadAudioFile (const char* utf8Path) = 0;
    /** Presses the clear button (undo() brings a cleared transcription back). */
    virtual std::int32_t clear() = 0;
    /** The processor state: 0 Empty, 1 Recording, 2 Transcribing, 3 Transcribed. */
    virtual std::int32_t getState() = 0;
    /** Copies a zero-terminated UTF-8 text into `destination`; returns its full length in bytes. */
    virtual std::int32_t getText (RemoteText which, char* destination, std::int32_t capacity) = 0;
    virtual double getValue (RemoteValue which) = 0;

    /** The play/pause button: 1 plays, 0 pauses. Only while a transcription is shown. */
    virtual std::int32_t setPlaying (std::int32_t shouldPlay) = 0;
    /** The back button: stops and rewinds. */
    virtual std::int32_t rewind() = 0;
    /** A click on the time line: moves the playback position; 1 when the time lies outside the source. */
    virtual std::int32_t seek (double seconds) = 0;
    /**
        Writes an option (values are limited to its range) and runs the matching stage again, as the
        window does, and returns once the notes are rebuilt. After edits, this replaces them as one
        undo step; undo() brings back the edits and the old value.
    */
    virtual std::int32_t setOption (RemoteOption which, double value) = 0;
    /** Copies final note `index`; 1 when there is no such note. */
    virtual std::int32_t getFinalNote (std::int32_t index, RemoteNote* note) = 0;
    /** Writes the transcription as a standard MIDI file, as the drag-out does; 1 on failure. */
    virtual std::int32_t exportMidiFile (const char* utf8Path) = 0;

    // Editing, as in the piano roll. Each edit is one step of the undo history; every call
    // returns 1 when there is no transcription or the call changed nothing.

    /** Selects the final notes at `indices` (those outside the list are ignored); none when count is 0. */
    virtual std::int32_t selectNotes (const std::int32_t* indices, std::int32_t count) = 0;
    /** Deletes the selected notes. */
    virtual std::int32_t deleteSelectedNotes() = 0;
    /** Moves the selected notes by `seconds` and `semitones`. */
    virtual std::int32_t moveSelectedNotes (double seconds, std::int32_t semitones) = 0;
    /** Moves the start (edge 0) or the end (edge 1) of the selected notes by `seconds`. */
    virtual std::int32_t resizeSelectedNotes (std::int32_t edge, double seconds) = 0;
    /** Adds a note, which becomes the selection. */
    virtual std::int32_t addNote (double timeBegin, double timeEnd, std::int32_t midiNote, std::int32_t velocity) = 0;
    /** Changes the velocity of the selected notes by `delta`, within 1..127. */
    virtual std::int32_t changeSelectedVelocity (std::int32_t delta) = 0;
    /** Undoes the last step (an edit, an option change, a clear). */
    virtual std::int32_t undo() = 0;
    /** Redoes the last undone step; a redone option change returns once its notes are rebuilt. */
    virtual std::int32_t redo() = 0;
    /** Copies event `index` of the player's list; 1 when there is no such event. */
    virtual std::int32_t getPlaybackEvent (std::int32_t index, RemotePlaybackEvent* event) = 0;

protected:
    ~TonescribeRemote() = default;
};
} // namespace tonescribe
