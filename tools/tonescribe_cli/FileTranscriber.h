#pragma once

#include "CliArguments.h"
#include "FoundRhythm.h"
#include "InputPath.h"

#include "notes/BeatTracker.h"
#include "notes/HostPosition.h"
#include "notes/MidiFileExporter.h"
#include "notes/NoteEvent.h"
#include "notes/ScaleQuantizer.h"
#include "notes/TimeQuantizer.h"
#include "transcription/TranscriptionEngine.h"
#include "transcription/TranscriptionOptions.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tonescribe::cli
{
/** The outcome of one file: either the files written (the MIDI file first) and the notes, or a one-line reason. */
struct FileOutcome
{
    bool succeeded = false;
    std::string error;
    /** Lines the user must read although files were written (a file cut short, mended samples). */
    std::vector<std::string> warnings;
    /** Written from a part of the input only: the run ends with a failure status all the same. */
    bool incomplete = false;
    std::vector<std::string> writtenFiles;
    /** The bytes for standard output (`-o -`, `--json -`, `--csv -`), written there by the caller. */
    std::string standardOutput;
    /** The final notes, as written. */
    std::vector<NoteEvent> notes;
    /** With --tempo auto: the tempo written, and whether it was found in the audio (else the default). */
    double tempoBpm = 0.0;
    bool tempoFound = false;
    /** With --tempo auto: the rhythm found and written. */
    std::optional<FoundRhythm> rhythm;
};

/** A file read and transcribed, not yet written: what FileTranscriber::writeFile() needs. */
struct PreparedFile
{
    std::string path;
    /** The input as the note files name it: "-" for standard input, else `path`. */
    std::string source;
    /** Set when the file failed before its output names were known (missing, unreadable, too short). */
    std::optional<FileOutcome> failedEarly;
    /** Set when the transcription itself failed. */
    std::string transcriptionError;
    FileOutcome outcome;
    double duration = 0.0;
    /** The tempo and host position of the MIDI file, and whether the tempo was found in the audio. */
    double tempoBpm = 120.0;
    bool tempoFound = false;
    std::optional<FoundRhythm> rhythm;
    std::optional<HostPosition> recordingStart;
    /** The input as JUCE reads it (through a link when its name is not UTF-8), kept until written. */
    std::shared_ptr<InputPath> inputPath;
    juce::File outputFolder, midiFile, jsonFile, csvFile;
    /** The output folder's name as the user gave it, for the line naming the files written. */
    std::string shownOutputFolder;
    std::vector<juce::File> outputFiles;
    std::vector<NoteEvent> notes;
};

/**
    The host position that a playing host at `request.tempoBpm` would have reported at the
    audio's first block, `barOffsetSeconds` after a bar line; none when the request does not
    use a host grid (the audio then counts as a loaded file).
*/
std::optional<HostPosition> hostPositionForRequest (const CliRequest& request);

/**
    With --tempo auto: the rhythm to write for what the tracker found in a file, the request's
    --time-signature and --bar-offset (taken within one bar) winning over the found ones.
*/
FoundRhythm rhythmForAnalysis (const CliRequest& request, const BeatAnalysis& analysis);

/** The output name the plug-in's drag-out gives a file's transcription: its base name plus "_TSTranscription.mid". */
std::string midiFileNameFor (const std::string& path);

/**
    Transcribes audio files one after the other with one engine, as the plug-in does: the file's
    own reader, resampling to 22050 Hz, channel 0, the same engine and settings, then the whole
    post-processing chain (range and scale, time quantization, the final list steps), and writes
    the MIDI file as the plug-in exports it. Main thread.
*/
class FileTranscriber
{
public:
    /** Loads the models; throws what the engine's construction throws. */
    explicit FileTranscriber (const CliRequest& request);

    /** `stage` receives a short text for the progress line: loading, a percentage, writing. With
        --out, the outputs go into `outputSubfolder` (relative) below it: a scanned tree is mirrored. */
    FileOutcome transcribeFile (const std::string& path, const std::function<void (const std::string&)>& stage,
                                const std::string& outputSubfolder = {});

    /** The reading and transcribing part of transcribeFile(). Several transcribers may run it at
        once on their own threads, one file each; with skipWhenOutputTaken it skips the transcription
        of a file whose output this transcriber already wrote (then only on the writing thread). */
    PreparedFile prepareFile (const std::string& path, const std::function<void (const std::string&)>& stage,
                              bool skipWhenOutputTaken, const std::string& outputSubfolder = {});

    /** The writing part of transcribeFile(), on the files in the order given, on one thread: an output
        that an earlier file of this transcriber wrote is refused. */
    FileOutcome writeFile (PreparedFile&& prepared, const std::function<void (const std::string&)>& stage);

    /** prepareFile() without output names: the file read and transcribed, for a caller that writes
        nothing itself (the Python module). Any thread, one transcriber per thread. */
    PreparedFile transcribeInput (const std::string& path, const std::function<void (const std::string&)>& stage);

    /** As transcribeInput() from mono samples at 22050 Hz that the caller read, mended and resampled as
        the file readers do (readAudioFileAsMono()). */
    PreparedFile transcribeSamples (juce::AudioBuffer<float>&& downsampled,
                                    const std::function<void (const std::string&)>& stage);

    /** The bytes of the MIDI file that writeFile() writes for a transcribed file. */
    juce::MemoryBlock midiFileData (const PreparedFile& prepared) const;

    /** Whether the next transcriptions keep the contour posteriorgram (the notes are the same
        either way); off by default, as only the notes' bends are read from it. */
    void keepPosteriorgrams (bool keep);

    /** Lets the next writeFile() write again what earlier ones wrote: the start of a new run. */
    void forgetOutputsWritten() { outputsWritten.clear(); }

    /** The posteriorgrams of the last transcription, until the next one. */
    const TranscriptionEngine& lastTranscription() const noexcept { return engine; }

private:
    /** Checks and reads prepared.path into 22050 Hz mono samples; false with prepared.failedEarly
        set when it cannot be transcribed. */
    bool readInput (PreparedFile& prepared, juce::AudioBuffer<float>& downsampled,
                    const std::function<void (const std::string&)>& stage);
    /** False, with prepared.failedEarly set, for less than a second of audio. */
    static bool checkDuration (PreparedFile& prepared, int numSamples);
    /** The engine and the post-processing chain over the samples (freed once the network is done). */
    void transcribeAudio (PreparedFile& prepared, juce::AudioBuffer<float>& downsampled,
                          const std::function<void (const std::string&)>& stage);

    /** Makes the rhythm that of the MIDI file and of the grid, as a host playing at it from a bar line would. */
    void useRhythm (const FoundRhythm& rhythm);

    CliRequest request;
    TranscriptionOptions options;
    TranscriptionEngine engine;
    ScaleQuantizer scaleQuantizer;
    TimeQuantizer timeQuantizer;
    std::optional<HostPosition> recordingStart;
    MidiFileExporter exporter;
    /** Output file of this run -> the input it was written for, so one input never overwrites another's output. */
    std::map<std::string, std::string> outputsWritten;
};
} // namespace tonescribe::cli
