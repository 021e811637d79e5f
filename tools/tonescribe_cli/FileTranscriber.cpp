#include "FileTranscriber.h"

#include "NoteFileWriter.h"

#include "notes/NotePipeline.h"
#include "plugin/AudioFileIO.h"
#include "plugin/SafeFileWriter.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <new>
#include <system_error>
#include <tuple>

namespace tonescribe::cli
{
namespace
{
constexpr double kModelRate = 22050.0;
/** The range --tempo takes. */
constexpr double kMinimumTempo = 5.0;
constexpr double kMaximumTempo = 900.0;

/** Relative paths are taken from the working folder; juce::File needs absolute ones. The name is
    valid UTF-8 (outputFolderProblem() refuses others), but is read to its length all the same. */
juce::File fileFromArgument (const std::string& path)
{
    const auto name = validUtf8 (path);
    return juce::File::getCurrentWorkingDirectory().getChildFile (
        juce::String::fromUTF8 (name.data(), static_cast<int> (name.size())));
}

// The same file by name, or through a link or another hard link.
bool isSameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;
    std::error_code error;
#if defined(_WIN32)
    const std::filesystem::path first (a.getFullPathName().toWideCharPointer()), second (b.getFullPathName().toWideCharPointer());
#else
    const std::filesystem::path first (a.getFullPathName().toStdString()), second (b.getFullPathName().toStdString());
#endif
    return std::filesystem::equivalent (first, second, error) && ! error;
}

// `succeeded` keeps its default of false, so setting the reason is enough to mark a failure.
FileOutcome failed (std::string message)
{
    FileOutcome outcome;
    outcome.error = std::move (message);
    return outcome;
}

/** Why a file or folder cannot be written, as far as the file system tells. */
std::string whyNotWritable (const juce::File& target, const juce::String& systemReason = {})
{
    // Checks run from the most specific obstacle to the most general, and the first match wins.
    // The system's own reason is used only when none of them explains the failure.
    if (target.isDirectory())
        return "a folder of that name is in the way";
    const auto folder = target.getParentDirectory();
    if (folder.existsAsFile())
        return folder.getFullPathName().toStdString() + " is a file, not a folder";
    if (! folder.isDirectory())
        return "its folder does not exist";
    if (! folder.hasWriteAccess() || (target.exists() && ! target.hasWriteAccess()))
        return "permission denied";
    return systemReason.isNotEmpty() ? systemReason.toStdString() : std::string ("the file system refused it");
}

/** An output file by the name the user knows its folder by: for the line naming it, and to tell
    whether two inputs would write the same file. */
std::string shownPath (const PreparedFile& prepared, const juce::File& file)
{
    auto shown = prepared.shownOutputFolder;
    if (! shown.empty() && shown.back() != '/' && shown.back() != '\\')
        shown += static_cast<char> (juce::File::getSeparatorChar());
    return shown + file.getFileName().toStdString();
}

/** The reason a missing input is missing. */
std::string whyMissing (const juce::File& input)
{
    if (input.isDirectory())
        return "is a folder, not an audio file";
    if (input.isSymbolicLink())
        return "is a link to a file that does not exist";
    // "tonescribe song.wav out.mid", as for lame: the output is named with -o.
    if (input.hasFileExtension ("mid;midi"))
        return "no such file (to name the MIDI file, give -o " + input.getFileName().toStdString() + ")";
    return "no such file";
}
} // namespace

std::optional<HostPosition> hostPositionForRequest (const CliRequest& request)
{
    // Without a host grid there is no position at all, which the time quantizer and the exporter
    // receive as an empty optional.
    if (! request.usesHostGrid())
        return std::nullopt;
    HostPosition position;
    position.bpm = request.tempoBpm;
    position.timeSignature = request.timeSignature.value_or (std::pair<std::int32_t, std::int32_t> { 4, 4 });
    position.ppqPositionOfLastBarStart = 0.0;
    // The last bar line sits at quarter note 0, so this is the distance from it in quarter notes:
    // 0.5 s at 120 BPM gives 0.5 * 120 / 60 = 1.0. With no offset given, the audio starts exactly
    // on the bar line.
    position.ppqPosition = request.barOffsetSeconds.value_or (0.0) * request.tempoBpm / 60.0;
    position.isPlaying = true;
    return position;
}

FoundRhythm rhythmForAnalysis (const CliRequest& request, const BeatAnalysis& analysis)
{
    FoundRhythm rhythm;
    rhythm.found = analysis.found;
    rhythm.confidence = analysis.confidence;
    // A tenth of a bpm, as the tool prints it and a DAW shows it: over ten minutes the grid moves
    // less than a tenth of a beat from the one found.
    rhythm.tempoBpm = std::clamp (std::round (analysis.tempoBpm * 10.0) / 10.0, kMinimumTempo, kMaximumTempo);
    rhythm.timeSignatureGiven = request.timeSignature.has_value();
    rhythm.barOffsetGiven = request.barOffsetSeconds.has_value();
    std::tie (rhythm.numerator, rhythm.denominator) =
        request.timeSignature.value_or (std::pair<std::int32_t, std::int32_t> { analysis.numerator, analysis.denominator });
    const double barSeconds = rhythm.numerator * (4.0 / rhythm.denominator) * 60.0 / rhythm.tempoBpm;
    // The found offset belongs to the found bar: with another time signature given, the bar
    // line found stays where it is and the offset is measured within the new bar.
    if (request.barOffsetSeconds)
        rhythm.barOffsetSeconds = barOffsetForDownbeat (-*request.barOffsetSeconds, barSeconds);
    else
    {
        // The first bar line found in the music stays where it was found (at the rounded tempo,
        // the bars before it move a little), as the plug-in keeps it for a loaded file: the two
        // write the same MIDI file.
        const double firstBarLine = analysis.barOffsetSeconds > 0.0 ? analysis.barSeconds() - analysis.barOffsetSeconds : 0.0;
        rhythm.barOffsetSeconds = barOffsetForDownbeat (firstBarLine, barSeconds);
    }
    return rhythm;
}

std::string midiFileNameFor (const std::string& path)
{
    return baseNameOfBytes (path) + "_TSTranscription.mid";
}

FileTranscriber::FileTranscriber (const CliRequest& requestToUse)
    : request (requestToUse), recordingStart (hostPositionForRequest (requestToUse))
{
    options.noteSensibility = request.noteSensibility;
    options.splitSensibility = request.splitSensibility;
    options.minNoteDurationMs = request.minNoteDurationMs;
    options.pitchBendMode = request.pitchBendMode;
    options.networkThreads = request.networkThreads;
    options.networkEngine = request.networkEngine;
    // Only the bends of the notes are read from the contour: the engine keeps those alone.
    options.keepContour = false;

    NoteOptions noteOptions;
    noteOptions.lowestNote = request.lowestNote;
    noteOptions.highestNote = request.highestNote;
    noteOptions.keyRoot = request.keyRoot;
    noteOptions.scaleKind = request.scaleKind;
    noteOptions.snapMode = request.snapMode;
    scaleQuantizer.setOptions (noteOptions);

    RhythmOptions rhythmOptions;
    rhythmOptions.timeDivisionIndex = request.timeDivisionIndex;
    rhythmOptions.quantizeForce = request.quantizeForce;
    // As the processor does at a recording's first block; without a grid this is the reset of a loaded file.
    timeQuantizer.captureHostRhythm (recordingStart);
    timeQuantizer.setOptions (rhythmOptions);
}

FileOutcome FileTranscriber::transcribeFile (const std::string& path, const std::function<void (const std::string&)>& stage,
                                             const std::string& outputSubfolder)
{
    return writeFile (prepareFile (path, stage, true, outputSubfolder), stage);
}

PreparedFile FileTranscriber::prepareFile (const std::string& path, const std::function<void (const std::string&)>& stage,
                                           bool skipWhenOutputTaken, const std::string& outputSubfolder)
{
    PreparedFile prepared;
    prepared.path = path;
    const bool fromStandardInput = ! request.standardInputCopy.empty() && path == request.standardInputCopy;
    prepared.source = fromStandardInput ? std::string ("-") : path;
    juce::AudioBuffer<float> downsampled;
    if (! readInput (prepared, downsampled, stage))
        return prepared;

    // Standard input's outputs go into the working folder (its copy lies in a private temporary one).
    auto outputFolder = ! request.outputDirectory.empty()
                            ? fileFromArgument (request.outputDirectory)
                            : (fromStandardInput ? juce::File::getCurrentWorkingDirectory() : prepared.inputPath->folder());
    // The folder as the user knows it, for the line that names the files written.
    prepared.shownOutputFolder = request.outputDirectory.empty() && ! fromStandardInput
                                     ? prepared.inputPath->folderBytes()
                                     : outputFolder.getFullPathName().toStdString();
    if (! request.outputDirectory.empty() && ! outputSubfolder.empty())
    {
        // A tree given with --recursive is mirrored below --out: a/take.wav and b/take.wav do not collide.
        outputFolder = outputFolder.getChildFile (juce::String::fromUTF8 (validUtf8 (outputSubfolder).c_str()));
        prepared.shownOutputFolder = outputFolder.getFullPathName().toStdString();
    }
    auto baseName = juce::String::fromUTF8 (baseNameOfBytes (path).c_str());
    auto midiFile = outputFolder.getChildFile (juce::String::fromUTF8 (midiFileNameFor (path).c_str()));
    const bool midiToStandardOutput = request.outputFile == "-";
    if (! request.outputFile.empty() && ! midiToStandardOutput)
    {
        // -o names the MIDI file; the note files lie beside it, named after it.
        midiFile = fileFromArgument (request.outputFile);
        outputFolder = midiFile.getParentDirectory();
        prepared.shownOutputFolder = outputFolder.getFullPathName().toStdString();
        baseName = midiFile.getFileNameWithoutExtension();
    }
    const auto jsonFile = outputFolder.getChildFile (baseName + ".notes.json");
    const auto csvFile = outputFolder.getChildFile (baseName + ".notes.csv");
    std::vector<juce::File> outputFiles;
    if (! midiToStandardOutput)
        outputFiles.push_back (midiFile);
    if (request.writeJson && ! request.jsonToStandardOutput)
        outputFiles.push_back (jsonFile);
    if (request.writeCsv && ! request.csvToStandardOutput)
        outputFiles.push_back (csvFile);
    prepared.outputFolder = outputFolder;
    prepared.midiFile = midiFile;
    prepared.jsonFile = jsonFile;
    prepared.csvFile = csvFile;
    prepared.outputFiles = outputFiles;
    // "-o take.wav" for take.wav (or a link to it) would put the MIDI file in place of the audio.
    for (const auto& file : outputFiles)
        if (isSameFile (file, prepared.inputPath->file()))
        {
            prepared.failedEarly = FileOutcome {};
            prepared.failedEarly->error = "its output " + shownPath (prepared, file) + " would overwrite the input itself";
            return prepared;
        }
    // An output that an earlier file wrote is refused (by writeFile()) before any work is spent on this one.
    if (skipWhenOutputTaken)
        for (const auto& file : outputFiles)
            if (outputsWritten.count (shownPath (prepared, file)) > 0)
                return prepared;

    transcribeAudio (prepared, downsampled, stage);
    return prepared;
}

bool FileTranscriber::readInput (PreparedFile& prepared, juce::AudioBuffer<float>& downsampled,
                                 const std::function<void (const std::string&)>& stage)
{
    const auto& path = prepared.path;
    const auto failEarly = [&prepared] (std::string message)
    {
        prepared.failedEarly = FileOutcome {};
        prepared.failedEarly->error = std::move (message);
        return false;
    };
    if (path.empty())
        return failEarly ("an empty file name");
    if (std::error_code error; ! isValidUtf8 (path) && ! std::filesystem::exists (std::filesystem::path (path), error))
        return failEarly ("no such file");
    prepared.inputPath = std::make_shared<InputPath> (path);
    const auto& input = prepared.inputPath->file();
    if (! input.existsAsFile())
        return failEarly (whyMissing (input));

    stage ("loading");
    FileOutcome& outcome = prepared.outcome;
    try
    {
        // All channels are averaged, as the plug-in mixes its input when it records; the file is
        // resampled as it is decoded, so that its own samples are never held whole.
        double sourceRate = 0.0;
        const auto read = readAudioFileAsMono (input.getFullPathName(), kModelRate, downsampled, sourceRate);
        if (! read.usable() || (read.status == AudioReadStatus::truncated && read.framesRead == 0))
            return failEarly (read.describe().toStdString());
        if (read.status == AudioReadStatus::truncated)
        {
            outcome.incomplete = true;
            outcome.warnings.push_back (read.describe().toStdString() + "; transcribed what was there");
        }
        if (read.numMendedSamples > 0)
            outcome.warnings.push_back (std::to_string (read.numMendedSamples) +
                                        " samples that were not finite or far beyond full scale were replaced");
    }
    catch (const std::bad_alloc&)
    {
        return failEarly ("not enough memory for reading and resampling this file");
    }

    return checkDuration (prepared, downsampled.getNumSamples());
}

bool FileTranscriber::checkDuration (PreparedFile& prepared, int numSamples)
{
    prepared.duration = numSamples / kModelRate;
    if (numSamples >= static_cast<int> (kModelRate))
        return true;
    prepared.failedEarly = FileOutcome {};
    prepared.failedEarly->error =
        "shorter than one second of audio (" + juce::String (prepared.duration, 2).toStdString() + " s)";
    return false;
}

void FileTranscriber::transcribeAudio (PreparedFile& prepared, juce::AudioBuffer<float>& downsampled,
                                       const std::function<void (const std::string&)>& stage)
{
    prepared.duration = downsampled.getNumSamples() / kModelRate;
    prepared.tempoBpm = request.tempoBpm;
    prepared.recordingStart = recordingStart;
    stage ("computing features");
    try
    {
        engine.setOptions (options);
        const auto percent = [&stage] (double done) { stage (std::to_string (static_cast<int> (done * 100.0)) + "%"); };
        engine.computePosteriorgrams (downsampled.getReadPointer (0), downsampled.getNumSamples(), percent);
        // Note building needs its memory more than anything needs the samples now.
        downsampled = juce::AudioBuffer<float>();
        if (request.tempoAuto)
        {
            stage ("finding the beat");
            const auto rhythm =
                rhythmForAnalysis (request, analyseBeats (engine.onsetPosteriorgram(), engine.notePosteriorgram()));
            useRhythm (rhythm);
            // These are this file's own; writeFile() may run on another transcriber.
            prepared.rhythm = rhythm;
            prepared.tempoBpm = request.tempoBpm;
            prepared.tempoFound = rhythm.found;
            prepared.recordingStart = recordingStart;
        }
        engine.rebuildNotes();
        percent (1.0);
        prepared.notes = postProcessNotes (engine.noteEvents(), scaleQuantizer, timeQuantizer);
    }
    catch (const std::exception& error)
    {
        prepared.transcriptionError = "transcription failed: " + userTextForEngineError (error);
    }
}

PreparedFile FileTranscriber::transcribeInput (const std::string& path, const std::function<void (const std::string&)>& stage)
{
    PreparedFile prepared;
    prepared.path = path;
    prepared.source = path;
    juce::AudioBuffer<float> downsampled;
    if (readInput (prepared, downsampled, stage))
        transcribeAudio (prepared, downsampled, stage);
    return prepared;
}

PreparedFile FileTranscriber::transcribeSamples (juce::AudioBuffer<float>&& downsampled,
                                                 const std::function<void (const std::string&)>& stage)
{
    PreparedFile prepared;
    if (checkDuration (prepared, downsampled.getNumSamples()))
        transcribeAudio (prepared, downsampled, stage);
    return prepared;
}

juce::MemoryBlock FileTranscriber::midiFileData (const PreparedFile& prepared) const
{
    return exporter.midiFileData (prepared.notes, prepared.recordingStart, prepared.tempoBpm, request.pitchBendMode);
}

void FileTranscriber::keepPosteriorgrams (bool keep)
{
    options.keepContour = keep;
}

FileOutcome FileTranscriber::writeFile (PreparedFile&& prepared, const std::function<void (const std::string&)>& stage)
{
    if (prepared.failedEarly)
        return std::move (*prepared.failedEarly);
    for (const auto& file : prepared.outputFiles)
        if (const auto earlier = outputsWritten.find (shownPath (prepared, file)); earlier != outputsWritten.end())
            return failed ("its output would overwrite that of " + earlier->second);
    if (! prepared.transcriptionError.empty())
        return failed (prepared.transcriptionError);

    const auto& path = prepared.path;
    const auto& outputFolder = prepared.outputFolder;
    const auto& midiFile = prepared.midiFile;
    const auto& jsonFile = prepared.jsonFile;
    const auto& csvFile = prepared.csvFile;
    const double duration = prepared.duration;
    auto& notes = prepared.notes;
    FileOutcome outcome = std::move (prepared.outcome);

    stage ("writing");
    if (! outputFolder.isDirectory())
        // Another run may create the same folder at the same moment: only a folder still missing fails.
        if (const auto created = outputFolder.createDirectory(); created.failed() && ! outputFolder.isDirectory())
            return failed ("cannot create the folder " + outputFolder.getFullPathName().toStdString() + ": " +
                           whyNotWritable (outputFolder, created.getErrorMessage()));

    // The MIDI file and the note files of one input are written together, each into a new file
    // renamed over the old one once whole: a full disk leaves the old files as they were, and
    // another run writing the same names at once never leaves a mix of its files and these.
    // What goes to standard output is handed to the caller instead.
    std::vector<FileToWrite> outputs;
    const auto add = [&] (const juce::File& file, bool toStandardOutput, juce::MemoryBlock data)
    {
        if (toStandardOutput)
            outcome.standardOutput.append (static_cast<const char*> (data.getData()), data.getSize());
        else
            outputs.push_back ({ file, std::move (data) });
    };
    add (midiFile, request.outputFile == "-",
         exporter.midiFileData (notes, prepared.recordingStart, prepared.tempoBpm, request.pitchBendMode));
    const NoteFileHeader header {
        prepared.source,       duration,       request.noteSensibility, request.splitSensibility, request.minNoteDurationMs,
        request.pitchBendMode, prepared.rhythm
    };
    if (request.writeJson)
    {
        const auto text = notesToJson (notes, header);
        add (jsonFile, request.jsonToStandardOutput, juce::MemoryBlock (text.data(), text.size()));
    }
    if (request.writeCsv)
    {
        const auto text = notesToCsv (notes, request.pitchBendMode);
        add (csvFile, request.csvToStandardOutput, juce::MemoryBlock (text.data(), text.size()));
    }
    if (! outputs.empty())
        if (const auto result = replaceFilesTogether (outputs); result.failed())
            return failed ("cannot write " + result.getErrorMessage().toStdString());
    for (const auto& output : outputs)
    {
        outcome.writtenFiles.push_back (shownPath (prepared, output.target));
        outputsWritten[outcome.writtenFiles.back()] = path;
    }
    if (! outcome.standardOutput.empty())
        outcome.writtenFiles.push_back ("standard output");
    outcome.succeeded = true;
    outcome.notes = std::move (notes);
    outcome.tempoBpm = prepared.tempoBpm;
    outcome.tempoFound = prepared.tempoFound;
    outcome.rhythm = prepared.rhythm;
    return outcome;
}

void FileTranscriber::useRhythm (const FoundRhythm& rhythm)
{
    // Only the tempo is kept in the request; the time signature and offset are this file's.
    request.tempoBpm = rhythm.tempoBpm;
    CliRequest forFile = request;
    forFile.timeSignature = std::pair<std::int32_t, std::int32_t> { rhythm.numerator, rhythm.denominator };
    forFile.barOffsetSeconds = rhythm.barOffsetSeconds;
    recordingStart = hostPositionForRequest (forFile);
    timeQuantizer.captureHostRhythm (recordingStart);
}
} // namespace tonescribe::cli
