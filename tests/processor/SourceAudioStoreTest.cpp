/*
 * Drives the audio source store through a ProcessorHarness and checks the state, the buffers, the
 * files on disk and the messages shown to the user. A typical test records or loads a source,
 * waits for the read-back or the job, and then looks at the outcome; others change the host rate,
 * clear or make a step fail on the way. Results of other threads are taken over on the message
 * thread, so a test must wait or dispatch messages before it looks. Low thresholds set on the
 * store send short test files down the paths for long ones.
 */
#include "AudioCallbackThread.h"
#include "support/AudioFixtures.h"
#include "support/DamagedAudio.h"
#include "support/ProcessorHarness.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace juce
{
// The framework's own step of its message loop (its modal loops are not built here).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

using namespace tonescribe;
using namespace tonescribe::testing;

namespace
{
// The temporary home is set up before the folder is asked for. The fixture deletes this folder
// with all it holds, so it must not be looked up under the user's own home.
juce::File recordingFolder()
{
    useTemporaryHome();
    return SourceAudioStore::getRecordingFolder();
}

/** Runs what other threads post to the message thread until `done` holds or about 5 ms x steps have passed. */
template <typename Condition>
bool dispatchUntil (Condition&& done, int steps = 4000)
{
    // The default of 4000 steps allows about 20 seconds. The condition is asked once more after
    // the loop, so that one met during the last sleep still counts.
    for (int i = 0; i < steps && ! done(); ++i)
    {
        // With true the call returns false once the queue is empty, so this drains what is pending
        // and does not block.
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
        juce::Thread::sleep (5);
    }
    return done();
}

/** A sine of 441 Hz at half scale on every channel. */
juce::AudioBuffer<float> sine441 (int channels, int samples, double rate)
{
    // The phase is worked out from the rate, so the pitch stays 441 Hz at any rate. At 44100 Hz
    // one period is exactly 100 samples.
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (channel, i,
                              0.5f * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * 441.0 * i / rate)));
    return buffer;
}

// Gives the queue about 30 seconds to run empty. The loop dispatches no messages, and callers that
// need Transcribed set it themselves afterwards. A failed assertion returns from this helper only,
// not from the test that called it.
void waitForJob (ProcessorHarness& host)
{
    for (int i = 0; i < 6000 && host.processor->getNumQueuedJobs() > 0; ++i)
        juce::Thread::sleep (5);
    ASSERT_EQ (host.processor->getNumQueuedJobs(), 0);
}

/** Plays the shown source from its start with the notes silenced; returns the pitch of channel 0 in Hz. */
double playedPitch (ProcessorHarness& host)
{
    // The value is the normalised one from 0 to 1, so 0.0f is the bottom of the level range and
    // not 0 dB.
    host.processor->parameters.getParameter ("MIDI_LEVEL_DB")->setValueNotifyingHost (0.0f);
    host.processor->getPlayer().reset();
    host.processor->getPlayer().setPlaying (true);
    // 1.2 seconds cover the tenth that is skipped and the full second that is counted.
    const auto out = host.process (juce::AudioBuffer<float> (2, static_cast<int> (host.sampleRate * 1.2)));
    // Zero crossings over one second, past the fade-in of the first block.
    const int from = static_cast<int> (host.sampleRate * 0.1);
    const int to = from + static_cast<int> (host.sampleRate);
    int crossings = 0;
    // A sine changes sign twice in each period, so 441 Hz gives about 882 changes in the second,
    // which are halved below. Averaging over a whole second keeps the error of a cut-off period at
    // the ends to a fraction of a hertz.
    for (int i = from + 1; i < to; ++i)
        crossings += (out.getSample (0, i - 1) < 0.0f) != (out.getSample (0, i) < 0.0f) ? 1 : 0;
    return crossings / 2.0;
}

// Clears the recording folder before and after each test. Tests compare exact file names and
// expect an empty folder, so a file left by another test would change their outcome.
class SourceAudioStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto folder = recordingFolder();
        folder.deleteRecursively();
        // One test puts a plain file where the folder belongs, so the path has to be free of
        // either kind.
        folder.deleteFile();
    }
    void TearDown() override
    {
        auto folder = recordingFolder();
        folder.deleteRecursively();
        folder.deleteFile();
    }

    // Looks at the top level only, and gives an empty list when the folder does not exist.
    static juce::Array<juce::File> filesInFolder()
    {
        return recordingFolder().findChildFiles (juce::File::findFiles, false, "*");
    }

    // Creates the folder but not the file. A name that was never written is therefore a path to a
    // missing file, which some tests use for loads that must be ignored.
    static juce::File scratch (const juce::String& name)
    {
        auto folder = useTemporaryHome().getChildFile ("inputs");
        folder.createDirectory();
        return folder.getChildFile (name);
    }
};
} // namespace

TEST_F (SourceAudioStoreTest, RecordingWritesBothFilesAndReadsThemBackOnStop)
{
    struct Case
    {
        double rate;
        int block;
        bool mono;
    };
    for (const auto& c : { Case { 44100.0, 512, false }, Case { 48000.0, 480, true }, Case { 96000.0, 1024, false } })
    {
        ProcessorHarness host (c.rate, c.block, c.mono);
        const int channels = c.mono ? 1 : 2;
        // Two and a half seconds, well above the one second below which a take is dropped.
        const int length = static_cast<int> (c.rate * 2.5);
        const auto input = makeTone (channels, length, c.rate);

        host.store().startRecording();
        ASSERT_EQ (host.state(), ProcessorState::Recording);
        host.process (input);
        // Both paths are kept from here on, so that the files can still be looked for after the
        // reset at the end.
        const auto sourceFile = host.store().getSourceFile();
        const auto downsampledFile = host.store().getDownsampledFile();
        host.stopRecordingAndWait();

        EXPECT_TRUE (host.tookTheSource());
        EXPECT_TRUE (host.messages.empty());
        EXPECT_EQ (sourceFile.getFileName(), "recorded_audio.wav");
        EXPECT_EQ (downsampledFile.getFileName(), "recorded_audio_downsampled.wav");

        const auto downsampledLength = expectRecordingFiles (sourceFile, downsampledFile, c.rate, channels, length);
        ASSERT_GT (downsampledLength, 0);

        // Read back into memory: the host-rate copy is the input within 16-bit accuracy.
        const auto& buffer = host.store().getSourceBuffer();
        ASSERT_EQ (buffer.getNumSamples(), length);
        EXPECT_EQ (host.store().getSourceSampleRate(), c.rate);
        // The tolerance is about three steps of 16-bit audio (1 / 32768 is about 0.00003). The
        // last channel is read, so a stereo case checks the second one.
        EXPECT_NEAR (buffer.getSample (channels - 1, length / 3), input.getSample (channels - 1, length / 3), 1.0e-4f);
        EXPECT_EQ (host.store().getNumDownsampledSamples(), static_cast<std::uint64_t> (downsampledLength));
        EXPECT_EQ (host.store().getDownsampledBuffer().getNumSamples(), downsampledLength);

        // The files belong to the take, so giving up the source deletes both.
        host.processor->resetToEmpty();
        EXPECT_FALSE (sourceFile.exists());
        EXPECT_FALSE (downsampledFile.exists());
    }
}

// Stopping returns at once in Transcribing; the take is read back on the job thread, then taken
// over on the message thread, and only then does its transcription start.
TEST_F (SourceAudioStoreTest, StoppingReadsTheTakeBackOffTheMessageThread)
{
    ProcessorHarness host;
    host.store().startRecording();
    host.process (makeTone (2, 44100 * 3, 44100.0));
    host.store().stopRecording();
    EXPECT_EQ (host.state(), ProcessorState::Transcribing);
    EXPECT_TRUE (host.store().isReadingBack());
    // Neither buffer is filled yet: a reader between the stop and the take-over sees no samples
    // rather than a part of them.
    EXPECT_EQ (host.store().getSourceBuffer().getNumSamples(), 0);
    EXPECT_EQ (host.store().getDownsampledBuffer().getNumSamples(), 0);
    // A second stop (the record button still lit) and a load are ignored meanwhile.
    host.store().stopRecording();
    // This file was never written, yet the result is true: an ignored load returns before it tries
    // the file and does not count as a failure.
    EXPECT_TRUE (host.store().loadAudioFile (scratch ("other.wav").getFullPathName()));

    host.waitForReadBack();
    EXPECT_FALSE (host.store().isReadingBack());
    EXPECT_EQ (host.store().getSourceBuffer().getNumSamples(), 44100 * 3);
    EXPECT_TRUE (host.waitUntilTranscribed());
    EXPECT_TRUE (host.messages.empty());
}

TEST_F (SourceAudioStoreTest, OppositeChannelsCancelInTheDownsampledFileOnly)
{
    ProcessorHarness host;
    juce::AudioBuffer<float> input (2, 44100 * 2);
    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        // The channels add up to exactly zero at each sample, so the mix to one channel is silent
        // and can be compared with 0.0f without a tolerance.
        input.setSample (0, i, 1.0f);
        input.setSample (1, i, -1.0f);
    }
    host.store().startRecording();
    host.process (input);
    const auto sourceFile = host.store().getSourceFile();
    host.stopRecordingAndWait();

    EXPECT_EQ (host.store().getDownsampledBuffer().getMagnitude (0, 0, host.store().getDownsampledBuffer().getNumSamples()),
               0.0f);
    const auto source = readBack (sourceFile);
    // The file at the host's rate keeps the channels apart. The bounds leave room for the rounding
    // to 16 bits.
    EXPECT_GT (source.samples.getSample (0, 1000), 0.99f);
    EXPECT_LT (source.samples.getSample (1, 1000), -0.99f);
}

TEST_F (SourceAudioStoreTest, SecondRecordingNeverOverwritesTheFirst)
{
    ProcessorHarness first;
    first.store().startRecording();
    first.process (makeTone (2, 44100 * 2, 44100.0));
    first.stopRecordingAndWait();

    // Another instance records while the first still holds its files.
    ProcessorHarness second;
    second.store().startRecording();
    // The plain names are taken by the first instance, so both files of this take get the same
    // number.
    EXPECT_EQ (second.store().getSourceFile().getFileName(), "recorded_audio_1.wav");
    EXPECT_EQ (second.store().getDownsampledFile().getFileName(), "recorded_audio_downsampled_1.wav");
    second.process (makeTone (2, 44100 * 2, 44100.0));
    second.stopRecordingAndWait();
    EXPECT_TRUE (first.store().getSourceFile().existsAsFile());
    // Still the full 88200 samples, so the second take wrote nothing into the first one's file.
    EXPECT_EQ (readBack (first.store().getSourceFile()).length, 44100 * 2);

    // Destroying an instance deletes its files only.
    const auto firstFile = first.store().getSourceFile();
    first.processor.reset();
    EXPECT_FALSE (firstFile.exists());
    EXPECT_TRUE (second.store().getSourceFile().existsAsFile());
}

TEST_F (SourceAudioStoreTest, RecordingShorterThanOneSecondEndsEmptyWithoutMessage)
{
    ProcessorHarness host;
    host.store().startRecording();
    // 39690 samples, a tenth of a second too few. A loaded file of the same length does give a
    // message, while a take the user stops this early ends silently.
    host.process (makeTone (2, static_cast<int> (44100 * 0.9), 44100.0));
    host.stopRecordingAndWait();
    EXPECT_EQ (host.state(), ProcessorState::Empty);
    EXPECT_TRUE (host.messages.empty());
    EXPECT_TRUE (filesInFolder().isEmpty());
}

TEST_F (SourceAudioStoreTest, ExactlyOneSecondAtTheModelRateIsKept)
{
    ProcessorHarness host (22050.0, 441);
    host.store().startRecording();
    host.process (makeTone (2, 22050, 22050.0));
    host.stopRecordingAndWait();
    // Two lead samples delay the downsampled stream; it holds every input sample but the last two.
    EXPECT_GE (host.store().getNumDownsampledSamples(), 22050u - 2u);
}

TEST_F (SourceAudioStoreTest, UnwritableFolderShowsTheCreationErrorAndLeavesNothing)
{
    // A file where the folder should be: the folder and the recording files cannot be created.
    recordingFolder().getParentDirectory().createDirectory();
    ASSERT_TRUE (recordingFolder().replaceWithText ("in the way"));

    ProcessorHarness host;
    host.store().startRecording();
    EXPECT_EQ (host.state(), ProcessorState::Empty);
    EXPECT_FALSE (host.store().isRecording());
    ASSERT_EQ (host.messages.size(), 1u);
    EXPECT_EQ (host.messages[0].first, "Error");
    EXPECT_EQ (host.messages[0].second, "File creation for recording failed.");
    EXPECT_TRUE (host.store().getRecordedFiles().isEmpty());

    // Blocks after the failure are ignored.
    host.process (makeTone (2, 4410, 44100.0));
    // The audio callback goes on after the failed start, and its blocks must not be counted as
    // recorded.
    EXPECT_EQ (host.store().getNumDownsampledSamples(), 0u);
}

// A host that prepares again with other figures ends the recording: the user is told, and what was
// recorded is kept and transcribed. The same figures again (hosts do that) leave it running.
TEST_F (SourceAudioStoreTest, ReprepareDuringRecordingEndsItWithAWordOnlyWhenTheFiguresChange)
{
    struct Case
    {
        const char* name;
        double rate;
        int block;
        double recordedSeconds;
        // `ends` tells whether the new figures stop the recording, `kept` whether the take is then
        // long enough. `kept` is not looked at when the recording goes on.
        bool ends, kept;
        // A null pointer means that the text of the message is not compared for this case.
        const char* text;
    };
    const Case cases[] = {
        { "same figures", 44100.0, 512, 2.0, false, false, "" },
        { "another rate", 48000.0, 512, 2.0, true, true,
          "The host changed its sample rate or block size while recording; the 2.0 s recorded until then are kept and "
          "transcribed." },
        { "another block size", 44100.0, 256, 2.0, true, true, nullptr },
        { "too short to keep", 48000.0, 256, 0.5, true, false,
          "The host changed its sample rate or block size while recording; what was recorded until then is too short to "
          "transcribe." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessorHarness host;
        host.store().startRecording();
        host.process (makeTone (2, static_cast<int> (44100 * c.recordedSeconds), 44100.0));
        // The host calls this in the middle of the recording, with no stop from the user before
        // it.
        host.processor->prepareToPlay (c.rate, c.block);
        host.waitForReadBack();
        EXPECT_EQ (host.store().isRecording(), ! c.ends);
        if (! c.ends)
        {
            EXPECT_EQ (host.state(), ProcessorState::Recording);
            EXPECT_TRUE (host.messages.empty());
            // The second added here must land in the same take: 2.0 s before and 1.0 s after the
            // repeated call make 3.0 s.
            host.process (makeTone (2, 44100, 44100.0));
            host.stopRecordingAndWait();
            EXPECT_NEAR (host.store().getDurationSeconds(), c.recordedSeconds + 1.0, 0.01);
            continue;
        }
        // Even the take that is too short gives a message here, because it was the host and not
        // the user who ended it.
        ASSERT_EQ (host.messages.size(), 1u);
        EXPECT_EQ (host.messages[0].first, "The host ended the recording.");
        if (c.text != nullptr)
            EXPECT_EQ (host.messages[0].second, c.text);
        EXPECT_EQ (host.tookTheSource(), c.kept);
        if (c.kept)
        {
            // The recording was made at 44100 Hz; the player reads it at the new rate.
            EXPECT_EQ (host.store().getSourceSampleRate(), c.rate);
            // The 88200 samples recorded in 2 s become 96000 at 48000 Hz. The 2 samples of
            // tolerance are for the ends of the resampling.
            EXPECT_NEAR (host.store().getSourceBuffer().getNumSamples(), c.rate * c.recordedSeconds, 2);
        }
    }
}

TEST_F (SourceAudioStoreTest, SourcePlaysInTuneAfterARateChangeInAnyState)
{
    struct Case
    {
        const char* name;
        bool recorded;
        // Not used by the recorded case, which is changed while the recording runs.
        ProcessorState changedIn; // for a loaded file
        double newRate;
    };
    const Case cases[] = { { "during a recording", true, ProcessorState::Recording, 48000.0 },
                           { "while a file is transcribed", false, ProcessorState::Transcribing, 96000.0 },
                           { "while a transcription is shown", false, ProcessorState::Transcribed, 48000.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessorHarness host (44100.0, 512);
        const auto tone = sine441 (2, 44100 * 2, 44100.0);
        if (c.recorded)
        {
            host.store().startRecording();
            host.process (tone);
        }
        else
        {
            const auto file = scratch ("a441.wav");
            ASSERT_TRUE (writeAudioFile (file, "wav", tone, 44100.0));
            ASSERT_TRUE (host.store().loadAudioFile (file.getFullPathName()));
            // The job is finished first and the state then set by hand, so that the case does not
            // depend on how fast a transcription runs.
            waitForJob (host);
            host.processor->setState (c.changedIn);
        }

        host.processor->prepareToPlay (c.newRate, 512);
        host.waitForReadBack();
        // The harness has to follow by hand, since playedPitch takes its lengths from this rate.
        host.sampleRate = c.newRate;
        EXPECT_EQ (host.store().getSourceSampleRate(), c.newRate);
        EXPECT_NEAR (host.store().getSourceBuffer().getNumSamples(), 2.0 * c.newRate, 4.0);

        waitForJob (host);
        host.processor->setState (ProcessorState::Transcribed);
        // Samples left at 44100 Hz would sound at 480 Hz when played at 48000 and at 960 Hz at
        // 96000, both far outside the tolerance.
        EXPECT_NEAR (playedPitch (host), 441.0, 2.0);
    }
}

TEST_F (SourceAudioStoreTest, LeavingARecordingWhileTheAudioThreadRunsLeavesNoStartBehind)
{
    struct Case
    {
        const char* name;
        bool readBackFails;
    };
    for (const auto& c : { Case { "clear", false }, Case { "failed read-back", true } })
    {
        SCOPED_TRACE (c.name);
        ProcessorHarness host;
        // With a transport to read, the audio thread has a start position and a rhythm to store.
        // Without one the checks at the end would pass for nothing.
        host.playHead.transport = fullTransport (120.0, 6, 8, 0.0, 1.5, true);
        host.store().startRecording();
        ASSERT_TRUE (host.store().isRecording());
        {
            // Runs the callback on its own thread for the whole of this block, so that the
            // recording is left while blocks keep coming. The thread object is gone before the
            // final checks read the state.
            AudioCallbackThread audio (host);
            audio.waitForBlocks (40);
            // Both must be set at this point, or their absence later would prove nothing.
            ASSERT_TRUE (host.processor->getRecordingStartPosition().has_value());
            ASSERT_TRUE (host.processor->getHostRhythmInfo().quantizable);

            if (c.readBackFails)
            {
                // The writer keeps its open file; reading it back after the stop fails.
                ASSERT_TRUE (host.store().getSourceFile().deleteFile());
                host.stopRecordingAndWait();
            }
            else
            {
                host.processor->resetToEmpty();
            }
            // Blocks after the end are the point of the test: a late one that still took itself
            // for part of the recording would store the start again.
            audio.waitForBlocks (20);
        }

        EXPECT_EQ (host.state(), ProcessorState::Empty);
        EXPECT_FALSE (host.store().isRecording());
        EXPECT_FALSE (host.processor->getRecordingStartPosition().has_value());
        EXPECT_FALSE (host.processor->getHostRhythmInfo().quantizable);
        EXPECT_FALSE (host.processor->getHostRhythmInfo().startPpq.has_value());
        EXPECT_EQ (host.store().getSourceBuffer().getNumSamples(), 0);
        // A failed read-back must clean up as a clear does, including the second file, which was
        // not deleted above.
        EXPECT_TRUE (filesInFolder().isEmpty());
        if (c.readBackFails)
        {
            ASSERT_EQ (host.messages.size(), 1u);
            EXPECT_EQ (host.messages[0].first, "Could not load the recorded audio sample.");
            EXPECT_EQ (host.messages[0].second, "");
        }
        else
        {
            EXPECT_TRUE (host.messages.empty());
        }
    }
}

TEST_F (SourceAudioStoreTest, ClearDuringRecordingEndsItWithoutTranscribing)
{
    ProcessorHarness host;
    host.store().startRecording();
    // Two seconds are enough for a take to be kept, so the empty result below comes from the clear
    // and not from the minimum length.
    host.process (makeTone (2, 44100 * 2, 44100.0));
    host.processor->resetToEmpty();
    EXPECT_FALSE (host.store().isRecording());
    EXPECT_EQ (host.state(), ProcessorState::Empty);
    EXPECT_EQ (host.store().getSourceBuffer().getNumSamples(), 0);
    EXPECT_TRUE (filesInFolder().isEmpty());
}

TEST_F (SourceAudioStoreTest, LoadedFilesReachTranscribingAtBothRates)
{
    struct Case
    {
        const char* name;
        const char* format;
        double rate;
        int channels;
    };
    // The rates lie above, at and below the host's 44100 Hz, and 8000 Hz is also below the model's
    // 22050, so both directions of resampling are used.
    const Case cases[] = { { "take.flac", "flac", 48000.0, 2 },
                           { "tone.wav", "wav", 96000.0, 1 },
                           { "tone.aiff", "aiff", 8000.0, 2 },
                           { "tone.ogg", "ogg", 44100.0, 2 } };
    for (const auto& c : cases)
    {
        ProcessorHarness host (44100.0, 512);
        const auto file = scratch (c.name);
        const int length = static_cast<int> (c.rate * 1.5);
        ASSERT_TRUE (writeAudioFile (file, c.format, makeTone (c.channels, length, c.rate), c.rate));

        EXPECT_TRUE (host.store().loadAudioFile (file.getFullPathName()));
        EXPECT_TRUE (host.tookTheSource()) << c.name;
        EXPECT_TRUE (host.messages.empty());
        EXPECT_EQ (host.store().getFileName(), file.getFileNameWithoutExtension());
        EXPECT_EQ (host.store().getSourceSampleRate(), 44100.0);
        EXPECT_EQ (host.store().getSourceBuffer().getNumChannels(), c.channels);
        // The two added samples are the resampler's lead. For the FLAC file 72000 samples give
        // 72002 x 22050 / 48000 = 33075.9, rounded down to 33075. Only the Ogg case has a rate of
        // 44100 Hz, and it alone is allowed 64 samples of difference.
        const auto expected22k = std::floor ((length + 2) / (c.rate / 22050.0));
        EXPECT_NEAR (host.store().getDownsampledBuffer().getNumSamples(), expected22k, c.rate == 44100.0 ? 64 : 0) << c.name;
        EXPECT_EQ (host.store().getNumDownsampledSamples(),
                   static_cast<std::uint64_t> (host.store().getDownsampledBuffer().getNumSamples()));
        EXPECT_NEAR (host.store().getDurationSeconds(), 1.5, 0.01);
        // A loaded file is not one of the store's recordings. It belongs to the user and must not
        // be listed with the files of a take.
        EXPECT_TRUE (host.store().getRecordedFiles().isEmpty());
    }
}

TEST_F (SourceAudioStoreTest, Mp3FilesLoad)
{
    for (const char* name : { "mono_44k.mp3", "stereo_48k_id3.mp3" })
    {
        ProcessorHarness host (48000.0, 512);
        const juce::String path = juce::String (TONESCRIBE_FIXTURES_DIR) + "/audio/" + name;
        EXPECT_TRUE (host.store().loadAudioFile (path));
        EXPECT_TRUE (host.tookTheSource()) << name;
        // Whatever rate the file has, the source ends up at the host's rate.
        EXPECT_EQ (host.store().getSourceSampleRate(), 48000.0);
    }
}

TEST_F (SourceAudioStoreTest, FailedLoadShowsTheFormatMessageAndEndsEmpty)
{
    ProcessorHarness host;
    const auto good = scratch ("good.wav");
    ASSERT_TRUE (writeAudioFile (good, "wav", makeTone (1, 44100 * 2, 44100.0), 44100.0));
    // A good source is loaded first, so that the failed load has something to clear: the old
    // audio, its name and its sample count must all go.
    ASSERT_TRUE (host.store().loadAudioFile (good.getFullPathName()));
    host.processor->setState (ProcessorState::Transcribed);

    const auto bad = scratch ("bad.wav");
    bad.replaceWithText ("not audio at all");
    // False is for a file that cannot be read. A load that is ignored, or a file that is too
    // short, returns true.
    EXPECT_FALSE (host.store().loadAudioFile (bad.getFullPathName()));
    EXPECT_EQ (host.state(), ProcessorState::Empty);
    ASSERT_EQ (host.messages.size(), 1u);
    EXPECT_EQ (host.messages[0].first, "Could not load the audio file.");
    EXPECT_EQ (host.messages[0].second, "Check your file format (Accepted formats: .wav, .aiff, .flac, .mp3, .ogg).");
    EXPECT_EQ (host.store().getSourceBuffer().getNumSamples(), 0);
    EXPECT_EQ (host.store().getDownsampledBuffer().getNumSamples(), 0);
    EXPECT_EQ (host.store().getNumDownsampledSamples(), 0u);
    EXPECT_TRUE (host.store().getFileName().isEmpty());
}

TEST_F (SourceAudioStoreTest, LoadingIsIgnoredWhileRecordingOrTranscribing)
{
    ProcessorHarness host;
    const auto file = scratch ("tone.wav");
    ASSERT_TRUE (writeAudioFile (file, "wav", makeTone (1, 44100 * 2, 44100.0), 44100.0));

    host.store().startRecording();
    // Ignored, though the file is a good one. The state and the empty name show that the recording
    // was not disturbed.
    EXPECT_TRUE (host.store().loadAudioFile (file.getFullPathName()));
    EXPECT_EQ (host.state(), ProcessorState::Recording);
    EXPECT_TRUE (host.store().getFileName().isEmpty());
    host.processor->resetToEmpty();

    // A long source keeps the job busy while the second load is tried.
    const auto longFile = scratch ("long.wav");
    ASSERT_TRUE (writeAudioFile (longFile, "wav", makeTone (1, 44100 * 120, 44100.0), 44100.0));
    ASSERT_TRUE (host.store().loadAudioFile (longFile.getFullPathName()));
    ASSERT_EQ (host.state(), ProcessorState::Transcribing);
    const auto before = host.store().getNumDownsampledSamples();
    // This file does not exist. Had the load been tried, it would have failed and emptied the
    // store, and the count below would differ.
    EXPECT_TRUE (host.store().loadAudioFile (scratch ("other.wav").getFullPathName()));
    EXPECT_EQ (host.store().getNumDownsampledSamples(), before);
}

TEST_F (SourceAudioStoreTest, ShortFileEndsEmptyWithAMessage)
{
    ProcessorHarness host;
    const auto file = scratch ("short.wav");
    ASSERT_TRUE (writeAudioFile (file, "wav", makeTone (1, static_cast<int> (44100 * 0.9), 44100.0), 44100.0));
    // The file could be read, so the load returns true although the source is not kept. The
    // refusal shows in the state and in the message.
    EXPECT_TRUE (host.store().loadAudioFile (file.getFullPathName()));
    EXPECT_EQ (host.state(), ProcessorState::Empty);
    EXPECT_EQ (host.messages.size(), 1u);
}

TEST_F (SourceAudioStoreTest, HostRateChangeWhileTranscribedResamplesPlayback)
{
    ProcessorHarness host (44100.0, 512);
    const auto file = scratch ("tone.wav");
    ASSERT_TRUE (writeAudioFile (file, "wav", makeTone (1, 44100 * 2, 44100.0), 44100.0));
    ASSERT_TRUE (host.store().loadAudioFile (file.getFullPathName()));
    host.processor->setState (ProcessorState::Transcribed);

    // No wait follows: a source this short is resampled before the call returns. The 88200 samples
    // become 96000.
    host.processor->prepareToPlay (48000.0, 512);
    EXPECT_EQ (host.store().getSourceSampleRate(), 48000.0);
    EXPECT_NEAR (host.store().getSourceBuffer().getNumSamples(), 96000, 2);
    EXPECT_EQ (host.state(), ProcessorState::Transcribed);
}

// A long source follows a new host rate on a thread of the store: prepareToPlay returns with the old
// copy in place, which plays as silence (at the old rate it would be off pitch), and the copy at the
// new rate is swapped in once it is whole; changes in a row end at the last rate.
TEST_F (SourceAudioStoreTest, LongSourceFollowsARateChangeInTheBackgroundAndIsSilentMeanwhile)
{
    ProcessorHarness host (44100.0, 512);
    const auto file = scratch ("a441.wav");
    ASSERT_TRUE (writeAudioFile (file, "wav", sine441 (2, 44100 * 2, 44100.0), 44100.0));
    ASSERT_TRUE (host.store().loadAudioFile (file.getFullPathName()));
    waitForJob (host);
    host.processor->setState (ProcessorState::Transcribed);
    // The source lasts two seconds, so a threshold of one second sends the resampling to the
    // background.
    host.store().setBackgroundRateSeconds (1.0);
    const auto waitForRate = [&]
    {
        // Allows about 10 seconds for the copy to be swapped in.
        for (int i = 0; i < 2000 && host.store().isFollowingHostRate(); ++i)
            juce::Thread::sleep (5);
        ASSERT_FALSE (host.store().isFollowingHostRate());
    };

    {
        // The audio callback's lock, held here, keeps the new copy out until the blocks below are played.
        const juce::ScopedLock hold (host.processor->getCallbackLock());
        // The lock can be entered again by the thread that holds it, so this call and the blocks
        // below go through while the store's thread has to wait.
        host.processor->prepareToPlay (48000.0, 512);
        host.sampleRate = 48000.0;
        EXPECT_TRUE (host.store().isFollowingHostRate());
        EXPECT_EQ (host.store().getSourceSampleRate(), 44100.0);
        host.processor->parameters.getParameter ("MIDI_LEVEL_DB")->setValueNotifyingHost (0.0f);
        host.processor->getPlayer().setPlaying (true);
        const auto meanwhile = host.process (juce::AudioBuffer<float> (2, 48000 / 4));
        // Compared with exactly zero: the old copy must not be heard at all, not even faintly.
        EXPECT_EQ (meanwhile.getMagnitude (0, meanwhile.getNumSamples()), 0.0f);
    }
    // Has to stand outside the block above. Waiting with the lock still held would keep out the
    // very swap it waits for.
    waitForRate();
    EXPECT_EQ (host.store().getSourceSampleRate(), 48000.0);
    EXPECT_NEAR (host.store().getSourceBuffer().getNumSamples(), 96000, 2);
    EXPECT_NEAR (playedPitch (host), 441.0, 2.0);

    // None of these calls waits for the one before, so they overtake the resampling, and only the
    // last rate may remain.
    for (const double rate : { 96000.0, 32000.0, 88200.0 })
        host.processor->prepareToPlay (rate, 512);
    host.sampleRate = 88200.0;
    waitForRate();
    EXPECT_EQ (host.store().getSourceSampleRate(), 88200.0);
    // Made from the copy at 48 kHz (the rates in between were passed before their turn came).
    EXPECT_NEAR (host.store().getSourceBuffer().getNumSamples(), 2 * 88200, 8);
    EXPECT_NEAR (playedPitch (host), 441.0, 2.0);
    EXPECT_EQ (host.state(), ProcessorState::Transcribed);
}

TEST_F (SourceAudioStoreTest, ThumbnailFollowsTheLoadedAudio)
{
    ProcessorHarness host;
    const auto file = scratch ("tone.wav");
    ASSERT_TRUE (writeAudioFile (file, "wav", makeTone (1, 44100 * 2, 44100.0), 44100.0));
    ASSERT_TRUE (host.store().loadAudioFile (file.getFullPathName()));
    auto& thumbnail = host.store().getThumbnail();
    // The thumbnail is filled in the background, so it gets up to 2 seconds to finish.
    for (int i = 0; i < 200 && ! thumbnail.isFullyLoaded(); ++i)
        juce::Thread::sleep (10);
    EXPECT_TRUE (thumbnail.isFullyLoaded());
    EXPECT_NEAR (thumbnail.getTotalLength(), 2.0, 0.01);
    EXPECT_GT (thumbnail.getApproximatePeak(), 0.4f);
}

// A long file is decoded on the job thread: the load returns at once in Transcribing, drops are
// refused meanwhile, and the message thread then takes over the buffers of a load in one go.
TEST_F (SourceAudioStoreTest, LongFileIsDecodedOffTheMessageThread)
{
    const auto file = scratch ("long.wav");
    ASSERT_TRUE (writeAudioFile (file, "wav", makeTone (2, 48000 * 3, 48000.0), 48000.0));
    // The reference: the same three seconds loaded with the threshold left as it is, which decodes
    // them within the call.
    ProcessorHarness inOneGo (44100.0, 512);
    ASSERT_TRUE (inOneGo.store().loadAudioFile (file.getFullPathName()));

    ProcessorHarness host (44100.0, 512);
    // Below the length of the file, so that this load goes to the job thread.
    host.store().setBackgroundLoadSeconds (2.0);
    EXPECT_TRUE (host.store().loadAudioFile (file.getFullPathName()));
    EXPECT_EQ (host.state(), ProcessorState::Transcribing);
    // The buffers and the name stay empty until the take-over, so nobody sees a source that is
    // only partly decoded.
    EXPECT_EQ (host.store().getSourceBuffer().getNumSamples(), 0);
    EXPECT_TRUE (host.store().getFileName().isEmpty());
    EXPECT_TRUE (host.store().loadAudioFile (scratch ("other.wav").getFullPathName()));

    // The take-over is posted to the message thread, which is this one, so sleeping alone would
    // never finish the load.
    ASSERT_TRUE (dispatchUntil ([&] { return host.state() == ProcessorState::Transcribed; }));
    EXPECT_TRUE (host.messages.empty());
    EXPECT_EQ (host.store().getFileName(), "long");
    EXPECT_EQ (host.store().getSourceSampleRate(), 44100.0);
    // The two ways must agree in all samples, so that the threshold decides only where the work is
    // done and not what comes out.
    EXPECT_TRUE (sameSamples (host.store().getSourceBuffer(), inOneGo.store().getSourceBuffer()));
    EXPECT_TRUE (sameSamples (host.store().getDownsampledBuffer(), inOneGo.store().getDownsampledBuffer()));
    EXPECT_EQ (host.store().getNumDownsampledSamples(), inOneGo.store().getNumDownsampledSamples());
    EXPECT_EQ (host.processor->getNumCallsOffMessageThread(), 0);
}

// What the background finds reaches the user as for any load: a file cut short is transcribed with
// a message, one too short ends Empty with one; a reset or a newer source makes the old load stale.
TEST_F (SourceAudioStoreTest, BackgroundLoadsEndAsLoadsDoOrGoStale)
{
    const auto cut = scratch ("cut.wav");
    // The header claims far more data than the two seconds of samples behind it, as in a file
    // whose copying was broken off.
    const auto claimsMore = wavClaimingData (scratch ("scratch.wav"), makeTone (1, 44100 * 2, 44100.0), 44100.0, 0x7FFFFFF0);
    ASSERT_TRUE (cut.replaceWithData (claimsMore.getData(), claimsMore.getSize()));
    const auto tooShort = scratch ("short.wav");
    ASSERT_TRUE (writeAudioFile (tooShort, "wav", makeTone (1, 44100 / 2, 44100.0), 44100.0));
    const auto good = scratch ("good.wav");
    ASSERT_TRUE (writeAudioFile (good, "wav", makeTone (1, 44100 * 2, 44100.0), 44100.0));

    {
        ProcessorHarness host;
        // With a threshold of zero even these short files are decoded in the background.
        host.store().setBackgroundLoadSeconds (0.0);
        ASSERT_TRUE (host.store().loadAudioFile (cut.getFullPathName()));
        ASSERT_TRUE (dispatchUntil ([&] { return host.state() == ProcessorState::Transcribed; }));
        ASSERT_EQ (host.messages.size(), 1u);
        EXPECT_EQ (host.messages[0].first, "The audio file is incomplete.");
    }
    {
        ProcessorHarness host;
        host.store().setBackgroundLoadSeconds (0.0);
        ASSERT_TRUE (host.store().loadAudioFile (tooShort.getFullPathName()));
        ASSERT_TRUE (dispatchUntil ([&] { return host.state() == ProcessorState::Empty; }));
        // Waited for separately, since the state may turn Empty before the message has been shown.
        ASSERT_TRUE (dispatchUntil ([&] { return ! host.messages.empty(); }));
        EXPECT_EQ (host.messages[0].first, "The audio file is too short.");
    }
    {
        ProcessorHarness host;
        host.store().setBackgroundLoadSeconds (0.0);
        // The cut file serves as the stale load because it would give a message if its result were
        // still taken over. An empty message list below therefore shows that it was dropped.
        ASSERT_TRUE (host.store().loadAudioFile (cut.getFullPathName()));
        host.processor->resetToEmpty();
        // Puts the next load back on the direct path, so that the new source can be in place while
        // the old job is still at work.
        host.store().setBackgroundLoadSeconds (180.0);
        ASSERT_TRUE (host.store().loadAudioFile (good.getFullPathName()));
        ASSERT_TRUE (dispatchUntil ([&] { return host.state() == ProcessorState::Transcribed; }));
        // Whatever the stale load posted has run by now.
        dispatchUntil ([] { return false; }, 40);
        EXPECT_TRUE (host.messages.empty());
        EXPECT_EQ (host.store().getFileName(), "good");
        EXPECT_EQ (host.store().getNumDownsampledSamples(),
                   static_cast<std::uint64_t> (host.store().getDownsampledBuffer().getNumSamples()));
        EXPECT_NEAR (host.store().getDurationSeconds(), 2.0, 0.01);
    }
}

// A source longer than the held-audio threshold lives in files mapped back: whichever way it came
// (a loaded file, a copy at a new host rate, a recorded take, a clear undone), it holds the same
// samples as in memory, and no file is left in the folder (where the system lets a mapped file
// be deleted) nor once the source is gone.
TEST_F (SourceAudioStoreTest, LongSourcesHeldInFilesHoldWhatMemoryWould)
{
    const auto file = scratch ("a441.wav");
    ASSERT_TRUE (writeAudioFile (file, "wav", sine441 (2, 44100 * 3, 44100.0), 44100.0));
    // Counts the files visible in the held-audio folder, which is asked for separately from the
    // recording folder.
    const auto heldFiles = [] {
        return SourceAudioStore::getHeldAudioFolder().findChildFiles (juce::File::findFiles, false, "*");
    };
    const auto sourceOf = [] (ProcessorHarness& host)
    {
        // A copy of its own, because the store's buffer may lie in mapped files that go away with
        // the source. The copies must outlive a clear.
        juce::AudioBuffer<float> copy;
        copy.makeCopyOf (host.store().getSourceBuffer());
        return copy;
    };
    // Loads at 44100 Hz and then moves the host to 48000, with a threshold that has the new copy
    // made in the background. Both harnesses take the same way, so that their samples can be
    // compared.
    const auto loadAndFollow = [&] (ProcessorHarness& host)
    {
        EXPECT_TRUE (host.store().loadAudioFile (file.getFullPathName()));
        waitForJob (host);
        host.processor->setState (ProcessorState::Transcribed);
        host.store().setBackgroundRateSeconds (1.0);
        host.processor->prepareToPlay (48000.0, 512);
        for (int i = 0; i < 2000 && host.store().isFollowingHostRate(); ++i)
            juce::Thread::sleep (5);
        EXPECT_EQ (host.store().getSourceSampleRate(), 48000.0);
    };

    ProcessorHarness inMemory (44100.0, 512), held (44100.0, 512);
    // The first threshold is out of reach for any file here, and the second lies below all the
    // sources used, so the harnesses differ only in where the audio is kept.
    inMemory.store().setHeldAudioSeconds (1.0e9);
    held.store().setHeldAudioSeconds (1.0);

    // Loaded at the host's rate (a copy), then at a new one (resampled on the store's thread).
    EXPECT_TRUE (inMemory.store().loadAudioFile (file.getFullPathName()));
    EXPECT_TRUE (held.store().loadAudioFile (file.getFullPathName()));
    waitForJob (inMemory);
    waitForJob (held);
    EXPECT_FALSE (inMemory.store().isSourceHeldInFiles());
    EXPECT_TRUE (held.store().isSourceHeldInFiles());
    EXPECT_TRUE (sameSamples (sourceOf (held), sourceOf (inMemory)));
    // Both start again from empty, so that the next round tests the copy at the new rate from a
    // fresh load.
    inMemory.processor->resetToEmpty();
    held.processor->resetToEmpty();
    loadAndFollow (inMemory);
    loadAndFollow (held);
    EXPECT_TRUE (held.store().isSourceHeldInFiles());
    EXPECT_TRUE (sameSamples (sourceOf (held), sourceOf (inMemory)));
#if JUCE_LINUX
    // On Linux a mapped file can be deleted while it is in use, so the folder is empty even with
    // the source still held.
    EXPECT_TRUE (heldFiles().isEmpty());
#endif

    // A clear and its undo: the take waits in files and comes back the same.
    const auto before = sourceOf (held);
    // The downsampled audio is copied too, since the undo has to bring back both buffers.
    const auto downsampled = [&] { juce::AudioBuffer<float> d; d.makeCopyOf (held.store().getDownsampledBuffer()); return d; }();
    held.processor->clearUndoably();
    // The store is really empty between the clear and the undo, so the samples checked below have
    // come back from elsewhere.
    EXPECT_EQ (held.store().getSourceBuffer().getNumSamples(), 0);
    ASSERT_TRUE (held.processor->undo());
    EXPECT_TRUE (sameSamples (sourceOf (held), before));
    EXPECT_TRUE (sameSamples (held.store().getDownsampledBuffer(), downsampled));
    held.processor->resetToEmpty();
    inMemory.processor->resetToEmpty();

    // A recorded take, read back chunk by chunk into files.
    const auto input = sine441 (2, 48000 * 2, 48000.0);
    for (auto* host : { &inMemory, &held })
    {
        host->store().startRecording();
        host->process (input);
        host->stopRecordingAndWait();
        ASSERT_TRUE (host->tookTheSource());
    }
    EXPECT_TRUE (held.store().isSourceHeldInFiles());
    EXPECT_FALSE (inMemory.store().isSourceHeldInFiles());
    EXPECT_TRUE (sameSamples (sourceOf (held), sourceOf (inMemory)));
    held.processor->resetToEmpty();
    // Holds on every system: once the source is given up, its files must be gone, even where they
    // could not be deleted while mapped.
    EXPECT_TRUE (heldFiles().isEmpty());
}
