#include "plugin/AudioFileIO.h"
#include "support/AudioFixtures.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace tonescribe;
using namespace tonescribe::testing;

namespace
{
/** Encodings that Debian's lame makes, each with its own frame size and side information; the
    frames are large enough for lame to write its information frame (it leaves it out of smaller ones). */
struct EncodingCase
{
    const char* name;
    double rate;
    int channels;
    const char* lameOptions;
};

juce::File scratchFolder()
{
    static const juce::File folder = []
    {
        auto f = useTemporaryHome().getChildFile ("mp3-timing");
        f.createDirectory();
        return f;
    }();
    return folder;
}

/** A rising chirp under a slow envelope: its cross-correlation with itself has one sharp peak. */
juce::AudioBuffer<float> makeChirp (int numChannels, int numSamples, double rate)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    const double seconds = numSamples / rate;
    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
        {
            const double t = i / rate;
            const double frequency = 150.0 + (channel + 1) * 1500.0 * t / seconds;
            const double envelope = std::sin (juce::MathConstants<double>::pi * t / seconds);
            buffer.setSample (channel, i,
                              static_cast<float> (0.5 * envelope * std::sin (juce::MathConstants<double>::pi * frequency * t)));
        }
    return buffer;
}

/** The lag (samples of `decoded` after `original`) in -range..range where the two correlate best. */
int bestLag (const float* original, const float* decoded, int length, int range)
{
    int best = 0;
    double bestSum = -1.0e30;
    for (int lag = -range; lag <= range; ++lag)
    {
        double sum = 0.0;
        for (int i = range; i < length - range; ++i)
            sum += static_cast<double> (original[i]) * decoded[i + lag];
        if (sum > bestSum)
        {
            bestSum = sum;
            best = lag;
        }
    }
    return best;
}
} // namespace

class Mp3Timing : public ::testing::TestWithParam<EncodingCase>
{
};

TEST_P (Mp3Timing, DecodedAudioLinesUpWithTheEncodedInput)
{
    const auto& c = GetParam();
    const juce::File lame ("/usr/bin/lame");
    if (! lame.existsAsFile())
        GTEST_SKIP() << "Debian's lame is not installed (scripts/setup.sh --tests)";

    // A length that fills no whole number of frames, so the encoder pads the last one.
    const int length = static_cast<int> (c.rate * 1.3) + 17;
    const auto input = makeChirp (c.channels, length, c.rate);
    const auto wav = scratchFolder().getChildFile (juce::String (c.name) + ".wav");
    const auto mp3 = wav.withFileExtension ("mp3");
    ASSERT_TRUE (writeAudioFile (wav, "wav", input, c.rate));

    juce::StringArray command { lame.getFullPathName(), "--quiet" };
    command.addTokens (c.lameOptions, " ", "");
    command.add (wav.getFullPathName());
    command.add (mp3.getFullPathName());
    juce::ChildProcess encoder;
    ASSERT_TRUE (encoder.start (command)) << command.joinIntoString (" ");
    const auto output = encoder.readAllProcessOutput();
    ASSERT_EQ (encoder.getExitCode(), 0u) << output;

    juce::AudioBuffer<float> decoded;
    double rate = 0.0;
    ASSERT_TRUE (readAudioFile (mp3.getFullPathName(), decoded, rate));
    EXPECT_EQ (rate, c.rate);
    ASSERT_EQ (decoded.getNumChannels(), c.channels);
    EXPECT_EQ (decoded.getNumSamples(), length);

    const int compared = juce::jmin (length, decoded.getNumSamples());
    for (int channel = 0; channel < c.channels; ++channel)
    {
        const int lag = bestLag (input.getReadPointer (channel), decoded.getReadPointer (channel), compared, 2400);
        EXPECT_LE (std::abs (lag), 1) << c.name << " channel " << channel;
    }
}

INSTANTIATE_TEST_SUITE_P (Encodings, Mp3Timing,
                          ::testing::Values (EncodingCase { "cbr_44k_stereo", 44100.0, 2, "-b 128" },
                                             EncodingCase { "vbr_48k_mono", 48000.0, 1, "-V 2" },
                                             EncodingCase { "mpeg2_22k_mono", 22050.0, 1, "-b 64" },
                                             EncodingCase { "mpeg2_16k_stereo", 16000.0, 2, "-b 64" }),
                          [] (const auto& test) { return std::string (test.param.name); });

// Tags after the last frame (ID3v1's 128 bytes, an APE tag before it) are not frames: the decoder
// must keep the last frame, which the tag would otherwise make it take for damage.
TEST (Mp3Tags, TrailingTagsLeaveEveryFrame)
{
    const juce::File fixtures (TONESCRIBE_FIXTURES_DIR "/audio");
    juce::AudioBuffer<float> untagged;
    double untaggedRate = 0.0;
    ASSERT_TRUE (readAudioFile (fixtures.getChildFile ("mono_44k.mp3").getFullPathName(), untagged, untaggedRate));

    // An APE tag without its header and without ID3v1 after it: 32 bytes of footer and one item.
    juce::MemoryBlock apeOnly;
    fixtures.getChildFile ("mono_44k.mp3").loadFileAsData (apeOnly);
    const char item[] = "\x04\0\0\0\0\0\0\0Title\0Sine";
    juce::MemoryOutputStream footer;
    footer.write ("APETAGEX", 8);
    for (const juce::uint32 field : { 2000u, static_cast<juce::uint32> (sizeof (item) - 1 + 32), 1u, 0u })
        footer.writeInt (static_cast<int> (field));
    footer.writeRepeatedByte (0, 8);
    apeOnly.append (item, sizeof (item) - 1);
    apeOnly.append (footer.getData(), footer.getDataSize());
    const auto apeFile = scratchFolder().getChildFile ("ape_only.mp3");
    ASSERT_TRUE (apeFile.replaceWithData (apeOnly.getData(), apeOnly.getSize()));

    for (const auto& file :
         { fixtures.getChildFile ("mono_44k_id3v1.mp3"), fixtures.getChildFile ("mono_44k_ape_id3v1.mp3"), apeFile })
    {
        juce::AudioBuffer<float> tagged;
        double rate = 0.0;
        ASSERT_TRUE (readAudioFile (file.getFullPathName(), tagged, rate)) << file.getFileName();
        EXPECT_EQ (rate, untaggedRate);
        ASSERT_EQ (tagged.getNumSamples(), untagged.getNumSamples()) << file.getFileName();
        EXPECT_EQ (std::memcmp (tagged.getReadPointer (0), untagged.getReadPointer (0),
                                sizeof (float) * static_cast<size_t> (untagged.getNumSamples())),
                   0)
            << file.getFileName();
    }
}
