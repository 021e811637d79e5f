#include "AudioCallbackThread.h"
#include "plugin/AudioFileIO.h"
#include "support/AudioFixtures.h"
#include "support/ProcessorHarness.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>

namespace juce
{
// The framework's own step of its message loop (its modal loops are not built here).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

using namespace tonescribe;
using namespace tonescribe::testing;

namespace
{
// Built during static initialisation, before the tests run, so it holds just the path; the file is
// opened in the tests that use it.
const juce::File kExample (juce::String (TONESCRIBE_EXAMPLES_DIR) + "/example.ogg");

/** Runs what other threads have posted to the message thread so far. */
void dispatchPendingMessages()
{
    // Returns as soon as the queue is empty and does not wait for messages still to come. A test
    // that expects late ones has to sleep first.
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

// Writes a mono tone and returns its path. The result of the write is not checked here; the
// callers assert that the file loads.
juce::File writeTone (const juce::String& name, int samples, double rate)
{
    auto file = useTemporaryHome().getChildFile (name);
    writeAudioFile (file, "wav", makeTone (1, samples, rate), rate);
    return file;
}
} // namespace

TEST (TranscriptionJob, LoadedFileEndsTranscribedAndRerunsSkipTheModels)
{
    ProcessorHarness host;
    ASSERT_TRUE (host.store().loadAudioFile (kExample.getFullPathName()));
    ASSERT_TRUE (host.waitUntilTranscribed());
    EXPECT_EQ (host.processor->getNumModelRuns(), 1);
    // The job itself ends just after it has published the result.
    for (int i = 0; i < 1000 && host.processor->getNumQueuedJobs() > 0; ++i)
        juce::Thread::sleep (1);
    EXPECT_EQ (host.processor->getNumQueuedJobs(), 0);
    // A loaded file gets the rhythm found in it: a grid, whose tempo is the MIDI file's.
    const auto& rhythm = host.processor->getHostRhythmInfo();
    EXPECT_TRUE (rhythm.quantizable);
    EXPECT_TRUE (host.processor->isRhythmFoundInTake());
    EXPECT_EQ (*rhythm.tempoBpm, host.processor->getTranscriptionTempoBpm());
    ASSERT_TRUE (host.processor->getExportPosition().has_value());
    EXPECT_EQ (host.processor->getExportPosition()->bpm, host.processor->getTranscriptionTempoBpm());

    // A transcription option rebuilds the notes from the stored posteriorgrams.
    host.processor->getTranscriptionOptions().minNoteDurationMs = 580.0f;
    host.processor->rerunNoteCreation();
    host.processor->finishPendingRebuilds();
    EXPECT_EQ (host.processor->getNumModelRuns(), 1);
    for (const auto& note : host.processor->getFinalNotes())
        EXPECT_GT (note.frameEnd - note.frameBegin, 50);

    // A note option only post-processes: the range limits the final notes.
    host.processor->getNoteOptions().lowestNote = 60;
    host.processor->getNoteOptions().highestNote = 72;
    host.processor->rerunPostProcessing();
    host.processor->finishPendingRebuilds();
    EXPECT_EQ (host.processor->getNumModelRuns(), 1);
    for (const auto& note : host.processor->getFinalNotes())
    {
        EXPECT_GE (note.midiNote, 60);
        EXPECT_LE (note.midiNote, 72);
    }
    EXPECT_EQ (host.state(), ProcessorState::Transcribed);
}

// Instances alive at once share the feature model's session: each transcribes as one alone does,
// while the others transcribe too.
TEST (TranscriptionJob, InstancesAliveTogetherTranscribeAsOneAlone)
{
    std::vector<NoteEvent> alone;
    {
        ProcessorHarness host;
        ASSERT_TRUE (host.store().loadAudioFile (kExample.getFullPathName()));
        ASSERT_TRUE (host.waitUntilTranscribed());
        alone = host.processor->getFinalNotes();
    }
    ASSERT_FALSE (alone.empty());

    ProcessorHarness first, second;
    ASSERT_TRUE (first.store().loadAudioFile (kExample.getFullPathName()));
    ASSERT_TRUE (second.store().loadAudioFile (kExample.getFullPathName()));
    ASSERT_TRUE (first.waitUntilTranscribed());
    ASSERT_TRUE (second.waitUntilTranscribed());
    EXPECT_EQ (first.processor->getFinalNotes(), alone);
    EXPECT_EQ (second.processor->getFinalNotes(), alone);
}

TEST (TranscriptionJob, OneSecondIsTranscribedAndLessEndsEmpty)
{
    struct Case
    {
        int samples;
        bool transcribed;
    };
    // At 22050 Hz the first case is exactly one second and the second is 0.9 s, so the limit
    // includes one second itself.
    for (const auto& c : { Case { 22050, true }, Case { 19845, false } })
    {
        ProcessorHarness host (22050.0, 441);
        ASSERT_TRUE (host.store().loadAudioFile (writeTone ("short.wav", c.samples, 22050.0).getFullPathName()));
        EXPECT_EQ (host.waitUntilTranscribed(), c.transcribed) << c.samples;
        // A loaded file too short to transcribe is named as such.
        EXPECT_EQ (host.messages.empty(), c.transcribed);
        // A source that is too short is turned away before the models run, so the count stays at
        // 0.
        EXPECT_EQ (host.processor->getNumModelRuns(), c.transcribed ? 1 : 0);
    }
}

TEST (TranscriptionJob, OptionChangesOutsideTranscribedWaitForTheNextTranscription)
{
    ProcessorHarness host;
    host.processor->getTranscriptionOptions().noteSensibility = 0.2f;
    // No source has been loaded, so both reruns have to return without starting a job or changing
    // the state.
    host.processor->rerunNoteCreation();
    host.processor->rerunPostProcessing();
    EXPECT_EQ (host.state(), ProcessorState::Empty);
    EXPECT_TRUE (host.processor->getFinalNotes().empty());
    EXPECT_EQ (host.processor->getNumModelRuns(), 0);
}

// A recording without a beat to find (a steady tone) takes the tempo the host reported, else 120.
TEST (TranscriptionJob, TranscriptionTempoFollowsTheHostOr120)
{
    struct Case
    {
        std::optional<double> hostBpm;
        double expected;
    };
    for (const auto& c : { Case { 90.0, 90.0 }, Case { 0.0, 120.0 }, Case { std::nullopt, 120.0 } })
    {
        ProcessorHarness host;
        host.playHead.transport = noPosition();
        if (c.hostBpm)
        {
            host.playHead.transport = fullTransport (*c.hostBpm, 4, 4, 0.0, 0.0, false);
            host.process (juce::AudioBuffer<float> (2, 512));
        }
        host.store().startRecording();
        host.process (makeTone (2, 44100 * 2, 44100.0));
        host.stopRecordingAndWait();
        ASSERT_TRUE (host.waitUntilTranscribed());
        EXPECT_EQ (host.processor->getTranscriptionTempoBpm(), c.expected);
        host.processor->resetToEmpty();
    }
}

TEST (TranscriptionJob, RecordingWithAPlayingHostIsQuantizedOnItsGrid)
{
    const auto example = [&]
    {
        juce::AudioBuffer<float> buffer;
        double rate = 0.0;
        EXPECT_TRUE (readAudioFile (kExample.getFullPathName(), buffer, rate));
        juce::AudioBuffer<float> at44k;
        resampleBuffer (buffer, at44k, rate, 44100.0);
        juce::AudioBuffer<float> stereo (2, at44k.getNumSamples());
        stereo.copyFrom (0, 0, at44k, 0, 0, at44k.getNumSamples());
        stereo.copyFrom (1, 0, at44k, 0, 0, at44k.getNumSamples());
        return stereo;
    }();

    struct Case
    {
        bool playing;
        bool quantizable;
    };
    for (const auto& c : { Case { true, true }, Case { false, false } })
    {
        ProcessorHarness host;
        host.processor->getRhythmOptions().timeDivisionIndex = 3; // "1/4"
        host.processor->getRhythmOptions().quantizeForce = 1.0f;
        // 120 bpm in 3/4, half a beat into a bar: the recording starts 0.25 s after the bar line.
        host.playHead.transport = fullTransport (120.0, 3, 4, 3.0, 3.5, c.playing);
        host.store().startRecording();
        host.process (example);
        host.stopRecordingAndWait();
        ASSERT_TRUE (host.waitUntilTranscribed());

        // With the host stopped the rhythm is found in the take, in the host's time signature.
        const auto& rhythm = host.processor->getHostRhythmInfo();
        EXPECT_TRUE (rhythm.quantizable);
        EXPECT_EQ (host.processor->isRhythmFoundInTake(), ! c.quantizable);
        EXPECT_EQ (host.processor->getTimeSignatureText(), "3 / 4");
        const auto& notes = host.processor->getFinalNotes();
        int onGrid = 0;
        for (const auto& note : notes)
        {
            const double fromBar = note.timeBegin + 0.25;
            const double offGrid = std::abs (fromBar / 0.5 - std::round (fromBar / 0.5));
            onGrid += offGrid < 1.0e-9 ? 1 : 0;
        }
        if (c.quantizable)
        {
            EXPECT_EQ (onGrid, static_cast<int> (notes.size()));
        }
        host.processor->resetToEmpty();
        EXPECT_FALSE (host.processor->getHostRhythmInfo().quantizable);
    }
}

// A file loaded after a recording on the host's grid gets its own rhythm, not the host's.
TEST (TranscriptionJob, LoadedFileGetsItsOwnRhythm)
{
    ProcessorHarness host;
    host.playHead.transport = fullTransport (137.0, 4, 4, 0.0, 0.5, true);
    host.store().startRecording();
    host.process (makeTone (2, 44100 * 2, 44100.0));
    host.stopRecordingAndWait();
    ASSERT_TRUE (host.waitUntilTranscribed());
    ASSERT_TRUE (host.processor->getHostRhythmInfo().quantizable);
    EXPECT_FALSE (host.processor->isRhythmFoundInTake());
    EXPECT_EQ (host.processor->getTranscriptionTempoBpm(), 137.0);

    ASSERT_TRUE (host.store().loadAudioFile (kExample.getFullPathName()));
    ASSERT_TRUE (host.waitUntilTranscribed());
    EXPECT_TRUE (host.processor->getHostRhythmInfo().quantizable);
    EXPECT_TRUE (host.processor->isRhythmFoundInTake());
    EXPECT_NE (host.processor->getTranscriptionTempoBpm(), 137.0);
}

// The user's corrections move the grid, the quantized notes and the MIDI file's alignment together.
TEST (TranscriptionJob, CorrectedRhythmMovesGridNotesAndExport)
{
    ProcessorHarness host;
    host.processor->getRhythmOptions().timeDivisionIndex = 3; // "1/4"
    host.processor->getRhythmOptions().quantizeForce = 1.0f;
    ASSERT_TRUE (host.store().loadAudioFile (kExample.getFullPathName()));
    ASSERT_TRUE (host.waitUntilTranscribed());

    struct Case
    {
        double bpm;
        int numerator;
        double firstBarLine;
    };
    for (const auto& c : { Case { 90.0, 3, 0.4 }, Case { 150.0, 4, 1.1 } })
    {
        host.processor->setRhythm (c.bpm, c.numerator, 4, c.firstBarLine);
        host.processor->finishPendingRebuilds();
        const auto& rhythm = host.processor->getHostRhythmInfo();
        EXPECT_EQ (host.processor->getTranscriptionTempoBpm(), c.bpm);
        EXPECT_NEAR (firstBarLineSeconds (rhythm), c.firstBarLine, 1.0e-9);
        EXPECT_EQ (host.processor->getTimeSignatureText(), juce::String (c.numerator) + " / 4");
        const double beat = 60.0 / c.bpm;
        for (const auto& note : host.processor->getFinalNotes())
        {
            const double beats = (note.timeBegin - c.firstBarLine) / beat;
            EXPECT_NEAR (beats, std::round (beats), 1.0e-6) << note.timeBegin;
        }
        const auto position = host.processor->getExportPosition();
        ASSERT_TRUE (position.has_value());
        // Tick 0 of the file is the bar line before the start: firstBarLine lies a whole number of bars after it.
        const double offset = (*position->ppqPosition - *position->ppqPositionOfLastBarStart) * beat;
        const double bars = (offset + c.firstBarLine) / (c.numerator * beat);
        EXPECT_NEAR (bars, std::round (bars), 1.0e-9);
    }

    // A typed tempo keeps the first bar line where it was.
    host.processor->setTranscriptionTempoBpm (75.0);
    EXPECT_EQ (*host.processor->getHostRhythmInfo().tempoBpm, 75.0);
    EXPECT_NEAR (firstBarLineSeconds (host.processor->getHostRhythmInfo()), 1.1, 1.0e-9);
}

TEST (TranscriptionJob, RecordingStartsOnlyFromEmptyOrTranscribedAndReplacesThePlayedSource)
{
    ProcessorHarness host;
    // A long file keeps its job busy: its source must not change under it.
    ASSERT_TRUE (host.store().loadAudioFile (writeTone ("long.wav", 44100 * 120, 44100.0).getFullPathName()));
    ASSERT_EQ (host.state(), ProcessorState::Transcribing);
    host.store().startRecording();
    EXPECT_FALSE (host.store().isRecording());
    EXPECT_EQ (host.state(), ProcessorState::Transcribing);
    ASSERT_TRUE (host.waitUntilTranscribed (120000));

    // From a shown transcription, while the audio thread plays its source, a recording replaces it.
    host.processor->getPlayer().setPlaying (true);
    {
        AudioCallbackThread audio (host);
        audio.waitForBlocks (10);
        host.store().startRecording();
        ASSERT_TRUE (host.store().isRecording());
        EXPECT_EQ (host.state(), ProcessorState::Recording);
        EXPECT_FALSE (host.processor->getPlayer().isPlaying());
        audio.waitForBlocks (static_cast<int> (1.5 * 44100.0 / 512.0) + 2);
        host.stopRecordingAndWait();
        ASSERT_TRUE (host.waitUntilTranscribed());
        host.processor->getPlayer().setPlaying (true);
        audio.waitForBlocks (10);
    }
    EXPECT_EQ (host.processor->getNumModelRuns(), 2);
    EXPECT_TRUE (host.store().getFileName().isEmpty());
    const auto recorded = host.store().getSourceBuffer().getNumSamples();
    EXPECT_GE (recorded, static_cast<int> (1.5 * 44100.0));
    EXPECT_LT (recorded, 44100 * 10);
    EXPECT_NEAR (host.store().getDurationSeconds(), recorded / 44100.0, 0.01);
}

TEST (TranscriptionJob, FailedTranscriptionLeavesANewerRecordingAlone)
{
    ProcessorHarness host;
    // A division outside the table makes the job's time quantization fail.
    host.processor->getRhythmOptions().timeDivisionIndex = 99;
    host.processor->getRhythmOptions().quantizeForce = 1.0f;
    host.playHead.transport = fullTransport (120.0, 4, 4, 0.0, 0.5, true);
    host.store().startRecording();
    host.process (makeTone (2, 44100 * 2, 44100.0));
    host.stopRecordingAndWait();
    EXPECT_FALSE (host.waitUntilTranscribed());
    ASSERT_EQ (host.state(), ProcessorState::Empty);

    // A recording started before the failure's clean-up reaches the message thread.
    host.processor->getRhythmOptions().timeDivisionIndex = 5;
    host.store().startRecording();
    ASSERT_TRUE (host.store().isRecording());
    dispatchPendingMessages();
    EXPECT_TRUE (host.store().isRecording());
    EXPECT_EQ (host.state(), ProcessorState::Recording);
    ASSERT_EQ (host.messages.size(), 1u);
    EXPECT_EQ (host.messages[0].first, "Transcription failed.");

    host.process (makeTone (2, 44100 * 2, 44100.0));
    host.stopRecordingAndWait();
    EXPECT_TRUE (host.waitUntilTranscribed());
}

TEST (TranscriptionJob, ClearWhileTheJobRunsEndsEmptyForGood)
{
    ProcessorHarness host;
    ASSERT_TRUE (host.store().loadAudioFile (writeTone ("long.wav", 44100 * 60, 44100.0).getFullPathName()));
    ASSERT_EQ (host.state(), ProcessorState::Transcribing);
    // Gives the job time to get going, so that the reset meets work in progress and not merely a
    // queued job.
    juce::Thread::sleep (50);
    host.processor->resetToEmpty();
    EXPECT_EQ (host.state(), ProcessorState::Empty);
    // The reset has to remove the job before it returns; a job still running could write its
    // results into the cleared processor.
    EXPECT_EQ (host.processor->getNumQueuedJobs(), 0);
    EXPECT_EQ (host.store().getNumDownsampledSamples(), 0u);
    // Anything that the job might still post gets time to arrive and is then dispatched, to show
    // that Empty is final.
    juce::Thread::sleep (100);
    dispatchPendingMessages();
    EXPECT_EQ (host.state(), ProcessorState::Empty);
    EXPECT_TRUE (host.processor->getFinalNotes().empty());
    EXPECT_TRUE (host.messages.empty());
}
