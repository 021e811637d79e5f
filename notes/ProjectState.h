#pragma once

#include "notes/HostPosition.h"
#include "notes/NoteEvent.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tonescribe
{
/** The three host parameters, in their own units (MUTE 0 or 1, the levels in dB). */
struct SavedParameters
{
    float mute = 1.0f;
    float audioLevelDb = 0.0f;
    float midiLevelDb = 0.0f;
};

/** The fields of the three option records and the MIDI file's tempo, as plain values. */
struct SavedOptions
{
    float noteSensibility = 0.7f;
    float splitSensibility = 0.5f;
    float minNoteDurationMs = 125.0f;
    std::int32_t pitchBendMode = 0;
    std::int32_t lowestNote = 21;
    std::int32_t highestNote = 108;
    std::int32_t keyRoot = 3;
    std::int32_t scaleKind = 0;
    std::int32_t snapMode = 1;
    std::int32_t timeDivisionIndex = 5;
    float quantizeForce = 0.0f;
    /** The tempo written into the MIDI file, 5 .. 900. */
    double transcriptionTempoBpm = 120.0;
};

/** How the window showed the take. */
struct SavedView
{
    double pixelsPerSecond = 100.0;
    double scrollSeconds = 0.0;
    double rowHeight = 0.0;
    double topNote = 0.0;
    bool followPlayback = true;
    double windowScale = 1.0;
};

/** Where the take came from. */
enum class SourceKind : std::uint8_t
{
    recording = 0, ///< recorded from the host input; `path` names the host-rate recording file
    file = 1       ///< a loaded file; `path` is its full path
};

/** Codecs of the saved audio. */
enum class AudioCodec : std::uint8_t
{
    flac16 = 1 ///< FLAC, 16 bits per sample
};

/**
    The take's audio as the project holds it: an encoded stream whose bytes are not owned here
    (on writing they belong to the caller, on reading they lie inside the bytes that were read).
*/
struct SavedAudio
{
    double sampleRate = 0.0;
    std::uint32_t numChannels = 0;
    std::uint64_t numFrames = 0;
    AudioCodec codec = AudioCodec::flac16;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

/** The take: where it came from, the notes and, when it was small enough, its audio. */
struct SavedTake
{
    SourceKind kind = SourceKind::file;
    /** The loaded file's name without folder and extension; empty for recordings. */
    std::string fileName;
    /** Full path of the file or of the recording (UTF-8), so that a take saved without its audio can be found again. */
    std::string path;
    /** Length of the source in seconds. */
    double durationSeconds = 0.0;
    /** The take was transcribed when it was saved; otherwise it is transcribed again on restore. */
    bool transcribed = false;
    /** The host position at the first block of a recording; none for files. */
    std::optional<HostPosition> recordingStart;
    /** The rhythm grid the notes are quantized and exported on (the host's, found in the take or
        corrected by the user), as the position a host would report at the take's start; none
        when there is no grid. */
    std::optional<HostPosition> rhythm;
    /** The grid was found in the take rather than given by the host. */
    bool rhythmFoundInTake = false;
    /** The notes after all post-processing, with the user's edits: what the window shows. */
    std::vector<NoteEvent> finalNotes;
    /** The notes as note creation gave them, before the note and rhythm options. */
    std::vector<NoteEvent> rawNotes;
    /** Absent when the take was too long to be saved with the project. */
    std::optional<SavedAudio> audio;
};

/** Everything a project keeps of one plug-in instance. */
struct ProjectState
{
    SavedParameters parameters;
    SavedOptions options;
    SavedView view;
    std::optional<SavedTake> take;
};
} // namespace tonescribe
