#include "EditorFixture.h"

#include "plugin/SoftLimiter.h"
#include "support/AudioFixtures.h"
#include "support/TestEnvironment.h"

#include <cmath>
#include <cstdio>

using namespace tonescribe;
using namespace tonescribe::testing;

namespace
{
double rms (const juce::AudioBuffer<float>& buffer)
{
    double sum = 0.0;
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            sum += static_cast<double> (buffer.getSample (channel, i)) * buffer.getSample (channel, i);
    return std::sqrt (sum / juce::jmax (1, buffer.getNumChannels() * buffer.getNumSamples()));
}

double decibels (double value)
{
    return 20.0 * std::log10 (juce::jmax (1e-9, value));
}

float peak (const juce::AudioBuffer<float>& buffer)
{
    float largest = 0.0f;
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        largest = juce::jmax (largest, buffer.getMagnitude (channel, 0, buffer.getNumSamples()));
    return largest;
}

/** A loud take: the example brought up to full scale. */
juce::File writeLoudExample()
{
    auto audio = exampleAudio();
    audio.applyGain (0.999f / peak (audio));
    const auto file = useTemporaryHome().getChildFile ("loud-example.wav");
    EXPECT_TRUE (writeAudioFile (file, "wav", audio, 44100.0));
    return file;
}
} // namespace

class PreviewLevelTest : public EditorTest
{
protected:
    void setLevels (float audioDb, float midiDb)
    {
        for (const auto& [id, value] : { std::pair { "AUDIO_LEVEL_DB", audioDb }, std::pair { "MIDI_LEVEL_DB", midiDb } })
        {
            auto* parameter = processor().parameters.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }
    }

    /** Plays the whole take from its start with the input muted; returns the output. */
    juce::AudioBuffer<float> playThrough()
    {
        processor().getPlayer().reset();
        processor().getPlayer().setPlaying (true);
        const auto samples = static_cast<int> (processor().getSourceAudio().getDurationSeconds() * 44100.0) - 1024;
        auto output = harness->process (juce::AudioBuffer<float> (2, samples));
        processor().getPlayer().setPlaying (false);
        return output;
    }

    /** RMS in dBFS of the source alone and of the synthesiser alone, at the default levels. */
    std::pair<double, double> sourceAndSynth (const char* name)
    {
        setLevels (0.0f, -36.0f);
        const auto source = decibels (rms (playThrough()));
        setLevels (-36.0f, 0.0f);
        const auto synthOutput = playThrough();
        const auto synth = decibels (rms (synthOutput));
        setLevels (0.0f, 0.0f);
        const auto both = playThrough();
        std::printf ("%s: source %.1f dBFS RMS, synth %.1f dBFS RMS (%+.1f dB), both peak %.3f\n", name, source, synth,
                     synth - source, peak (both));
        EXPECT_LE (peak (both), 1.0f) << name;
        return { source, synth };
    }
};

TEST_F (PreviewLevelTest, SynthAndSourceSoundAboutEquallyLoudAndTheSumNeverClips)
{
    dropExampleAndWait();
    const auto [source, synth] = sourceAndSynth ("example");
    EXPECT_NEAR (synth, source, 4.0);

    click (view().getClearButton());
    visualization().region.filesDropped (juce::StringArray (writeLoudExample().getFullPathName()), 1, 1);
    ASSERT_TRUE (waitForState (ProcessorState::Transcribed));
    const auto [loudSource, loudSynth] = sourceAndSynth ("loud example");
    EXPECT_NEAR (loudSynth, loudSource, 6.0);
}

TEST_F (PreviewLevelTest, ADenseLoudChordAtTheHighestLevelsStaysBelowFullScale)
{
    // Sixteen loud notes at once over a full-scale source, both levels at +6 dB, and the input
    // passed through: the limiter keeps every sample of the sum inside full scale.
    dropExampleAndWait();
    std::vector<NoteEvent> chord;
    for (int i = 0; i < 16; ++i)
    {
        NoteEvent note;
        note.timeBegin = 0.2 + 0.001 * i;
        note.timeEnd = 4.0;
        note.midiNote = 40 + 3 * i;
        note.amplitude = 1.0;
        chord.push_back (note);
    }
    processor().getPlayer().setNotes (chord);
    setLevels (6.0f, 6.0f);
    auto* mute = processor().parameters.getParameter ("MUTE");
    mute->setValueNotifyingHost (0.0f);

    processor().getPlayer().reset();
    processor().getPlayer().setPlaying (true);
    juce::AudioBuffer<float> loudInput (2, 44100 * 3);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < loudInput.getNumSamples(); ++i)
            loudInput.setSample (channel, i, (i / 50) % 2 == 0 ? 0.95f : -0.95f);
    const auto output = harness->process (loudInput);
    processor().getPlayer().setPlaying (false);
    EXPECT_LE (peak (output), 1.0f);
    // Limited, not silenced: the chord is still there at a healthy level.
    EXPECT_GT (rms (output), 0.3);
}

TEST (SoftLimiter, PassesWhatFitsUntouchedBendsWhatDoesNotAndRecovers)
{
    SoftLimiter limiter;
    limiter.prepare (44100.0);
    const auto fill = [] (juce::AudioBuffer<float>& buffer, float level)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (channel, i, level * static_cast<float> (std::sin (0.05 * i + channel)));
    };

    // Below the knee: every sample as it was.
    juce::AudioBuffer<float> quiet (2, 4410), copy (2, 4410);
    fill (quiet, 0.75f);
    copy.makeCopyOf (quiet);
    limiter.process (quiet, 2, quiet.getNumSamples());
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < quiet.getNumSamples(); ++i)
            ASSERT_EQ (quiet.getSample (channel, i), copy.getSample (channel, i)) << i;

    // Far above full scale: never past the ceiling, and still loud.
    juce::AudioBuffer<float> loud (2, 4410);
    fill (loud, 4.0f);
    limiter.process (loud, 2, loud.getNumSamples());
    EXPECT_LE (peak (loud), SoftLimiter::kCeiling);
    EXPECT_GT (peak (loud), SoftLimiter::kKnee);
    for (const auto level : { 0.5f, 0.8f, 0.9f, 1.0f, 2.0f, 100.0f })
        EXPECT_LE (SoftLimiter::limitedLevel (level), juce::jmin (level, SoftLimiter::kCeiling)) << level;

    // Half a second of quiet signal later the gain is back to (almost) one.
    juce::AudioBuffer<float> after (2, 22050);
    fill (after, 0.5f);
    limiter.process (after, 2, after.getNumSamples());
    EXPECT_GT (limiter.getGain(), 0.99f);
}
