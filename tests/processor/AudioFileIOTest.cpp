#include "plugin/AudioFileIO.h"
#include "support/AudioFixtures.h"
#include "support/DamagedAudio.h"
#include "support/ProcessorHarness.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#if ! defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace tonescribe;
using namespace tonescribe::testing;

namespace
{
// The static is initialised on the first call, so the folder is created once and shared by the
// tests of this process. Files stay there from one test to the next, which is why names matter.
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

// An existing file of the same name is replaced, so a loop may reuse one name as long as it reads
// each version before writing the next.
juce::File writeBytes (const juce::String& name, const juce::MemoryBlock& bytes)
{
    auto file = scratchFolder().getChildFile (name);
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}

// The fixed seed gives the same bytes on every run, so a failure can be repeated.
juce::MemoryBlock randomBytes (int size, int seed)
{
    juce::Random random (seed);
    juce::MemoryBlock block (static_cast<size_t> (size));
    for (size_t i = 0; i < block.getSize(); ++i)
        block[i] = static_cast<char> (random.nextInt (256));
    return block;
}

// The format string serves both as the file extension and as the name handed to the writer.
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
    // Half a second at the file's own rate: 4000 samples at 8000 Hz, 48000 at 96000 Hz.
    const int length = static_cast<int> (c.rate * 0.5);
    const auto tone = makeTone (c.channels, length, c.rate);
    // Rate, channel count and extension together make the name unique among the cases.
    const auto file = scratchFolder().getChildFile (juce::String ("tone_") + juce::String (static_cast<int> (c.rate)) + "_" +
                                                    juce::String (c.channels) + "." + c.format);
    ASSERT_TRUE (writeAudioFile (file, c.format, tone, c.rate));

    juce::AudioBuffer<float> buffer;
    double rate = 0.0;
    ASSERT_TRUE (readAudioFile (file.getFullPathName(), buffer, rate));
    EXPECT_EQ (rate, c.rate);
    EXPECT_EQ (buffer.getNumChannels(), c.channels);
    // The lossless formats must return the exact length; Ogg may differ by up to 64 samples.
    EXPECT_NEAR (buffer.getNumSamples(), length, std::string (c.format) == "ogg" ? 64 : 0);

    // The content survives: compare one sample in the middle within 16-bit (or Vorbis) accuracy.
    const int middle = length / 2 + 7;
    // A 16-bit step is about 3.1e-5, so 1e-4 allows roughly three of them. The last channel is
    // compared because a reader that drops or repeats channels would go wrong there first.
    const float tolerance = std::string (c.format) == "ogg" ? 0.05f : 1.0e-4f;
    EXPECT_NEAR (buffer.getSample (c.channels - 1, middle), tone.getSample (c.channels - 1, middle), tolerance);
}

// Each format runs once in mono and once in stereo.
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
        // At 44100 Hz the accepted range is 66150 to 69606 samples, as an MP3 frame holds 1152.
        EXPECT_LE (buffer.getNumSamples(), static_cast<int> (1.5 * c.rate) + 3 * 1152);
        // A decoder that returned silence of the right length would pass the checks above, so the
        // level is tested too.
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

    // The RIFF header takes 12 bytes and the chunk's own header 8, which leaves 10 bytes of format
    // fields.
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
        scratchFolder().getChildFile ("missing.wav"),
    };
    for (const auto& file : cases)
    {
        // The buffer starts with ten samples, so finding none afterwards proves that a refused
        // file empties it instead of leaving old audio behind.
        juce::AudioBuffer<float> buffer (1, 10);
        double rate = 0.0;
        EXPECT_FALSE (readAudioFile (file.getFullPathName(), buffer, rate)) << file.getFileName();
        EXPECT_EQ (buffer.getNumSamples(), 0) << file.getFileName();
    }
}

TEST (ReadAudioFile, Mp3ExtensionInAnyCase)
{
    juce::MemoryBlock mp3Bytes;
    ASSERT_TRUE (juce::File (juce::String (TONESCRIBE_FIXTURES_DIR) + "/audio/mono_44k.mp3").loadFileAsData (mp3Bytes));
    // The same MP3 bytes are written under both names, so only the spelling of the extension
    // differs.
    for (const auto* name : { "capitals.MP3", "mixed.Mp3" })
    {
        juce::AudioBuffer<float> buffer;
        double rate = 0.0;
        EXPECT_TRUE (readAudioFile (writeBytes (name, mp3Bytes).getFullPathName(), buffer, rate)) << name;
        EXPECT_EQ (rate, 44100.0) << name;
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
    // The search starts past the 12 bytes of "RIFF", size and "WAVE" and moves on byte by byte. It
    // stops when no room is left for a chunk header, so the assertion below is needed to tell a
    // match from running out.
    int dataChunk = 12;
    while (dataChunk + 8 < static_cast<int> (bytes.getSize()) && std::memcmp (raw + dataChunk, "data", 4) != 0)
        ++dataChunk;
    ASSERT_EQ (std::memcmp (raw + dataChunk, "data", 4), 0);
    // The chunk really holds 4410 samples of 2 bytes, 8820 in all; the header now says 88200. The
    // size field follows the four letters of the chunk's name, hence the offset of 4.
    const juce::uint32 claimed = 4410 * 2 * 10;
    bytes.copyFrom (&claimed, dataChunk + 4, 4);
    file.replaceWithData (bytes.getData(), bytes.getSize());

    juce::AudioBuffer<float> buffer;
    double rate = 0.0;
    // Both outcomes are accepted, a refusal or a read. A read must return at least the 4410 real
    // samples.
    if (readAudioFile (file.getFullPathName(), buffer, rate))
    {
        ASSERT_GE (buffer.getNumSamples(), 4410);
        // Whatever lies past the real data is silence, never garbage.
        EXPECT_EQ (buffer.getMagnitude (0, 4410, buffer.getNumSamples() - 4410), 0.0f);
    }
}

namespace
{
/** The bytes of a 16-bit file of `format` holding `buffer`. */
juce::MemoryBlock encodedBytes (const juce::String& format, const juce::AudioBuffer<float>& buffer, double rate, int bits = 16)
{
    // The intermediate file is overwritten by the next call with the same format. Callers keep the
    // returned bytes, not the file.
    return tonescribe::testing::encodedBytes (scratchFolder().getChildFile ("encoded." + format), format, buffer, rate, bits);
}

// Writes the bytes and reads them with the checked reader. The rate is dropped, so tests that need
// it call the reader themselves.
AudioReadResult readBytes (const juce::String& name, const juce::MemoryBlock& bytes, juce::AudioBuffer<float>& buffer)
{
    double rate = 0.0;
    return readAudioFileChecked (writeBytes (name, bytes).getFullPathName(), buffer, rate);
}
} // namespace

// A header's channel count is the first thing a damaged file gets wrong: 0x8000 and above wrapped
// round to a negative count and overran the buffer; 2881 and more made the WAV reader loop for ever.
TEST (ReadAudioFile, RefusesChannelCountsNoRecordingHas)
{
    const auto tone = makeTone (1, 4410, 44100.0);
    const auto wav = encodedBytes ("wav", tone, 44100.0);
    const auto aiff = encodedBytes ("aiff", tone, 44100.0);
    // In AIFF the channel count is the first field of COMM, right after the 8 bytes of name and
    // size. The assertion makes sure that the chunk was found before anything is patched at this
    // offset.
    const int aiffChannels = findChunk (aiff, "COMM") + 8;
    ASSERT_GT (aiffChannels, 8);

    // As signed 16-bit numbers the first two are -1 and -32768; the others stay positive, down to
    // 65, the smallest count tested here.
    for (const int channels : { 0xFFFF, 0x8000, 32767, 2881, 65 })
    {
        SCOPED_TRACE (channels);
        // Each count is written into a fresh copy, so no damage carries over. In WAV the count
        // sits 10 bytes into the chunk: 8 of name and size, then 2 of format tag.
        auto damagedWav = wav;
        putLittleEndian16 (damagedWav, findChunk (wav, "fmt ") + 10, channels);
        auto damagedAiff = aiff;
        putBigEndian16 (damagedAiff, aiffChannels, channels);
        for (const auto& [name, bytes] : { std::pair { "channels.wav", damagedWav }, std::pair { "channels.aiff", damagedAiff } })
        {
            // One channel to begin with, so that a count of 0 shows the buffer was emptied on
            // refusal.
            juce::AudioBuffer<float> buffer (1, 10);
            const auto result = readBytes (name, bytes, buffer);
            EXPECT_FALSE (result.usable()) << name;
            EXPECT_EQ (buffer.getNumChannels(), 0) << name;
        }
    }
}

// Found by fuzzing: metadata that JUCE's readers trust (a "cue " chunk of a few bytes claiming
// millions of cue points, a chunk claiming gigabytes, a sample size of 62488 bits) made them loop
// or allocate without bound. Such headers are refused before a reader sees them.
TEST (ReadAudioFile, RefusesHeadersThatWouldExhaustTheReaders)
{
    const auto tone = makeTone (1, 4410, 44100.0);
    const auto wav = encodedBytes ("wav", tone, 44100.0);
    const auto aiff = encodedBytes ("aiff", tone, 44100.0);

    // A "cue " chunk before the format chunk: 12 bytes that claim 8 million cue points.
    juce::MemoryBlock cue (wav.getData(), 12);
    // After the name come a chunk size of 4 and the count, both little-endian: 0x007fff0d is
    // 8388365 cue points. The chunk goes in after the 12-byte RIFF header, and the rest of the
    // good file follows it.
    const std::uint8_t cueChunk[] = { 'c', 'u', 'e', ' ', 4, 0, 0, 0, 0x0d, 0xff, 0x7f, 0 };
    cue.append (cueChunk, sizeof (cueChunk));
    cue.append (static_cast<const char*> (wav.getData()) + 12, wav.getSize() - 12);

    // A "LIST" chunk claiming 2 GB at the end of the file.
    auto list = wav;
    // The size bytes read 0x7ffffff0, yet only the four letters "INFO" follow.
    const std::uint8_t listChunk[] = { 'L', 'I', 'S', 'T', 0xf0, 0xff, 0xff, 0x7f, 'I', 'N', 'F', 'O' };
    list.append (listChunk, sizeof (listChunk));

    auto wideWav = wav;
    // Bits beyond 64 make JUCE take the frame size from the byte rate: 48695 bytes a frame here.
    putLittleEndian16 (wideWav, findChunk (wav, "fmt ") + 22, 0xFFFF);
    // The swap puts the number in little-endian order on any host, as WAV requires. The byte rate
    // lies 16 bytes into the chunk and the bits per sample 22.
    const juce::uint32 byteRate = juce::ByteOrder::swapIfBigEndian (juce::uint32 { 0x7FFFFFFF });
    wideWav.copyFrom (&byteRate, findChunk (wav, "fmt ") + 16, 4);
    auto wideAiff = aiff;
    // COMM holds the channel count (2 bytes) and the frame count (4 bytes) before the sample size,
    // so the field is at 8 + 2 + 4 = 14.
    putBigEndian16 (wideAiff, findChunk (aiff, "COMM") + 14, 62488);

    for (const auto& [name, bytes] : { std::pair { "cue.wav", cue }, std::pair { "list.wav", list },
                                       std::pair { "wide.wav", wideWav }, std::pair { "wide.aiff", wideAiff } })
    {
        juce::AudioBuffer<float> buffer;
        const auto result = readBytes (name, bytes, buffer);
        // A refusal is what counts. Which of the two reasons is given depends on whether the
        // header check or the reader itself turned the file down.
        EXPECT_FALSE (result.usable()) << name;
        // (JUCE itself refuses the WAV of the absurd frame size; the AIFF reader would loop on it.)
        EXPECT_TRUE (result.describe().startsWith ("damaged header") || result.status == AudioReadStatus::notAudio)
            << name << ": " << result.describe();
    }
}

// A header that claims 2 GB while one second is there: only what is there is read, and reported.
TEST (ReadAudioFile, ClaimBeyondTheFileReadsWhatIsThereAndSaysSo)
{
    const auto tone = makeTone (1, 44100, 44100.0);
    for (const auto* format : { "wav", "aiff" })
    {
        SCOPED_TRACE (format);
        auto bytes = encodedBytes (format, tone, 44100.0);
        if (juce::String (format) == "wav")
        {
            const juce::uint32 claimed = 0x7FFFFFF0;
            bytes.copyFrom (&claimed, findChunk (bytes, "data") + 4, 4);
        }
        else
        {
            // AIFF holds the frame count in COMM and the byte count in SSND, both big-endian.
            const juce::uint32 frames = juce::ByteOrder::swapIfLittleEndian (juce::uint32 { 0x3FFFFFF0 });
            const juce::uint32 size = juce::ByteOrder::swapIfLittleEndian (juce::uint32 { 0x7FFFFFF0 });
            bytes.copyFrom (&frames, findChunk (bytes, "COMM") + 10, 4);
            bytes.copyFrom (&size, findChunk (bytes, "SSND") + 4, 4);
        }
        juce::AudioBuffer<float> buffer;
        const auto result = readBytes (juce::String ("overclaim.") + format, bytes, buffer);
        EXPECT_EQ (result.status, AudioReadStatus::truncated);
        // One second of mono at 44100 Hz, with nothing lost at the end and no silence added to
        // reach the claimed length. The last sample is compared for the same reason.
        EXPECT_EQ (result.framesRead, 44100);
        EXPECT_EQ (buffer.getNumSamples(), 44100);
        EXPECT_NEAR (buffer.getSample (0, 44099), tone.getSample (0, 44099), 1.0e-4f);
        EXPECT_TRUE (result.describe().startsWith ("the file ends early")) << result.describe();
    }
}

// A file cut in half keeps its first half and says so; a whole file is never called cut.
TEST (ReadAudioFile, FileCutShortIsReadUpToTheCut)
{
    const auto tone = makeTone (2, 88200, 44100.0);
    for (const auto* format : { "wav", "aiff", "flac" })
    {
        SCOPED_TRACE (format);
        const auto whole = encodedBytes (format, tone, 44100.0);
        juce::AudioBuffer<float> buffer;
        // The whole file is read first, as a control: a reader that reported every file as
        // truncated would fail here.
        const auto complete = readBytes (juce::String ("whole.") + format, whole, buffer);
        EXPECT_EQ (complete.status, AudioReadStatus::ok);
        EXPECT_EQ (buffer.getNumSamples(), 88200);

        const juce::MemoryBlock half (whole.getData(), whole.getSize() / 2);
        const auto cut = readBytes (juce::String ("half.") + format, half, buffer);
        EXPECT_EQ (cut.status, AudioReadStatus::truncated);
        // The claim still comes from the header, which the cut leaves intact, so it names the full
        // length although only about half is read.
        EXPECT_EQ (cut.framesClaimed, 88200);
        // The uncompressed readers know the exact cut; FLAC loses at most one read step before it.
        EXPECT_GT (buffer.getNumSamples(), juce::String (format) == "flac" ? 88200 / 2 - 2 * 4096 : 88200 / 2 - 100);
        EXPECT_LE (buffer.getNumSamples(), 88200 / 2 + 10);
        // The buffer must be trimmed to the frames really read, not left at the size the header
        // suggested.
        EXPECT_EQ (static_cast<std::int64_t> (buffer.getNumSamples()), cut.framesRead);
    }

    // A FLAC header that promises a second and holds no frame at all.
    const auto flac = encodedBytes ("flac", tone, 44100.0);
    juce::AudioBuffer<float> buffer;
    // The stream marker, one block header and the STREAMINFO block take 4 + 4 + 34 = 42 bytes.
    // Sixty bytes therefore keep the promised length and format.
    const auto headerOnly = readBytes ("header.flac", juce::MemoryBlock (flac.getData(), 60), buffer);
    EXPECT_FALSE (headerOnly.status == AudioReadStatus::ok);
    // A partial read is usable only if it brought something: the half files above are worth
    // keeping, while this one has no frames to offer.
    EXPECT_FALSE (headerOnly.usable());
    EXPECT_EQ (headerOnly.framesRead, 0);
    EXPECT_EQ (buffer.getNumSamples(), 0);
}

// One NaN, an infinity or a sample of 1e30 must not reach the engine or the player.
TEST (ReadAudioFile, NonFiniteAndAbsurdSamplesAreMendedAndCounted)
{
    auto tone = makeTone (2, 4410, 44100.0);
    tone.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    tone.setSample (1, 200, std::numeric_limits<float>::infinity());
    tone.setSample (1, 300, -1.0e30f);
    tone.setSample (0, 400, 2.0f); // loud, but a real float sample: kept
    juce::AudioBuffer<float> buffer;
    // At 32 bits JUCE writes WAV samples as floats, so the planted values reach the file.
    // Sixteen-bit integers could not hold them.
    const auto result = readBytes ("nan.wav", encodedBytes ("wav", tone, 44100.0, 32), buffer);
    ASSERT_EQ (result.status, AudioReadStatus::ok);
    // NaN and infinity carry no usable level and become 0, while the huge finite sample keeps its
    // sign and is limited to kMaxSampleMagnitude. The 2.0 is not counted.
    EXPECT_EQ (result.numMendedSamples, 3);
    EXPECT_EQ (buffer.getSample (0, 100), 0.0f);
    EXPECT_EQ (buffer.getSample (1, 200), 0.0f);
    EXPECT_EQ (buffer.getSample (1, 300), -kMaxSampleMagnitude);
    EXPECT_EQ (buffer.getSample (0, 400), 2.0f);
    // The neighbour of a mended sample must come through unchanged.
    EXPECT_EQ (buffer.getSample (0, 101), tone.getSample (0, 101));
}

// Each way of not being a readable file has its own reason.
TEST (ReadAudioFile, SaysWhyAFileCannotBeRead)
{
    const auto wav = writeBytes ("locked.wav", encodedBytes ("wav", makeTone (1, 4410, 44100.0), 44100.0));
    // A folder whose name ends in .wav, so the extension alone cannot give it away.
    const auto folder = scratchFolder().getChildFile ("folder.wav");
    folder.createDirectory();
    const auto link = scratchFolder().getChildFile ("dangling.wav");
    // The path is cleared first so that the link can be created. JUCE calls createSymbolicLink on
    // the target, here gone.wav, which is never written, and passes the link as the argument.
    link.deleteFile();
    ASSERT_TRUE (scratchFolder().getChildFile ("gone.wav").createSymbolicLink (link, true));

    struct Case
    {
        juce::String path;
        AudioReadStatus status;
        const char* reason;
    };
    std::vector<Case> cases { { "", AudioReadStatus::missing, "no file name given" },
                              { folder.getFullPathName(), AudioReadStatus::missing, "is a folder" },
                              { link.getFullPathName(), AudioReadStatus::missing, "is a link to a file that does not exist" },
                              { scratchFolder().getChildFile ("nothing.wav").getFullPathName(), AudioReadStatus::missing,
                                "no such file" } };
#if ! defined(_WIN32)
    // root reads every file whatever its mode: the case holds only for other users.
    if (::geteuid() != 0)
    {
        ::chmod (wav.getFullPathName().toRawUTF8(), 0);
        // Only the start of the text is compared, so whatever follows the bracket may differ
        // between systems.
        cases.push_back ({ wav.getFullPathName(), AudioReadStatus::cannotOpen, "cannot be read (" });
    }
#endif
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> buffer;
        double rate = 0.0;
        const auto result = readAudioFileChecked (c.path, buffer, rate);
        EXPECT_EQ (result.status, c.status) << c.path;
        EXPECT_TRUE (result.describe().startsWith (c.reason)) << c.path << ": " << result.describe();
    }
}

// Decoding may need far more memory than the file's size: growth follows what really decodes.
TEST (ReadAudioFile, CompressedFilesGrowWithWhatTheyDecode)
{
    juce::AudioBuffer<float> buffer;
    const auto result = readBytes ("silence.flac", flacOfSilence (2, 48000, 40), buffer);
    ASSERT_EQ (result.status, AudioReadStatus::ok);
    // That is 2621440 frames; as floats in two channels they take 20971520 bytes.
    EXPECT_EQ (buffer.getNumSamples(), 40 * 65536);
    EXPECT_EQ (buffer.getNumChannels(), 2);
    EXPECT_EQ (buffer.getMagnitude (0, buffer.getNumSamples()), 0.0f);
}

// A file longer than the limit is refused from the length its header gives, before anything is
// decoded (the reader never gets to ask whether to go on): hours of audio would otherwise be
// decoded whole, for minutes and gigabytes, only to be refused at the end.
TEST (ReadAudioFile, TooLongIsRefusedFromTheHeaderBeforeDecoding)
{
    // A FLAC stream of 40 blocks whose STREAMINFO claims four hours of stereo at 48 kHz.
    auto fourHours = flacOfSilence (2, 48000, 40);
    const std::uint64_t claimed = 4ull * 3600 * 48000;
    auto* info = static_cast<std::uint8_t*> (fourHours.getData());
    info[21] = static_cast<std::uint8_t> ((info[21] & 0xf0) | ((claimed >> 32) & 0x0f));
    for (int i = 0; i < 4; ++i)
        info[22 + i] = static_cast<std::uint8_t> (claimed >> (24 - 8 * i));

    // An MP3 whose Info frame claims 2^28 frames (it holds 59).
    juce::MemoryBlock longMp3;
    ASSERT_TRUE (juce::File (juce::String (TONESCRIBE_FIXTURES_DIR) + "/audio/mono_44k.mp3").loadFileAsData (longMp3));
    const auto infoTag = std::string (static_cast<const char*> (longMp3.getData()), 64).find ("Info");
    ASSERT_NE (infoTag, std::string::npos);
    static_cast<std::uint8_t*> (longMp3.getData())[infoTag + 8] = 0x10;

    const auto twoSeconds = encodedBytes ("wav", makeTone (2, 88200, 44100.0), 44100.0);
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        std::int64_t maxSamples;
        AudioReadStatus status;
    };
    for (const auto& c : { Case { "four_hours.flac", fourHours, kMaxDecodedSamples, AudioReadStatus::tooLong },
                           Case { "long_info.mp3", longMp3, kMaxDecodedSamples, AudioReadStatus::tooLong },
                           Case { "two_seconds.wav", twoSeconds, 2 * 88200 - 1, AudioReadStatus::tooLong },
                           Case { "two_seconds_at_the_limit.wav", twoSeconds, 2 * 88200, AudioReadStatus::ok } })
    {
        int asked = 0;
        juce::AudioBuffer<float> buffer;
        double rate = 0.0;
        const auto result = readAudioFileChecked (writeBytes (c.name, c.bytes).getFullPathName(), buffer, rate, c.maxSamples,
                                                  [&asked] { return ++asked < 0; });
        EXPECT_EQ (result.status, c.status) << c.name << ": " << result.describe();
        if (c.status == AudioReadStatus::tooLong)
        {
            EXPECT_EQ (asked, 0) << c.name << ": decoding began";
            EXPECT_EQ (buffer.getNumSamples(), 0) << c.name;
        }
    }
}

// Read as mono at the model's rate chunk by chunk, alone or with every channel at the player's rate:
// the samples, the status and the mended count of reading the whole file, mixing and resampling,
// bit for bit, across the chunks' seams and rates.
TEST (ReadAudioFileAsMono, GivesTheSamplesOfTheWholeFileMixedAndResampled)
{
    auto music = makeTone (3, 100000, 48000.0);
    // Channel 1 gets a sine of its own, so that swapped, skipped or doubled channels change the
    // mix.
    for (int i = 0; i < music.getNumSamples(); ++i)
        music.setSample (1, i, 0.3f * static_cast<float> (std::sin (0.0031 * i)));
    // Values that a shortcut might treat differently from the whole-file path. The one on channel
    // 2 is used only by the three-channel case, which is stored in 32 bits. The negative zero
    // equals 0 under ==, but its bits differ, and the comparisons below look at bits.
    music.setSample (0, 40000, std::numeric_limits<float>::quiet_NaN());
    music.setSample (2, 70000, -1.0e30f);
    music.setSample (1, 5, -0.0f);

    struct Case
    {
        const char* format;
        double rate;
        int channels;
        int bits;
        bool cut;
    };
    // The cases include a file already at the mono target of 22050 Hz and two at the player's
    // 48000 Hz, so equal rates are covered as well as conversion up and down.
    const Case cases[] = {
        { "wav", 44100.0, 2, 16, false },  { "wav", 48000.0, 3, 32, false }, { "wav", 22050.0, 1, 16, false },
        { "wav", 8000.0, 2, 16, false },   { "wav", 96000.0, 1, 24, true },  { "aiff", 44100.0, 2, 16, true },
        { "flac", 44100.0, 2, 16, false }, { "flac", 48000.0, 1, 16, true }, { "ogg", 44100.0, 2, 16, false }
    };
    for (const auto& c : cases)
    {
        const auto name = juce::String (c.format) + " " + juce::String (c.rate) + " Hz " + juce::String (c.channels) + " ch" +
                          (c.cut ? " cut" : "");
        SCOPED_TRACE (name);
        // Takes the first c.channels channels of the music. The rate is only a label here: the
        // same 100000 samples are stored whatever it says.
        juce::AudioBuffer<float> audio (c.channels, music.getNumSamples());
        for (int channel = 0; channel < c.channels; ++channel)
            audio.copyFrom (channel, 0, music, channel, 0, music.getNumSamples());
        auto bytes = encodedBytes (c.format, audio, c.rate, c.bits);
        // Keeping two thirds of the bytes leaves the header whole and ends the audio early, so
        // both paths have to stop at the same frame.
        if (c.cut)
            bytes.setSize (bytes.getSize() * 2 / 3);
        const auto file = writeBytes ("mono." + juce::String (c.format), bytes);

        juce::AudioBuffer<float> whole, expected;
        double wholeRate = 0.0;
        // The reference: read everything, mix, then resample in one pass. A cut file is still
        // usable, so its reference is built from the part that could be read.
        const auto read = readAudioFileChecked (file.getFullPathName(), whole, wholeRate);
        ASSERT_TRUE (read.usable());
        resampleBuffer (mixToMono (whole), expected, wholeRate, 22050.0);

        juce::AudioBuffer<float> mono;
        double rate = 0.0;
        const auto streamed = readAudioFileAsMono (file.getFullPathName(), 22050.0, mono, rate);
        // Compared with the reference's status rather than with ok, because the cut files are
        // expected to report truncation.
        EXPECT_EQ (streamed.status, read.status);
        EXPECT_EQ (streamed.framesRead, read.framesRead);
        EXPECT_EQ (streamed.numMendedSamples, read.numMendedSamples);
        // The rate returned is the file's own, not the 22050 Hz the samples were converted to.
        EXPECT_EQ (rate, wholeRate);
        ASSERT_EQ (mono.getNumChannels(), 1);
        ASSERT_EQ (mono.getNumSamples(), expected.getNumSamples());
        // memcmp leaves no tolerance: a rounding difference at a single chunk seam fails the test.
        // The lengths are asserted first, so the comparison stays within both buffers.
        EXPECT_EQ (std::memcmp (mono.getReadPointer (0), expected.getReadPointer (0),
                                sizeof (float) * static_cast<std::size_t> (expected.getNumSamples())),
                   0);

        // With every channel at the player's rate as well (at the file's own rate: copied).
        juce::AudioBuffer<float> played, expectedPlayed, mono2;
        resampleBuffer (whole, expectedPlayed, wholeRate, 48000.0);
        // One pass over the file fills both buffers. The mono result must be the same as when it
        // was requested alone.
        const auto both = readAudioFileAtTwoRates (file.getFullPathName(), 22050.0, mono2, 48000.0, &played, rate);
        EXPECT_EQ (both.numMendedSamples, read.numMendedSamples);
        ASSERT_EQ (mono2.getNumSamples(), expected.getNumSamples());
        EXPECT_EQ (std::memcmp (mono2.getReadPointer (0), expected.getReadPointer (0),
                                sizeof (float) * static_cast<std::size_t> (expected.getNumSamples())),
                   0);
        ASSERT_EQ (played.getNumChannels(), expectedPlayed.getNumChannels());
        ASSERT_EQ (played.getNumSamples(), expectedPlayed.getNumSamples());
        for (int channel = 0; channel < played.getNumChannels(); ++channel)
            EXPECT_EQ (std::memcmp (played.getReadPointer (channel), expectedPlayed.getReadPointer (channel),
                                    sizeof (float) * static_cast<std::size_t> (played.getNumSamples())),
                       0);
    }

    // Lengths at which the blocks' resampling ends a sample short of one pass (or one over).
    for (const int length : { 48870, 48871, 12345, 32769 })
    {
        SCOPED_TRACE (length);
        const auto file = writeBytes ("length.wav", encodedBytes ("wav", makeTone (2, length, 44100.0), 44100.0));
        juce::AudioBuffer<float> whole, expectedPlayed, expectedMono, played, mono;
        double wholeRate = 0.0, rate = 0.0;
        ASSERT_TRUE (readAudioFileChecked (file.getFullPathName(), whole, wholeRate).usable());
        resampleBuffer (whole, expectedPlayed, wholeRate, 48000.0);
        resampleBuffer (mixToMono (whole), expectedMono, wholeRate, 22050.0);
        ASSERT_TRUE (readAudioFileAtTwoRates (file.getFullPathName(), 22050.0, mono, 48000.0, &played, rate).usable());
        ASSERT_EQ (played.getNumSamples(), expectedPlayed.getNumSamples());
        ASSERT_EQ (mono.getNumSamples(), expectedMono.getNumSamples());
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_EQ (std::memcmp (played.getReadPointer (channel), expectedPlayed.getReadPointer (channel),
                                    sizeof (float) * static_cast<std::size_t> (played.getNumSamples())),
                       0);
        EXPECT_EQ (std::memcmp (mono.getReadPointer (0), expectedMono.getReadPointer (0),
                                sizeof (float) * static_cast<std::size_t> (mono.getNumSamples())),
                   0);
    }

    // MP3 files, decoded frame by frame into the same sinks.
    for (const auto* name : { "mono_44k.mp3", "stereo_48k_id3.mp3" })
    {
        SCOPED_TRACE (name);
        const auto path = juce::String (TONESCRIBE_FIXTURES_DIR) + "/audio/" + name;
        juce::AudioBuffer<float> whole, expected, mono;
        double wholeRate = 0.0, rate = 0.0;
        ASSERT_TRUE (readAudioFileChecked (path, whole, wholeRate).usable());
        resampleBuffer (mixToMono (whole), expected, wholeRate, 22050.0);
        // Here ok is demanded outright, since these fixtures are complete files.
        ASSERT_EQ (readAudioFileAsMono (path, 22050.0, mono, rate).status, AudioReadStatus::ok);
        ASSERT_EQ (mono.getNumSamples(), expected.getNumSamples());
        EXPECT_EQ (std::memcmp (mono.getReadPointer (0), expected.getReadPointer (0),
                                sizeof (float) * static_cast<std::size_t> (expected.getNumSamples())),
                   0);
    }

    juce::AudioBuffer<float> mono;
    double rate = 0.0;
    // Bytes that are no audio must give the same reason through the streaming reader, and leave no
    // samples behind.
    EXPECT_EQ (readAudioFileAsMono (writeBytes ("text.wav", randomBytes (3000, 5)).getFullPathName(), 22050.0, mono, rate).status,
               AudioReadStatus::notAudio);
    EXPECT_EQ (mono.getNumSamples(), 0);
}

TEST (MixToMono, AveragesEveryChannel)
{
    juce::AudioBuffer<float> eight (8, 4);
    // A new AudioBuffer does not clear its samples, so the channels not set below would otherwise
    // add arbitrary values to the mix.
    eight.clear();
    eight.setSample (7, 1, 0.8f);
    eight.setSample (1, 2, 0.4f);
    eight.setSample (0, 2, -0.4f);
    const auto mono = mixToMono (eight);
    ASSERT_EQ (mono.getNumChannels(), 1);
    // One channel at 0.8 among eight gives 0.8 / 8 = 0.1. A mix of only the first two would give
    // 0. At sample 2 the values 0.4 and -0.4 cancel.
    EXPECT_FLOAT_EQ (mono.getSample (0, 1), 0.1f);
    EXPECT_FLOAT_EQ (mono.getSample (0, 2), 0.0f);
}

// The plug-in's loader: every channel reaches the transcription, and a failed or partial load is named.
class LoadedFileTest : public ::testing::Test
{
protected:
    static juce::File fileWith (const juce::String& name, const juce::AudioBuffer<float>& audio, double rate)
    {
        const auto file = scratchFolder().getChildFile (name);
        // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
        // cannot be used in a function that returns one.
        EXPECT_TRUE (writeAudioFile (file, "wav", audio, rate));
        return file;
    }
};

TEST_F (LoadedFileTest, MusicOnTheLastChannelIsTranscribed)
{
    auto stereo = makeTone (2, 44100 * 2, 44100.0);
    // Silences the left channel, so a loader that kept only channel 0 would pass silence on.
    stereo.clear (0, 0, stereo.getNumSamples());
    ProcessorHarness host;
    ASSERT_TRUE (host.store().loadAudioFile (fileWith ("right.wav", stereo, 44100.0).getFullPathName()));
    const auto& model = host.store().getDownsampledBuffer();
    // Channel 0, what the engine reads, holds half the right channel.
    EXPECT_NEAR (model.getMagnitude (0, 4410, 22050), 0.25f, 0.02f);
    // The notes may be read only once transcription has finished. ASSERT ends the test here if it
    // does not.
    ASSERT_TRUE (host.waitUntilTranscribed());
    EXPECT_FALSE (host.processor->getFinalNotes().empty());
}

TEST_F (LoadedFileTest, FailuresAndPartialLoadsAreNamed)
{
    // Three seconds, so that the half still lasts about 1.5 s and does not also count as too
    // short.
    const auto whole = encodedBytes ("wav", makeTone (1, 44100 * 3, 44100.0), 44100.0);
    const auto half = writeBytes ("half_load.wav", juce::MemoryBlock (whole.getData(), whole.getSize() / 2));
    const auto folder = scratchFolder().getChildFile ("a_folder.wav");
    folder.createDirectory();
    auto manyChannels = whole;
    putLittleEndian16 (manyChannels, findChunk (whole, "fmt ") + 10, 0xFFFF);
    const auto damaged = writeBytes ("damaged_load.wav", manyChannels);

    struct Case
    {
        juce::File file;
        bool loaded;
        const char* title;
        const char* text;
    };
    // A load can succeed and still produce a message: the half file and the brief one (30000 /
    // 44100, about 0.68 s) are loaded, the other two are not.
    for (const auto& c : { Case { half, true, "The audio file is incomplete.", "The file ends early; only its first 50 %" },
                           Case { folder, false, "Could not load the audio file.", "a_folder.wav: is a folder" },
                           Case { damaged, false, "Could not load the audio file.", "damaged_load.wav: damaged header" },
                           Case { fileWith ("brief.wav", makeTone (1, 30000, 44100.0), 44100.0), true,
                                  "The audio file is too short.", "It holds less than one second" } })
    {
        SCOPED_TRACE (c.file.getFileName());
        // A new host for each case, so that the messages counted below belong to this load alone.
        ProcessorHarness host;
        EXPECT_EQ (host.store().loadAudioFile (c.file.getFullPathName()), c.loaded);
        // Exactly one message: an outcome must be neither silent nor reported twice. The assertion
        // also guards the indexing that follows.
        ASSERT_EQ (host.messages.size(), 1u);
        EXPECT_EQ (host.messages[0].first, c.title);
        EXPECT_TRUE (host.messages[0].second.startsWith (c.text)) << host.messages[0].second;
        host.waitUntilTranscribed();
    }
}

/** A path of any bytes, held as JUCE holds a name it was given (a drop, a folder listing): as the bytes. */
juce::String pathOfBytes (const std::string& bytes)
{
    return juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size()));
}

TEST (BaseNameOfPath, StripsFolderAndExtensionOfAnyBytes)
{
    struct Case
    {
        std::string path;
        const char* name; // UTF-8
    };
    for (const auto& c :
         { Case { "/music/take.flac", "take" }, Case { "/music/take", "take" }, Case { "/music.d/take", "take" },
           Case { "/music/.hidden", ".hidden" }, Case { "/music/a.b.wav", "a.b" }, Case { "take.wav", "take" },
           Case { "/m\xc3\xbasica/canci\xc3\xb3n.wav", "canci\xc3\xb3n" },
           // Latin-1 names from older systems: each byte that is not UTF-8 is read as Windows-1252.
           Case { "/music/canci\363n.wav", "canci\xc3\xb3n" }, Case { "/music/caf\351.wav", "caf\xc3\xa9" },
           Case { "/music/x\360.wav", "x\xc3\xb0" }, Case { "/music/x\360", "x\xc3\xb0" },
           Case { "/music/\x80\x81.wav", "\xe2\x82\xac_" }, Case { "/m\372sica/take.wav", "take" },
           // Cut short, overlong or beyond U+10FFFF: not UTF-8 either.
           Case { "/music/\xe2\x82.wav", "\xc3\xa2\xe2\x80\x9a" }, Case { "/music/\xc0\xae.wav", "\xc3\x80\xc2\xae" },
           Case { "/music/\xf4\x90\x80\x80.wav", "\xc3\xb4_\xe2\x82\xac\xe2\x82\xac" } })
    {
        const auto name = baseNameOfPath (pathOfBytes (c.path));
        EXPECT_EQ (name, juce::String::fromUTF8 (c.name)) << c.path;
        EXPECT_TRUE (isValidUtf8 (name.toStdString())) << c.path;
        EXPECT_EQ ((name + "_TSTranscription.mid").getNumBytesAsUTF8(), std::strlen (c.name) + 20) << c.path;
    }
}

TEST (BaseNameOfPath, AnMp3OfANameThatIsNotUtf8IsReadAsMp3)
{
    juce::MemoryBlock mp3Bytes;
    ASSERT_TRUE (juce::File (juce::String (TONESCRIBE_FIXTURES_DIR) + "/audio/mono_44k.mp3").loadFileAsData (mp3Bytes));
    for (const std::string name : { "canci\363n.mp3", "x\360.mp3" })
    {
        const juce::File file (pathOfBytes (scratchFolder().getFullPathName().toStdString() + "/" + name));
        ASSERT_TRUE (file.replaceWithData (mp3Bytes.getData(), mp3Bytes.getSize()));
        juce::AudioBuffer<float> buffer;
        double rate = 0.0;
        EXPECT_EQ (readAudioFileChecked (file.getFullPathName(), buffer, rate).status, AudioReadStatus::ok) << name;
        EXPECT_EQ (rate, 44100.0) << name;
        file.deleteFile();
    }
}
