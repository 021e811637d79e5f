// Recordings made from awkward input: samples that are not finite, a duration counted to the
// last block, and files that a crashed instance left behind.
#include "plugin/Downsampler.h"
#include "plugin/RecordingFileLock.h"
#include "support/AudioFixtures.h"
#include "support/ProcessorHarness.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#if defined(__linux__)
#include <sys/mount.h>
#endif

using namespace tonescribe;
using namespace tonescribe::testing;

namespace
{
juce::File recordingFolder()
{
    useTemporaryHome();
    return SourceAudioStore::getRecordingFolder();
}

bool allFinite (const float* samples, int count)
{
    for (int i = 0; i < count; ++i)
        if (! std::isfinite (samples[i]))
            return false;
    return true;
}
} // namespace

// Ten NaN samples at 1.36 s used to poison the filter state for the rest of the stream.
TEST (RecordingInput, NonFiniteInputLeavesTheDownsampledStreamIntact)
{
    const double rate = 44100.0;
    const int length = static_cast<int> (rate * 2.0);
    const auto clean = makeTone (1, length, rate);
    auto damaged = clean;
    const int at = static_cast<int> (1.36 * rate);
    for (int i = 0; i < 10; ++i)
        damaged.setSample (0, at + i,
                           i % 3 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                      : (i % 3 == 1 ? std::numeric_limits<float>::infinity() : 1.0e30f));

    const int block = 512;
    const auto run = [&] (const juce::AudioBuffer<float>& input)
    {
        Downsampler downsampler;
        downsampler.prepare (rate, block, kModelSampleRate);
        std::vector<float> out;
        std::vector<float> chunk (static_cast<size_t> (downsampler.maxOutputSamples (block)));
        for (int start = 0; start < length; start += block)
        {
            const int n = std::min (block, length - start);
            const int made = downsampler.process (input.getReadPointer (0, start), chunk.data(), n);
            out.insert (out.end(), chunk.begin(), chunk.begin() + made);
        }
        return out;
    };
    const auto expected = run (clean);
    const auto got = run (damaged);
    ASSERT_EQ (got.size(), expected.size());
    EXPECT_TRUE (allFinite (got.data(), static_cast<int> (got.size())));
    // 0.1 s after the damage the filters have forgotten it.
    const auto settled = static_cast<size_t> ((1.36 + 0.1) * kModelSampleRate);
    for (size_t i = settled; i < got.size(); i += 97)
        EXPECT_NEAR (got[i], expected[i], 1.0e-4f) << i;
}

// The duration of a recording counts its last block: 3 s at a block of 4096 read 2.972 s.
TEST (RecordingInput, DurationCountsTheLastBlock)
{
    recordingFolder().deleteRecursively();
    ProcessorHarness host (44100.0, 4096);
    host.store().startRecording();
    ASSERT_TRUE (host.store().isRecording());
    host.process (makeTone (2, 44100 * 3, 44100.0));
    const auto counted = static_cast<double> (host.store().getNumDownsampledSamples()) / kModelSampleRate;
    EXPECT_DOUBLE_EQ (host.store().getDurationSeconds(), counted);
    EXPECT_GT (host.store().getDurationSeconds(), 2.99);
    host.stopRecordingAndWait();
    host.waitUntilTranscribed();
}

TEST (RecordingFileLock, PairKeysFollowOurNamingOnly)
{
    const auto folder = recordingFolder();
    struct Case
    {
        const char* name;
        const char* key;
    };
    for (const auto& c :
         { Case { "recorded_audio.wav", "recorded_audio" }, Case { "recorded_audio_downsampled.wav", "recorded_audio" },
           Case { "recorded_audio_12.wav", "recorded_audio_12" },
           Case { "recorded_audio_downsampled_12.wav", "recorded_audio_12" }, Case { "recorded_audio_x.wav", "" },
           Case { "recorded_audio_downsampledx.wav", "" }, Case { "recorded_audio.WAV", "" },
           Case { "recorded_audio_1.wav.bak", "" }, Case { "my_recorded_audio.wav", "" } })
        EXPECT_EQ (RecordingFileLock::pairKeyOf (folder.getChildFile (c.name)), juce::String (c.key)) << c.name;
}

// Files of our pattern that nobody holds are deleted when a recording starts; files another
// instance holds, and every other file, stay.
TEST (RecordingFileLock, StaleRecordingsAreDeletedAndHeldOnesKept)
{
    auto folder = recordingFolder();
    folder.deleteRecursively();
    folder.createDirectory();

    ProcessorHarness holder;
    holder.store().startRecording();
    ASSERT_TRUE (holder.store().isRecording());
    const auto held = holder.store().getRecordedFiles();
    ASSERT_EQ (held.size(), 2);

    const char* stale[] = { "recorded_audio_1.wav", "recorded_audio_downsampled_1.wav", "recorded_audio_7.wav" };
    const char* foreign[] = { "recorded_audio_x.wav", "notes.wav", "recorded_audio_2.txt" };
    for (const auto* name : stale)
        ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("left by a crash"));
    for (const auto* name : foreign)
        ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("not ours"));

    {
        ProcessorHarness next;
        next.store().startRecording();
        ASSERT_TRUE (next.store().isRecording());
        // Gone, or made anew by this recording.
        for (const auto* name : stale)
            EXPECT_NE (folder.getChildFile (name).loadFileAsString(), "left by a crash") << name;
        EXPECT_FALSE (folder.getChildFile ("recorded_audio_7.wav").exists());
        for (const auto* name : foreign)
            EXPECT_TRUE (folder.getChildFile (name).exists()) << name;
        for (const auto& file : held)
            EXPECT_TRUE (file.existsAsFile()) << file.getFileName();
        // The freed name is taken again.
        EXPECT_EQ (next.store().getSourceFile().getFileName(), "recorded_audio_1.wav");
        next.processor->resetToEmpty();
    }
    holder.processor->resetToEmpty();
    for (const auto& file : held)
        EXPECT_FALSE (file.exists()) << file.getFileName();
}

// A lock that cannot be made is not a lock: with the pair's lock file impossible to create (an
// unwritable place; here a folder is in its way), nobody can say whether the pair is live, so its
// files stay and the pair is not taken.
TEST (RecordingFileLock, ALockThatCannotBeMadeIsNeverHeld)
{
    auto folder = recordingFolder();
    folder.deleteRecursively();
    folder.createDirectory();
    ASSERT_TRUE (folder.getChildFile (".recorded_audio_1.lock").createDirectory());
    const auto live = folder.getChildFile ("recorded_audio_1.wav");
    ASSERT_TRUE (live.replaceWithText ("another process's take"));

    const RecordingFileLock lock (live);
    EXPECT_FALSE (lock.isHeld());
    EXPECT_EQ (lock.getOutcome(), RecordingFileLock::Outcome::unavailable);
    EXPECT_EQ (RecordingFileLock::deleteStaleRecordings (folder), 0);
    EXPECT_TRUE (live.existsAsFile());
    folder.deleteRecursively();
}

#if defined(__unix__)
// Another process holds a live pair: this one neither deletes its files nor takes its names, and
// once that process has ended (as by a crash) its files are stale and go.
TEST (RecordingFileLock, AnotherProcessesLivePairIsLeftAlone)
{
    auto folder = recordingFolder();
    folder.deleteRecursively();
    folder.createDirectory();
    const auto source = folder.getChildFile ("recorded_audio.wav");
    const auto downsampled = folder.getChildFile ("recorded_audio_downsampled.wav");
    ASSERT_TRUE (source.replaceWithText ("live"));
    ASSERT_TRUE (downsampled.replaceWithText ("live"));

    int locked[2], release[2];
    ASSERT_EQ (::pipe (locked), 0);
    ASSERT_EQ (::pipe (release), 0);
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        // The other process: takes the pair's lock, says so, and holds it until told to end.
        const RecordingFileLock lock (source);
        const char held = lock.isHeld() ? 'y' : 'n';
        [[maybe_unused]] const auto written = ::write (locked[1], &held, 1);
        char any = 0;
        [[maybe_unused]] const auto read = ::read (release[0], &any, 1);
        ::_exit (0);
    }
    char held = 0;
    ASSERT_EQ (::read (locked[0], &held, 1), 1);
    ASSERT_EQ (held, 'y');

    EXPECT_EQ (RecordingFileLock (source).getOutcome(), RecordingFileLock::Outcome::inUse);
    EXPECT_EQ (RecordingFileLock::deleteStaleRecordings (folder), 0);
    {
        ProcessorHarness host;
        host.store().startRecording();
        ASSERT_TRUE (host.store().isRecording());
        EXPECT_EQ (host.store().getSourceFile().getFileName(), "recorded_audio_1.wav");
        host.processor->resetToEmpty();
    }
    EXPECT_EQ (source.loadFileAsString(), "live");
    EXPECT_EQ (downsampled.loadFileAsString(), "live");

    const char end = 'x';
    ASSERT_EQ (::write (release[1], &end, 1), 1);
    int status = 0;
    ::waitpid (child, &status, 0);
    for (int descriptor : { locked[0], locked[1], release[0], release[1] })
        ::close (descriptor);
    EXPECT_EQ (RecordingFileLock::deleteStaleRecordings (folder), 2);
    EXPECT_FALSE (source.exists());
    folder.deleteRecursively();
}
#endif

// A host that sends a block larger than it prepared (several formats allow it): nothing is
// overrun, the output stays clean, and a recording keeps going.
TEST (RecordingInput, BlocksLargerThanPreparedAreSafe)
{
    recordingFolder().deleteRecursively();
    ProcessorHarness host (44100.0, 128);
    host.processor->getParameters()[0]->setValueNotifyingHost (0.0f); // mute off: the input passes
    const auto runLargeBlocks = [&]
    {
        juce::MidiBuffer midi;
        for (int n = 0; n < 20; ++n)
        {
            auto block = makeTone (2, 1024, 44100.0);
            host.processor->processBlock (block, midi);
            for (int channel = 0; channel < 2; ++channel)
                EXPECT_TRUE (allFinite (block.getReadPointer (channel), block.getNumSamples()));
        }
    };
    host.store().startRecording();
    ASSERT_TRUE (host.store().isRecording());
    runLargeBlocks();
    host.process (makeTone (2, 44100, 44100.0));
    host.stopRecordingAndWait();
    ASSERT_TRUE (host.waitUntilTranscribed());
    host.processor->getPlayer().setPlaying (true);
    runLargeBlocks();
}

namespace
{
/** A small tmpfs mounted over the recording folder for as long as it lives (Linux, as root). */
class SmallDisk
{
public:
    explicit SmallDisk (const char* size) : folder (recordingFolder())
    {
        folder.deleteRecursively();
        folder.createDirectory();
#if defined(__linux__)
        mounted =
            ::mount ("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", 0, (juce::String ("size=") + size).toRawUTF8()) == 0;
#endif
    }
    ~SmallDisk()
    {
#if defined(__linux__)
        if (mounted)
            ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
#endif
        folder.deleteRecursively();
    }
    bool mounted = false;

private:
    juce::File folder;
};
} // namespace

// A recording on a filling disk: with no room for a second of audio it is refused at once; a disk
// that fills up while recording ends the take, and what was written is kept and transcribed.
TEST (RecordingInput, FullDiskRefusesOrEndsTheRecordingWithAWord)
{
    struct Case
    {
        const char* size;
        bool starts;
        const char* title;
    };
    for (const auto& c :
         { Case { "128k", false, "Not enough disk space to record." }, Case { "512k", true, "The disk is full." } })
    {
        SCOPED_TRACE (c.size);
        SmallDisk disk (c.size);
        if (! disk.mounted)
            GTEST_SKIP() << "cannot mount a tmpfs here (needs Linux and root)";

        ProcessorHarness host;
        host.store().startRecording();
        EXPECT_EQ (host.store().isRecording(), c.starts);
        if (c.starts)
        {
            // 20 s would need 4.4 MB; the disk takes about 2.3 s.
            const auto quarter = makeTone (2, 44100 / 4, 44100.0);
            for (int i = 0; i < 80 && host.store().isRecording(); ++i)
            {
                host.process (quarter);
                host.dispatchMessages();
            }
            EXPECT_FALSE (host.store().isRecording());
            host.waitForReadBack();
            ASSERT_TRUE (host.waitUntilTranscribed());
            EXPECT_GT (host.store().getDurationSeconds(), 1.5);
            EXPECT_LT (host.store().getDurationSeconds(), 3.0);
            EXPECT_EQ (host.store().getNumDownsampledSamples(),
                       static_cast<std::uint64_t> (host.store().getDownsampledBuffer().getNumSamples()));
            // The two files filled the disk at different moments; both are cut to the shorter.
            EXPECT_NEAR (host.store().getSourceBuffer().getNumSamples() / 44100.0, host.store().getDurationSeconds(), 0.001);
        }
        else
        {
            EXPECT_EQ (host.state(), ProcessorState::Empty);
            EXPECT_TRUE (host.store().getRecordedFiles().isEmpty());
        }
        ASSERT_EQ (host.messages.size(), 1u);
        EXPECT_EQ (host.messages[0].first, c.title);
        if (c.starts)
            EXPECT_TRUE (host.messages[0].second.endsWith ("recorded until then are kept and transcribed."))
                << host.messages[0].second;
        host.processor->resetToEmpty();
    }
}
