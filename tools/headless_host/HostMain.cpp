// tonescribe-host: loads the Tonescribe VST3 bundle in a headless host and drives it.
//
//   tonescribe-host info BUNDLE
//   tonescribe-host demo BUNDLE [--seconds S] [--rate R] [--block B]
//   tonescribe-host save-state BUNDLE AUDIO_FILE OUT [--rate R]
//       transcribes AUDIO_FILE and writes the plug-in's own state (the VST3 component's chunk,
//       as a host keeps it in a project) to OUT

#include "HeadlessHost.h"
#include "XErrorGuard.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>

using namespace tonescribe;
using namespace tonescribe::host;

namespace
{
// Gives a printable name to the number that getState() returns. runDemo and saveState compare that
// number with the literals 2 and 3, so this table and those tests have to change together.
const char* stateName (std::int32_t state)
{
    switch (state)
    {
        case 0:
            return "Empty";
        case 1:
            return "Recording";
        case 2:
            return "Transcribing";
        case 3:
            return "Transcribed";
        default:
            return "?";
    }
}

// Reads the host and prints, changing nothing in the plug-in, so runDemo can call it before it
// starts recording.
void printInfo (HeadlessHost& host)
{
    const auto& d = host.description();
    auto& plugin = host.plugin();
    std::cout << "plug-in      " << d.name << " " << d.version << " by " << d.manufacturerName << "\n"
              << "category     " << d.category << (d.isInstrument ? " (instrument)" : " (effect)") << "\n"
              << "buses        in " << plugin.getTotalNumInputChannels() << " ch, out " << plugin.getTotalNumOutputChannels()
              << " ch\n"
              << "MIDI         in " << (plugin.acceptsMidi() ? "yes" : "no") << ", out " << (plugin.producesMidi() ? "yes" : "no")
              << "\n"
              << "editor       " << (plugin.hasEditor() ? "yes" : "no") << "\n";
    for (auto* parameter : plugin.getParameters())
        std::cout << "parameter    " << parameter->getName (64) << " = " << parameter->getCurrentValueAsText() << "\n";
    std::cout << "remote       " << (host.remote() != nullptr ? "available" : "missing") << "\n";
}

// Phase is computed from the absolute sample index, and the same value goes to each channel, so a
// stereo buffer holds identical sides.
juce::AudioBuffer<float> testSignal (int channels, int samples, double rate)
{
    // A C major arpeggio of sines, a quarter second per note.
    juce::AudioBuffer<float> buffer (channels, samples);
    const double notes[] = { 60, 64, 67, 72 };
    for (int i = 0; i < samples; ++i)
    {
        // Integer division picks the note: at 44100 Hz a note lasts 11025 samples, so sample 11025
        // starts note 64, and sample 44100 gives 4 % 4 = 0, back to note 60.
        const auto note = notes[(i / static_cast<int> (rate / 4)) % 4];
        // Equal temperament around note 69 at 440 Hz: note 60 gives 440 * 2^(-9/12), about 261.6
        // Hz.
        const double frequency = 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
        const auto value = static_cast<float> (0.4 * std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate));
        for (int channel = 0; channel < channels; ++channel)
            buffer.setSample (channel, i, value);
    }
    return buffer;
}

// Runs two passes: a recording fed through process(), then a FLAC file loaded through the remote
// interface. The recording pass just prints what it finds. The exit code is 1 when the remote
// interface is missing, the file cannot be written or the load fails.
int runDemo (HeadlessHost& host, double seconds)
{
    auto* remote = host.remote();
    if (remote == nullptr)
    {
        std::cerr << "the plug-in offers no remote interface\n";
        return 1;
    }
    printInfo (host);

    const double rate = host.getSampleRate();
    const int channels = host.plugin().getTotalNumInputChannels();
    // The transport is set before recording starts, so the first block already runs against it.
    host.playHead.transport = testing::fullTransport (120.0, 4, 4, 0.0, 0.5, true);

    std::cout << "\nrecording    " << seconds << " s of a test arpeggio at " << rate << " Hz, block " << host.getBlockSize()
              << ", play head at 120 bpm 4/4\n";
    // Recording has to be on before process() and off after it, since the signal reaches the
    // plug-in during that call.
    remote->startRecording();
    std::cout << "state        " << stateName (remote->getState()) << "\n";
    const auto output = host.process (testSignal (channels, static_cast<int> (seconds * rate), rate), true);
    // The wait that follows polls at most 100 times for 20 ms, about 2 s. It ends early once
    // source samples are reported or the state is no longer 2, and the values are printed in
    // either case.
    remote->stopRecording();
    // The take is read back on the plug-in's job thread, then taken over on its message thread.
    for (int i = 0; i < 100 && remote->getValue (RemoteValue::sourceSamples) == 0 && remote->getState() == 2; ++i)
        HeadlessHost::pumpMessages (20);
    std::cout << "stopped      state " << stateName (remote->getState()) << ", output peak "
              << output.getMagnitude (0, output.getNumSamples()) << " (input muted by MUTE)\n"
              << "files        " << remoteText (*remote, RemoteText::sourceFile) << "\n"
              << "             " << remoteText (*remote, RemoteText::downsampledFile) << "\n"
              << "read back    " << remote->getValue (RemoteValue::sourceSamples) << " samples x "
              << remote->getValue (RemoteValue::sourceChannels) << " ch at " << remote->getValue (RemoteValue::sourceSampleRate)
              << " Hz; " << remote->getValue (RemoteValue::numDownsampledSamples) << " samples at 22050 Hz\n"
              << "time sig     " << remoteText (*remote, RemoteText::timeSignature) << "\n";

    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tonescribe-demo-tone.flac");
    {
        // A JUCE FileOutputStream opens an existing file at its end, so a file left from an
        // earlier run must go first or the new audio would be appended to it.
        file.deleteFile();
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            flac.createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, 16, {}, 0));
        // 48000 * 2 is the number of samples per channel, 2 s at 48000 Hz, and must be the same
        // for the signal's length and the count written.
        if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (testSignal (2, 48000 * 2, 48000.0), 0, 48000 * 2))
        {
            std::cerr << "could not write " << file.getFullPathName() << "\n";
            return 1;
        }
    }
    // The writer was destroyed at the end of the block above, which finishes and closes the FLAC
    // file. Loading it inside that block could meet an incomplete file.
    remote->clear();
    // A return value of 0 means success. The state and counts printed next are read right after
    // the call, without pumping messages.
    const bool loaded = remote->loadAudioFile (file.getFullPathName().toRawUTF8()) == 0;
    std::cout << "\nloaded       " << file.getFileName() << " (48000 Hz stereo, 2 s): " << (loaded ? "ok" : "failed")
              << ", state " << stateName (remote->getState()) << ", name \"" << remoteText (*remote, RemoteText::fileName)
              << "\"\n"
              << "             " << remote->getValue (RemoteValue::sourceSamples) << " samples at "
              << remote->getValue (RemoteValue::sourceSampleRate) << " Hz; "
              << remote->getValue (RemoteValue::numDownsampledSamples) << " samples at 22050 Hz\n";
    remote->clear();
    file.deleteFile();
    std::cout << "cleared      state " << stateName (remote->getState()) << "\n";
    return loaded ? 0 : 1;
}

// Loads the audio, waits for the transcription, then unwraps the component's chunk from the host's
// session data. Each failure returns 1 with a message, and `out` is not touched before the chunk
// has been decoded.
int saveState (HeadlessHost& host, const juce::String& audioPath, const juce::File& out)
{
    auto* remote = host.remote();
    if (remote == nullptr || remote->loadAudioFile (audioPath.toRawUTF8()) != 0)
    {
        std::cerr << "could not load " << audioPath << "\n";
        return 1;
    }
    // Counts nominal 20 ms steps up to 120000, so the wait gives up after 6000 rounds, about two
    // minutes. Pumping rather than sleeping lets the plug-in's message-thread work go on.
    for (int waited = 0; waited < 120000 && remote->getState() == 2; waited += 20)
        HeadlessHost::pumpMessages (20);
    // A timeout leaves the state at 2 and lands here too, so a half-finished transcription is not
    // saved.
    if (remote->getState() != 3)
    {
        std::cerr << "the transcription did not finish\n";
        return 1;
    }
    // JUCE's VST3 hosting keeps the component's chunk as base64 inside its own XML.
    juce::MemoryBlock session, chunk;
    host.plugin().getStateInformation (session);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (session.getData(), static_cast<int> (session.getSize()));
    // The order of these tests matters: the null check guards the child lookup, and the decoding
    // fills `chunk` before replaceWithData reads it.
    if (xml == nullptr || ! chunk.fromBase64Encoding (xml->getChildElementAllSubText ("IComponent", {})) ||
        ! out.replaceWithData (chunk.getData(), chunk.getSize()))
    {
        std::cerr << "could not write " << out.getFullPathName() << "\n";
        return 1;
    }
    std::cout << "notes " << remote->getValue (RemoteValue::numFinalNotes) << ", state " << chunk.getSize() << " bytes\n";
    return 0;
}

// Looks up the first occurrence of the flag and reads the argument after it. A flag that is
// absent, or that stands last with nothing behind it, gives the fallback.
double numberAfter (const juce::StringArray& args, const juce::String& flag, double fallback)
{
    const int index = args.indexOf (flag);
    return index >= 0 && index + 1 < args.size() ? args[index + 1].getDoubleValue() : fallback;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // The size test comes first because args[0] and args[1] are read further on; save-state also
    // needs args[2] and args[3].
    if (args.size() < 2 || (args[0] != "info" && args[0] != "demo" && args[0] != "save-state") ||
        (args[0] == "save-state" && args.size() < 4))
    {
        std::cerr << "usage: tonescribe-host info BUNDLE\n"
                     "       tonescribe-host demo BUNDLE [--seconds S] [--rate R] [--block B]\n"
                     "       tonescribe-host save-state BUNDLE AUDIO_FILE OUT [--rate R]\n";
        return 2;
    }

    // Installed before JUCE starts, so X errors raised from here on meet the non-fatal handler.
    installNonFatalXErrorHandler();
    juce::ScopedJuceInitialiser_GUI juce;

    const double rate = numberAfter (args, "--rate", 44100.0);
    const int block = static_cast<int> (numberAfter (args, "--block", 512));
    juce::String error;
    // getChildFile returns an absolute path unchanged, so BUNDLE may be absolute or relative to
    // the working folder.
    auto host = HeadlessHost::load (juce::File::getCurrentWorkingDirectory().getChildFile (args[1]), rate, block, error);
    if (host == nullptr)
    {
        std::cerr << "could not load " << args[1] << ": " << error << "\n";
        return 1;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // The comma expression gives info the result 0, as printInfo returns nothing.
    const int result = args[0] == "info" ? (printInfo (*host), 0)
                       : args[0] == "save-state"
                           ? saveState (*host, cwd.getChildFile (args[2]).getFullPathName(), cwd.getChildFile (args[3]))
                           : runDemo (*host, numberAfter (args, "--seconds", 3.0));
    // Destroys the plug-in explicitly while the JUCE initialiser above is still alive, since its
    // teardown can need the message manager.
    host.reset();
    return result;
}
