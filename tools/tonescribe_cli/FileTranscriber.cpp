#include "FileTranscriber.h"

#include "NoteFileWriter.h"

#include "notes/NoteEventBuilder.h"
#include "plugin/AudioFileIO.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <exception>
#include <limits>

namespace tonescribe::cli
{
namespace
{
constexpr double kModelRate = 22050.0;

/** Relative paths are taken from the working folder; juce::File needs absolute ones. */
juce::File fileFromArgument (const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (path.c_str()));
}

FileOutcome failed (std::string message)
{
    FileOutcome outcome;
    outcome.error = std::move (message);
    return outcome;
}
} // namespace

FileTranscriber::FileTranscriber (const CliRequest& requestToUse) : request (requestToUse)
{
    options.noteSensibility = request.noteSensibility;
    options.splitSensibility = request.splitSensibility;
    options.minNoteDurationMs = request.minNoteDurationMs;
    options.pitchBendMode = request.pitchBendMode;
}

FileOutcome FileTranscriber::transcribeFile (const std::string& path, const std::function<void (const std::string&)>& stage)
{
    const auto input = fileFromArgument (path);
    if (! input.existsAsFile())
        return failed (input.isDirectory() ? "is a folder, not an audio file" : "no such file");

    stage ("loading");
    juce::AudioBuffer<float> source;
    double sourceRate = 0.0;
    if (! readAudioFile (input.getFullPathName(), source, sourceRate) || sourceRate <= 0.0 || source.getNumChannels() < 1)
        return failed ("not a readable audio file (WAV, AIFF, FLAC, MP3 or Ogg Vorbis)");

    juce::AudioBuffer<float> downsampled;
    resampleBuffer (source, downsampled, sourceRate, kModelRate);
    source.setSize (0, 0);

    const int numSamples = downsampled.getNumSamples();
    const double duration = numSamples / kModelRate;
    if (numSamples < static_cast<int> (kModelRate))
        return failed ("shorter than one second of audio (" + juce::String (duration, 2).toStdString() + " s)");

    const auto outputFolder =
        request.outputDirectory.empty() ? input.getParentDirectory() : fileFromArgument (request.outputDirectory);
    const auto baseName = baseNameOfPath (input.getFullPathName());
    const auto jsonFile = outputFolder.getChildFile (baseName + ".notes.json");
    const auto csvFile = outputFolder.getChildFile (baseName + ".notes.csv");
    for (const auto& file : { jsonFile, csvFile })
        if (const auto earlier = outputsWritten.find (file.getFullPathName().toStdString()); earlier != outputsWritten.end())
            return failed ("its notes would overwrite those of " + earlier->second);

    stage ("computing features");
    std::vector<NoteEvent> notes;
    try
    {
        engine.setOptions (options);
        engine.transcribe (downsampled.getReadPointer (0), numSamples,
                           [&stage] (double done) { stage (std::to_string (static_cast<int> (done * 100.0)) + "%"); });
        notes = engine.noteEvents();
    }
    catch (const std::exception& error)
    {
        return failed (std::string ("transcription failed: ") + error.what());
    }
    clearBendsOfOverlaps (notes);
    fuseSamePitchOverlaps (notes);

    stage ("writing");
    const NoteFileHeader header {
        path, duration, request.noteSensibility, request.splitSensibility, request.minNoteDurationMs, request.pitchBendMode
    };
    if (! outputFolder.isDirectory() && ! outputFolder.createDirectory().wasOk())
        return failed ("cannot create the folder " + outputFolder.getFullPathName().toStdString());

    // replaceWithText writes a temporary file and moves it into place: no half-written note file.
    const struct
    {
        juce::File file;
        std::string text;
    } outputs[] = { { jsonFile, notesToJson (notes, header) }, { csvFile, notesToCsv (notes, request.pitchBendMode) } };

    FileOutcome outcome;
    for (const auto& output : outputs)
    {
        if (! output.file.replaceWithText (juce::String::fromUTF8 (output.text.c_str()), false, false, "\n"))
            return failed ("cannot write " + output.file.getFullPathName().toStdString());
        outcome.writtenFiles.push_back (output.file.getFullPathName().toStdString());
        outputsWritten[outcome.writtenFiles.back()] = path;
    }
    outcome.succeeded = true;
    outcome.numNotes = notes.size();
    return outcome;
}
} // namespace tonescribe::cli
