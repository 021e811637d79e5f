#include "plugin/AudioFileIO.h"
#include "plugin/FrameSinks.h"
#include "plugin/HeldAudio.h"
#include "plugin/ParkedResults.h"
#include "support/AudioFixtures.h"
#include "support/SmallFileSystem.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tonescribe;
using namespace tonescribe::testing;

namespace
{
juce::Array<juce::File> filesIn (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, false, "*");
}
} // namespace

// Written in uneven chunks, mapped back the same; the files go as soon as they are mapped (where
// the system allows) and at the latest with the audio. A folder that cannot be made, or a disk
// short of room, leaves the audio in memory.
TEST (HeldAudio, HoldsWhatWasWrittenAndLeavesNoFiles)
{
    const auto folder = makeUniqueTemporaryFolder ("tonescribe-held").getChildFile ("held");
    const auto tone = makeTone (2, 100003, 48000.0);
    {
        HeldAudioWriter writer (folder);
        ASSERT_TRUE (writer.open (2, 0));
        for (int start = 0; start < tone.getNumSamples(); start += 7777)
            ASSERT_TRUE (writer.append (tone, start, juce::jmin (7777, tone.getNumSamples() - start)));
        auto held = writer.finish();
        ASSERT_TRUE (isHeldInFiles (held));
        EXPECT_TRUE (sameSamples (*held, tone));
#if JUCE_LINUX
        EXPECT_TRUE (filesIn (folder).isEmpty());
#endif
        held.reset();
        EXPECT_TRUE (filesIn (folder).isEmpty());
    }
    {
        // Abandoned, or never finished: nothing stays behind.
        HeldAudioWriter writer (folder);
        ASSERT_TRUE (writer.open (1, 0));
        ASSERT_TRUE (writer.append (tone, 0, 1000));
        EXPECT_FALSE (filesIn (folder).isEmpty());
    }
    EXPECT_TRUE (filesIn (folder).isEmpty());
    {
        // A disk without the room to leave free is not written at all.
        HeldAudioWriter writer (folder, std::int64_t { 1 } << 60);
        EXPECT_FALSE (writer.open (2, 1000));
        EXPECT_TRUE (writer.hasFailed());
        EXPECT_TRUE (filesIn (folder).isEmpty());
    }

    auto copy = tone;
    auto held = holdAudio (std::move (copy), folder);
    EXPECT_TRUE (isHeldInFiles (held));
    EXPECT_TRUE (sameSamples (*held, tone));

    const auto blocker = folder.getSiblingFile ("a file");
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));
    auto again = tone;
    const auto inMemory = holdAudio (std::move (again), blocker.getChildFile ("held"));
    EXPECT_FALSE (isHeldInFiles (inMemory));
    EXPECT_TRUE (sameSamples (*inMemory, tone));
    EXPECT_EQ (holdCopy (tone, blocker.getChildFile ("held")), nullptr);
}

// Releasing read pages of held audio drops nothing (they come back from the file), and it leaves
// audio in memory alone: the hint must never reach memory that has no file behind it.
TEST (HeldAudio, ReleasedFramesReadTheSame)
{
    const auto folder = makeUniqueTemporaryFolder ("tonescribe-held");
    const auto tone = makeTone (2, 300000, 48000.0);
    for (const bool inFiles : { true, false })
    {
        SCOPED_TRACE (inFiles);
        auto copy = tone;
        auto audio = inFiles ? holdAudio (std::move (copy), folder)
                             : std::make_shared<const juce::AudioBuffer<float>> (std::move (copy));
        ASSERT_EQ (isHeldInFiles (audio), inFiles);
        ASSERT_TRUE (sameSamples (*audio, tone));
        releaseReadFrames (audio, 1234, 200000);
        releaseReadFrames (audio, 0, audio->getNumSamples());
        EXPECT_TRUE (sameSamples (*audio, tone));
    }
}

// Read into files chunk by chunk (resampled, or copied at the file's own rate), the channels are
// those read into memory, bit for bit, at lengths where the blocks end short or over, and for a
// file cut short. A copy at a new rate made into files is resampleBuffer()'s.
TEST (HeldAudio, FilesGetTheSamplesMemoryWould)
{
    const auto folder = makeUniqueTemporaryFolder ("tonescribe-held");
    struct Case
    {
        int length;
        double fileRate, playRate;
        bool cut;
    };
    for (const auto& c : { Case { 48870, 44100.0, 48000.0, false }, Case { 200001, 44100.0, 48000.0, true },
                           Case { 131073, 48000.0, 48000.0, false }, Case { 90000, 48000.0, 0.0, true } })
    {
        SCOPED_TRACE (juce::String (c.length) + " " + juce::String (c.fileRate) + " to " + juce::String (c.playRate));
        const auto file = folder.getChildFile ("input.wav");
        ASSERT_TRUE (writeAudioFile (file, "wav", makeTone (2, c.length, c.fileRate), c.fileRate));
        if (c.cut)
        {
            juce::MemoryBlock bytes;
            ASSERT_TRUE (file.loadFileAsData (bytes));
            bytes.setSize (bytes.getSize() * 2 / 3);
            ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        }
        juce::AudioBuffer<float> mono, played, heldMono, notPlayed;
        double rate = 0.0, heldRate = 0.0;
        const auto read = readAudioFileAtTwoRates (file.getFullPathName(), 22050.0, mono, c.playRate, &played, rate);
        ASSERT_TRUE (read.usable());
        HeldAudioWriter writer (folder.getChildFile ("held"));
        const auto heldRead = readAudioFileAtTwoRates (file.getFullPathName(), 22050.0, heldMono, c.playRate, &notPlayed,
                                                       heldRate, kMaxDecodedSamples, nullptr, &writer);
        EXPECT_EQ (heldRead.status, read.status);
        EXPECT_EQ (heldRate, rate);
        EXPECT_EQ (notPlayed.getNumSamples(), 0);
        ASSERT_TRUE (writer.isWriting());
        const auto held = writer.finish();
        ASSERT_TRUE (isHeldInFiles (held));
        EXPECT_TRUE (sameSamples (*held, played));
        EXPECT_TRUE (sameSamples (heldMono, mono));

        // Without the mean at another rate (a recorded take's read): the same channels, no mono.
        HeldAudioWriter alone (folder.getChildFile ("held"));
        juce::AudioBuffer<float> noMono;
        EXPECT_EQ (readAudioFileAtTwoRates (file.getFullPathName(), 0.0, noMono, c.playRate, &notPlayed, heldRate,
                                            kMaxDecodedSamples, nullptr, &alone)
                       .status,
                   read.status);
        EXPECT_EQ (noMono.getNumSamples(), 0);
        const auto channelsOnly = heldOrInMemory (&alone, std::move (notPlayed));
        ASSERT_TRUE (isHeldInFiles (channelsOnly));
        EXPECT_TRUE (sameSamples (*channelsOnly, played));

        if (c.playRate > 0.0)
        {
            juce::AudioBuffer<float> expected;
            resampleBuffer (*held, expected, c.playRate, 44100.0);
            const auto fromFiles = resampleIntoFiles (held, c.playRate, 44100.0, folder.getChildFile ("held"));
            ASSERT_TRUE (isHeldInFiles (fromFiles));
            EXPECT_TRUE (sameSamples (*fromFiles, expected));
            EXPECT_EQ (resampleIntoFiles (held, c.playRate, 44100.0, folder.getChildFile ("held"), [] { return true; }), nullptr);
        }
    }
}

// When the disk fills up while the channels go to files, what they hold comes back into memory
// and the read goes on there: nothing is lost, and no file stays.
TEST (HeldAudio, AFullDiskFallsBackToMemory)
{
    SmallFileSystem disk (512);
    if (! disk.available())
        GTEST_SKIP() << "needs a small file system of its own (root on Linux)";
    const auto folder = makeUniqueTemporaryFolder ("tonescribe-held");
    const auto file = folder.getChildFile ("input.wav");
    // 2 channels x 240000 frames x 4 bytes: almost 2 MB, four times what the disk holds.
    ASSERT_TRUE (writeAudioFile (file, "wav", makeTone (2, 240000, 48000.0), 48000.0));
    for (const double playRate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (playRate);
        juce::AudioBuffer<float> mono, played, heldMono, fallback;
        double rate = 0.0;
        ASSERT_TRUE (readAudioFileAtTwoRates (file.getFullPathName(), 22050.0, mono, playRate, &played, rate).usable());
        // No room kept free: the disk fills up while the channels are written.
        HeldAudioWriter writer (disk.root().getChildFile ("held"), 0);
        ASSERT_TRUE (readAudioFileAtTwoRates (file.getFullPathName(), 22050.0, heldMono, playRate, &fallback, rate,
                                              kMaxDecodedSamples, nullptr, &writer)
                         .usable());
        EXPECT_TRUE (writer.hasFailed());
        EXPECT_EQ (writer.finish(), nullptr);
        EXPECT_TRUE (sameSamples (fallback, played));
        EXPECT_TRUE (filesIn (disk.root().getChildFile ("held")).isEmpty());

        // A copy at a new rate that cannot go to files is made in memory instead.
        auto source = std::make_shared<const juce::AudioBuffer<float>> (played);
        juce::AudioBuffer<float> expected;
        resampleBuffer (played, expected, playRate, 32000.0);
        const auto copy = resampleIntoFiles (source, playRate, 32000.0, disk.root().getChildFile ("held"));
        ASSERT_NE (copy, nullptr);
        EXPECT_FALSE (isHeldInFiles (copy));
        EXPECT_TRUE (sameSamples (*copy, expected));
    }
}

// A cleared take's posteriorgrams wait in files and come back value for value (the contour may
// be empty: the options did not keep it); rows of uneven widths, or a folder that cannot hold
// files, leave them where they are.
TEST (HeldAudio, ParkedPosteriorgramsComeBackTheSame)
{
    const auto folder = makeUniqueTemporaryFolder ("tonescribe-held");
    const auto makeResults = [] (std::size_t frames, bool withContour)
    {
        TranscriptionEngine::Results results;
        float value = 0.0f;
        const auto fill = [&] (Posteriorgram& rows, std::size_t width)
        {
            rows.assign (frames, std::vector<float> (width));
            for (auto& row : rows)
                for (auto& v : row)
                    v = value += 0.001f;
        };
        if (withContour)
            fill (results.contour, 264);
        fill (results.notes, 88);
        fill (results.onsets, 88);
        results.numFrames = frames;
        return results;
    };
    for (const bool withContour : { true, false })
    {
        SCOPED_TRACE (withContour);
        auto results = makeResults (1001, withContour);
        const auto expected = makeResults (1001, withContour);
        const auto parked = parkPosteriorgrams (results, folder);
        ASSERT_TRUE (isHeldInFiles (parked.values));
        EXPECT_TRUE (results.contour.empty() && results.notes.empty() && results.onsets.empty());
        unparkPosteriorgrams (parked, results);
        EXPECT_EQ (results.contour, expected.contour);
        EXPECT_EQ (results.notes, expected.notes);
        EXPECT_EQ (results.onsets, expected.onsets);
    }

    auto uneven = makeResults (10, true);
    uneven.notes[3].pop_back();
    const auto unevenCopy = uneven;
    EXPECT_EQ (parkPosteriorgrams (uneven, folder).values, nullptr);
    EXPECT_EQ (uneven.notes, unevenCopy.notes);

    const auto blocker = folder.getChildFile ("a file");
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));
    auto kept = makeResults (10, false);
    const auto parked = parkPosteriorgrams (kept, blocker.getChildFile ("held"));
    EXPECT_EQ (parked.values, nullptr);
    EXPECT_EQ (kept.onsets, makeResults (10, false).onsets);
    unparkPosteriorgrams (parked, kept);
    EXPECT_EQ (kept.onsets, makeResults (10, false).onsets);
}
