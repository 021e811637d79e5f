// tonescribe_recall_benchmark [MINUTES] [--rate R]
//
// Builds a take of MINUTES minutes (default 10) from the bundled piano example, looped, in
// stereo at R Hz (default 48000), with a note list as dense as the example's transcription
// (about 4 notes a second, with bends), and restores it into a processor as a project would.
// Prints, in milliseconds: a save of the project as a host's autosave makes it (the take's audio
// cached), against copying the same number of bytes; the one-off encoding of the take's audio,
// done on a thread of its own after a transcription; the restore; the state's size per minute of
// audio; and the longest audio callback of a thread that processes blocks meanwhile, with and
// without saves running. Asserts nothing.

#include "plugin/AudioFileIO.h"
#include "plugin/ProjectAudioCodec.h"
#include "plugin/TonescribeAudioProcessor.h"

#include "notes/StateFormat.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

juce::AudioBuffer<float> loopedExample (double minutes, double rate)
{
    juce::AudioBuffer<float> piece;
    double pieceRate = 0.0;
    tonescribe::readAudioFile (TONESCRIBE_EXAMPLES_DIR "/example.ogg", piece, pieceRate);
    juce::AudioBuffer<float> atRate;
    tonescribe::resampleBuffer (piece, atRate, pieceRate, rate);
    const int total = static_cast<int> (minutes * 60.0 * rate);
    juce::AudioBuffer<float> take (2, total);
    for (int start = 0; start < total; start += atRate.getNumSamples())
        for (int c = 0; c < 2; ++c)
            take.copyFrom (c, start, atRate, c % atRate.getNumChannels(), 0, std::min (atRate.getNumSamples(), total - start));
    return take;
}

std::vector<tonescribe::NoteEvent> denseNotes (double seconds)
{
    std::vector<tonescribe::NoteEvent> notes;
    for (double t = 0.0; t + 0.5 < seconds; t += 0.25)
    {
        tonescribe::NoteEvent note;
        note.timeBegin = t;
        note.timeEnd = t + 0.4;
        note.frameBegin = static_cast<std::int32_t> (t * 86.13);
        note.frameEnd = note.frameBegin + 34;
        note.midiNote = 40 + static_cast<int> (notes.size() % 40);
        note.amplitude = 0.5;
        note.bendBins.assign (34, 1);
        notes.push_back (note);
    }
    return notes;
}

double longestBlockMs (tonescribe::TonescribeAudioProcessor& processor, const std::function<void()>& meanwhile)
{
    std::atomic<bool> stop { false };
    double longest = 0.0;
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> block (2, 512);
            juce::MidiBuffer midi;
            while (! stop.load())
            {
                block.clear();
                const auto start = Clock::now();
                {
                    const juce::ScopedLock lock (processor.getCallbackLock());
                    processor.processBlock (block, midi);
                }
                longest = std::max (longest, millisecondsSince (start));
                std::this_thread::sleep_for (std::chrono::microseconds (500));
            }
        });
    meanwhile();
    stop = true;
    audio.join();
    return longest;
}
} // namespace

int main (int argc, char* argv[])
{
    double minutes = 10.0, rate = 48000.0;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--rate") == 0 && i + 1 < argc)
            rate = std::atof (argv[++i]);
        else
            minutes = std::atof (argv[i]);
    }
    juce::ScopedJuceInitialiser_GUI juce;

    // The state a project would hold for such a take.
    const auto take = loopedExample (minutes, rate);
    auto start = Clock::now();
    juce::MemoryBlock flac;
    tonescribe::encodeSavedAudio (take, rate, flac);
    const double encodeMs = millisecondsSince (start);
    tonescribe::ProjectState state;
    tonescribe::SavedTake saved;
    saved.path = "/nowhere/take.wav";
    saved.fileName = "take";
    saved.durationSeconds = minutes * 60.0;
    saved.transcribed = true;
    saved.finalNotes = denseNotes (saved.durationSeconds);
    saved.rawNotes = saved.finalNotes;
    saved.audio = tonescribe::SavedAudio { rate,
                                           2,
                                           static_cast<std::uint64_t> (take.getNumSamples()),
                                           tonescribe::AudioCodec::flac16,
                                           static_cast<const std::uint8_t*> (flac.getData()),
                                           flac.getSize() };
    state.take = saved;
    const auto bytes = tonescribe::writeProjectState (state);

    tonescribe::TonescribeAudioProcessor processor;
    processor.setUserMessageHandler ([] (const juce::String& title, const juce::String&)
                                     { std::fprintf (stderr, "message: %s\n", title.toRawUTF8()); });
    processor.setRateAndBufferSizeDetails (rate, 512);
    processor.prepareToPlay (rate, 512);
    processor.getProjectRecall().setMaxSavedAudioSeconds (minutes * 60.0 + 1.0);
    start = Clock::now();
    processor.setStateInformation (bytes.data(), static_cast<int> (bytes.size()));
    const double restoreMs = millisecondsSince (start);
    if (processor.getState() != tonescribe::ProcessorState::Transcribed)
    {
        std::fprintf (stderr, "the take did not come back\n");
        return 1;
    }

    // Autosaves: the cached audio is copied once into the host's block.
    constexpr int kSaves = 20;
    double totalSave = 0.0, longestSave = 0.0, totalCopy = 0.0;
    size_t stateBytes = 0;
    for (int i = 0; i < kSaves; ++i)
    {
        juce::MemoryBlock destination;
        start = Clock::now();
        processor.getStateInformation (destination);
        const double ms = millisecondsSince (start);
        totalSave += ms;
        longestSave = std::max (longestSave, ms);
        stateBytes = destination.getSize();

        start = Clock::now();
        juce::MemoryBlock copy (destination.getSize());
        std::memcpy (copy.getData(), destination.getData(), destination.getSize());
        totalCopy += millisecondsSince (start);
    }

    // The callbacks play the source and the notes meanwhile.
    processor.getPlayer().setPlaying (true);
    const double quietBlock = longestBlockMs (processor, [] { std::this_thread::sleep_for (std::chrono::milliseconds (500)); });
    const double savingBlock = longestBlockMs (processor,
                                               [&]
                                               {
                                                   for (int i = 0; i < kSaves; ++i)
                                                   {
                                                       juce::MemoryBlock destination;
                                                       processor.getStateInformation (destination);
                                                   }
                                               });

    // The worst case for the size: a minute of independent noise on both channels at -12 dBFS.
    juce::AudioBuffer<float> noise (2, static_cast<int> (60.0 * rate));
    juce::Random random (1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (c, i, 0.25f * (2.0f * random.nextFloat() - 1.0f));
    juce::MemoryBlock noiseFlac;
    tonescribe::encodeSavedAudio (noise, rate, noiseFlac);

    std::printf ("take: %.1f minutes, stereo, %.0f Hz, %zu notes\n", minutes, rate, saved.finalNotes.size());
    std::printf ("autosave (audio cached): mean %.1f ms, longest %.1f ms; copying the same %zu bytes: %.1f ms (ratio %.2f)\n",
                 totalSave / kSaves, longestSave, stateBytes, totalCopy / kSaves, totalSave / std::max (1.0e-9, totalCopy));
    std::printf ("encoding the take's audio once (its own thread, after a transcription): %.0f ms (%.0fx real time)\n", encodeMs,
                 minutes * 60000.0 / encodeMs);
    std::printf ("restore: %.0f ms\n", restoreMs);
    std::printf ("state size: %.2f MB, %.2f MB per minute (audio %.2f MB per minute)\n", stateBytes / 1.0e6,
                 stateBytes / 1.0e6 / minutes, flac.getSize() / 1.0e6 / minutes);
    std::printf ("worst case, stereo noise: %.2f MB per minute (uncompressed 16-bit: %.2f)\n", noiseFlac.getSize() / 1.0e6,
                 rate * 2 * 2 * 60 / 1.0e6);
    std::printf ("longest audio callback: %.2f ms quiet, %.2f ms while saving\n", quietBlock, savingBlock);
    return 0;
}
