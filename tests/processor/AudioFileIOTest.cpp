#include "plugin/AudioFileIO.h"
#include "support/AudioFixtures.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace tonescribe;
using namespace tonescribe::testing;

namespace
{
juce::File scratchFolder()
{
    // Inside the test process's own home, which the test main deletes at the end.
    static const juce::File folder = []
    {
        auto f = useTemporaryHome().getChildFile ("io");
        f.createDirectory();
        return f;
    }();
    return folder;
}

juce::File writeBytes (const juce::String& name, const juce::MemoryBlock& bytes)
{
    auto file = scratchFolder().getChildFile (name);
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}

juce::MemoryBlock randomBytes (int size, int seed)
{
    juce::Random random (seed);
    juce::MemoryBlock block (static_cast<size_t> (size));
    for (size_t i = 0; i < block.getSize(); ++i)
        block[i] = static_cast<char> (random.nextInt (256));
    return block;
}

struct FormatCase
{
    const char* format;
    double rate;
    int channels;
};
} // namespace

class ReadsEveryFormat : public ::testing::TestWithParam<FormatCase>
{
};

TEST_P (ReadsEveryFormat, AllChannelsAtTheFileRate)
{
    const auto& c = GetParam();
    const int length = static_cast<int> (c.rate * 0.5);
    const auto tone = makeTone (c.channels, length, c.rate);
    const auto file = scratchFolder().getChildFile (juce::String ("tone_") + juce::String (static_cast<int> (c.rate)) + "_"
                                                    + juce::String (c.channels) + "." + c.format);
    ASSERT_TRUE (writeAudioFile (file, c.format, tone, c.rate));

    juce::AudioBuffer<float> buffer;
    double rate = 0.0;
    ASSERT_TRUE (readAudioFile (file.getFullPathName(), buffer, rate));
    EXPECT_EQ (rate, c.rate);
    EXPECT_EQ (buffer.getNumChannels(), c.channels);
    EXPECT_NEAR (buffer.getNumSamples(), length, std::string (c.format) == "ogg" ? 64 : 0);

    // The content survives: compare one sample in the middle within 16-bit (or Vorbis) accuracy.
    const int middle = length / 2 + 7;
    const float tolerance = std::string (c.format) == "ogg" ? 0.05f : 1.0e-4f;
    EXPECT_NEAR (buffer.getSample (c.channels - 1, middle), tone.getSample (c.channels - 1, middle), tolerance);
}

INSTANTIATE_TEST_SUITE_P (Formats, ReadsEveryFormat,
                          ::testing::Values (FormatCase { "wav", 8000.0, 1 }, FormatCase { "wav", 96000.0, 2 },
                                             FormatCase { "aiff", 44100.0, 1 }, FormatCase { "aiff", 48000.0, 2 },
                                             FormatCase { "flac", 48000.0, 2 }, FormatCase { "flac", 8000.0, 1 },
                                             FormatCase { "ogg", 44100.0, 2 }, FormatCase { "ogg", 48000.0, 1 }));

TEST (ReadAudioFile, DecodesMp3WithAndWithoutId3Tag)
{
    struct Case
    {
        const char* name;
        double rate;
        int channels;
    };
    for (const auto& c : { Case { "mono_44k.mp3", 44100.0, 1 }, Case { "stereo_48k_id3.mp3", 48000.0, 2 } })
    {
        const juce::File file (juce::String (TONESCRIBE_FIXTURES_DIR) + "/audio/" + c.name);
        juce::AudioBuffer<float> buffer;
        double rate = 0.0;
        ASSERT_TRUE (readAudioFile (file.getFullPathName(), buffer, rate)) << c.name;
        EXPECT_EQ (rate, c.rate);
        EXPECT_EQ (buffer.getNumChannels(), c.channels);
        // 1.5 s plus the encoder's priming and padding frames.
        EXPECT_GE (buffer.getNumSamples(), static_cast<int> (1.5 * c.rate));
        EXPECT_LE (buffer.getNumSamples(), static_cast<int> (1.5 * c.rate) + 3 * 1152);
        EXPECT_GT (buffer.getMagnitude (0, 0, buffer.getNumSamples()), 0.3f);
    }
}

TEST (ReadAudioFile, RefusesBrokenAndForeignFiles)
{
    const auto tone = makeTone (2, 4410, 44100.0);
    const auto good = scratchFolder().getChildFile ("good.wav");
    ASSERT_TRUE (writeAudioFile (good, "wav", tone, 44100.0));
    juce::MemoryBlock wavBytes;
    ASSERT_TRUE (good.loadFileAsData (wavBytes));

    juce::MemoryBlock headerOnly (wavBytes.getData(), 30); // cut inside the format chunk
    juce::MemoryBlock mp3Bytes;
    ASSERT_TRUE (juce::File (juce::String (TONESCRIBE_FIXTURES_DIR) + "/audio/mono_44k.mp3").loadFileAsData (mp3Bytes));

    const juce::File cases[] = {
        writeBytes ("empty.wav", {}),
        writeBytes ("truncated.wav", headerOnly),
        writeBytes ("noise.wav", randomBytes (5000, 1)),
        writeBytes ("noise.flac", randomBytes (5000, 2)),
        writeBytes ("noise.ogg", randomBytes (5000, 3)),
        writeBytes ("noise.mp3", randomBytes (5000, 4)),
        writeBytes ("empty.mp3", {}),
        writeBytes ("capitals.MP3", mp3Bytes), // only ".mp3" goes to the MP3 decoder
        scratchFolder().getChildFile ("missing.wav"),
    };
    for (const auto& file : cases)
    {
        juce::AudioBuffer<float> buffer (1, 10);
        double rate = 0.0;
        EXPECT_FALSE (readAudioFile (file.getFullPathName(), buffer, rate)) << file.getFileName();
        EXPECT_EQ (buffer.getNumSamples(), 0) << file.getFileName();
    }
}

TEST (ReadAudioFile, HeaderClaimingMoreDataThanItHoldsReadsOnlyWhatIsThere)
{
    const auto tone = makeTone (1, 4410, 44100.0);
    const auto file = scratchFolder().getChildFile ("overclaim.wav");
    ASSERT_TRUE (writeAudioFile (file, "wav", tone, 44100.0));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    // Find the data chunk and claim ten times its size.
    const auto* raw = static_cast<const char*> (bytes.getData());
    int dataChunk = 12;
    while (dataChunk + 8 < static_cast<int> (bytes.getSize()) && std::memcmp (raw + dataChunk, "data", 4) != 0)
        ++dataChunk;
    ASSERT_EQ (std::memcmp (raw + dataChunk, "data", 4), 0);
    const juce::uint32 claimed = 4410 * 2 * 10;
    bytes.copyFrom (&claimed, dataChunk + 4, 4);
    file.replaceWithData (bytes.getData(), bytes.getSize());

    juce::AudioBuffer<float> buffer;
    double rate = 0.0;
    if (readAudioFile (file.getFullPathName(), buffer, rate))
    {
        ASSERT_GE (buffer.getNumSamples(), 4410);
        // Whatever lies past the real data is silence, never garbage.
        EXPECT_EQ (buffer.getMagnitude (0, 4410, buffer.getNumSamples() - 4410), 0.0f);
    }
}

TEST (BaseNameOfPath, StripsFolderAndExtension)
{
    struct Case
    {
        const char* path;
        const char* name;
    };
    for (const auto& c : { Case { "/music/take.flac", "take" }, Case { "/music/take", "take" },
                           Case { "/music.d/take", "take" }, Case { "/music/.hidden", ".hidden" },
                           Case { "/music/a.b.wav", "a.b" }, Case { "take.wav", "take" } })
        EXPECT_EQ (baseNameOfPath (c.path), juce::String (c.name)) << c.path;
}
