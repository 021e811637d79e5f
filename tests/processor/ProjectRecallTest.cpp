/*
 * Saves a processor's state to a memory block, restores it into another processor and checks what
 * comes back: notes, options, view, parameters, audio and messages. The helpers at the top form
 * the common path: one transcribes an example with settings moved off their defaults, two wrap
 * saving and restoring, and one compares note lists. The tests then vary the block (intact,
 * damaged, cut, old) or the instance that receives it (fresh, recording, transcribing, already
 * holding a take). Counters of model runs and audio encodings show whether a result was restored
 * or computed again. Each test calls useTemporaryHome before it creates a processor.
 */
#include "plugin/RecordingFileLock.h"
#include "support/AudioFixtures.h"
#include "support/ProcessorHarness.h"
#include "support/TestEnvironment.h"

#include "notes/StateFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace tonescribe;
using namespace tonescribe::testing;

namespace
{
const juce::File kExample (juce::String (TONESCRIBE_EXAMPLES_DIR) + "/example.ogg");
const juce::File kParametersOnlyState (juce::String (TONESCRIBE_FIXTURES_DIR) + "/state/params-only-0.1.0.bin");

juce::MemoryBlock saveOf (TonescribeAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

void restore (TonescribeAudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

// Times and amplitudes are compared exactly, without a tolerance, so a save and restore must not
// round them. The size check comes first and leaves the function on a mismatch, which keeps the
// loop from indexing past the end of b. That assertion ends only this helper; the calling test
// carries on.
void expectSameNotes (const std::vector<NoteEvent>& a, const std::vector<NoteEvent>& b)
{
    ASSERT_EQ (a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
    {
        EXPECT_EQ (a[i].timeBegin, b[i].timeBegin) << i;
        EXPECT_EQ (a[i].timeEnd, b[i].timeEnd) << i;
        EXPECT_EQ (a[i].frameBegin, b[i].frameBegin) << i;
        EXPECT_EQ (a[i].midiNote, b[i].midiNote) << i;
        EXPECT_EQ (a[i].amplitude, b[i].amplitude) << i;
        EXPECT_EQ (a[i].bendBins, b[i].bendBins) << i;
    }
}

// Reads the value in the parameter's own unit, such as -9 dB, not the 0 to 1 form that hosts use.
// The id must exist, because the returned pointer is dereferenced unchecked.
float parameter (TonescribeAudioProcessor& processor, const char* id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}

/** The example transcribed, with options and the view away from their defaults. */
void transcribeExample (ProcessorHarness& host)
{
    auto& p = *host.processor;
    // Set before the load, so the transcription that the load starts already uses it. The note
    // options further down are applied afterwards to the finished result by rerunPostProcessing.
    p.getTranscriptionOptions().pitchBendMode = 1;
    ASSERT_TRUE (host.store().loadAudioFile (kExample.getFullPathName()));
    ASSERT_TRUE (host.waitUntilTranscribed());
    p.getNoteOptions().lowestNote = 45;
    p.getNoteOptions().keyRoot = 5;
    p.getNoteOptions().scaleKind = 1;
    p.getNoteOptions().snapMode = 0;
    p.rerunPostProcessing();
    // The rebuild is finished before the tempo changes, and the tempo's own rebuild after that, so
    // callers save settled notes and not a list still being replaced.
    p.finishPendingRebuilds();
    p.setTranscriptionTempoBpm (96.0);
    p.finishPendingRebuilds();
    p.getViewState().pixelsPerSecond = 230.0;
    p.getViewState().scrollSeconds = 3.5;
    p.getViewState().followPlayback = false;
    p.getViewState().windowScale = 1.25;
    auto* level = p.parameters.getParameter ("MIDI_LEVEL_DB");
    // setValueNotifyingHost expects a value from 0 to 1, so the decibels are converted first.
    level->setValueNotifyingHost (level->convertTo0to1 (-9.0f));
}

/** The saved state with the first byte of its audio changed: the FLAC stream no longer reads. */
juce::MemoryBlock withDamagedAudio (const juce::MemoryBlock& saved)
{
    juce::MemoryBlock copy (saved);
    auto* bytes = static_cast<char*> (copy.getData());
    // Written as i + 4 <= size because size - 4 would wrap around to a huge number for a block
    // shorter than four bytes. A block without the marker is returned unchanged.
    for (size_t i = 0; i + 4 <= copy.getSize(); ++i)
        if (std::memcmp (bytes + i, "fLaC", 4) == 0)
        {
            bytes[i] = 'x';
            // Only the first marker is changed. The length and all other bytes stay as they were,
            // so the options and the view in the same block remain readable.
            break;
        }
    return copy;
}
} // namespace

TEST (ProjectRecall, TakeNotesOptionsAndViewComeBackWithoutRunningTheModels)
{
    useTemporaryHome();
    ProcessorHarness original;
    transcribeExample (original);
    const auto saved = saveOf (*original.processor);
    // A reference into the original's store, not a copy, so the original must stay alive and keep
    // its take until the sample comparison below.
    const auto& source = original.store().getSourceBuffer();

    ProcessorHarness reopened;
    restore (*reopened.processor, saved);
    auto& p = *reopened.processor;
    EXPECT_EQ (p.getState(), ProcessorState::Transcribed);
    // No model run and no queued job: the notes compared next can only have come from the saved
    // block.
    EXPECT_EQ (p.getNumModelRuns(), 0);
    EXPECT_EQ (p.getNumQueuedJobs(), 0);
    expectSameNotes (p.getFinalNotes(), original.processor->getFinalNotes());
    EXPECT_TRUE (reopened.messages.empty());

    // The options, the tempo, the view and the parameters.
    EXPECT_EQ (p.getTranscriptionOptions().pitchBendMode.load(), 1);
    EXPECT_EQ (p.getNoteOptions().lowestNote.load(), 45);
    EXPECT_EQ (p.getNoteOptions().keyRoot.load(), 5);
    EXPECT_EQ (p.getNoteOptions().scaleKind.load(), 1);
    EXPECT_EQ (p.getNoteOptions().snapMode.load(), 0);
    EXPECT_EQ (p.getTranscriptionTempoBpm(), 96.0);
    EXPECT_EQ (p.getViewState().pixelsPerSecond, 230.0);
    EXPECT_EQ (p.getViewState().scrollSeconds, 3.5);
    EXPECT_FALSE (p.getViewState().followPlayback);
    EXPECT_EQ (p.getViewState().windowScale, 1.25);
    EXPECT_EQ (parameter (p, "MIDI_LEVEL_DB"), -9.0f);
    EXPECT_EQ (reopened.store().getFileName(), "example");

    // The source: the same samples within a 16-bit step, and the 22050 Hz copy as long.
    const auto& restored = reopened.store().getSourceBuffer();
    ASSERT_EQ (restored.getNumChannels(), source.getNumChannels());
    ASSERT_EQ (restored.getNumSamples(), source.getNumSamples());
    float error = 0.0f;
    for (int c = 0; c < source.getNumChannels(); ++c)
        for (int i = 0; i < source.getNumSamples(); ++i)
            error = std::max (error, std::abs (restored.getSample (c, i) - source.getSample (c, i)));
    // Rounding to 16 bits is off by at most half a step, 0.5 / 32768 or about 0.0000153. The extra
    // 1.0e-7 leaves room for float arithmetic.
    EXPECT_LE (error, 0.5f / 32768.0f + 1.0e-7f);
    EXPECT_EQ (reopened.store().getNumDownsampledSamples(), original.store().getNumDownsampledSamples());

    // Saved again, the state is the same bytes, and the audio is not encoded again.
    const auto again = saveOf (p);
    EXPECT_EQ (again, saved);
    EXPECT_EQ (p.getProjectRecall().getNumEncodings(), 0);
    for (int i = 0; i < 3; ++i)
        saveOf (*original.processor);
    // The original has now been saved four times, once at the start and three times here, yet its
    // audio was encoded once. Later saves of an unchanged take must reuse that result.
    EXPECT_EQ (original.processor->getProjectRecall().getNumEncodings(), 1);

    // A note option applies to the restored raw notes; a transcription option runs the models again.
    p.getNoteOptions().lowestNote = 70;
    p.rerunPostProcessing();
    p.finishPendingRebuilds();
    EXPECT_EQ (p.getState(), ProcessorState::Transcribed);
    // Checked before the loop, which would pass without testing anything if the list were empty.
    EXPECT_FALSE (p.getFinalNotes().empty());
    for (const auto& note : p.getFinalNotes())
        EXPECT_GE (note.midiNote, 70);
    p.getTranscriptionOptions().minNoteDurationMs = 300.0f;
    p.rerunNoteCreation();
    ASSERT_TRUE (reopened.waitUntilTranscribed());
    // The count was 0 after the restore and stayed there through the note option, so this single
    // run belongs to rerunNoteCreation. It also shows that the restored audio is good enough to
    // transcribe.
    EXPECT_EQ (p.getNumModelRuns(), 1);
    EXPECT_FALSE (p.getFinalNotes().empty());
}

TEST (ProjectRecall, RestoreWinsOverARecordingAJobAndAnOpenTake)
{
    useTemporaryHome();
    ProcessorHarness original;
    transcribeExample (original);
    const auto saved = saveOf (*original.processor);

    // Recording: it ends, its files go, nothing runs afterwards.
    {
        ProcessorHarness busy;
        busy.store().startRecording();
        ASSERT_EQ (busy.state(), ProcessorState::Recording);
        busy.process (makeTone (2, 44100, 44100.0));
        // The path is read before the restore, which replaces the source and with it the store's
        // knowledge of this file.
        const auto recordingFile = busy.store().getSourceFile();
        restore (*busy.processor, saved);
        EXPECT_FALSE (busy.store().isRecording());
        EXPECT_EQ (busy.state(), ProcessorState::Transcribed);
        EXPECT_FALSE (recordingFile.exists());
        // One more audio callback after the restore, to show that it does not take the recording
        // up again.
        busy.process (makeTone (2, 4096, 44100.0));
        EXPECT_FALSE (busy.store().isRecording());
        expectSameNotes (busy.processor->getFinalNotes(), original.processor->getFinalNotes());
    }
    // Transcribing: the job is stopped and its result never replaces the restored notes.
    {
        ProcessorHarness busy;
        ASSERT_TRUE (busy.store().loadAudioFile (kExample.getFullPathName()));
        // Guards the test itself: had the job already finished, the restore would have nothing to
        // stop.
        ASSERT_EQ (busy.state(), ProcessorState::Transcribing);
        restore (*busy.processor, saved);
        EXPECT_EQ (busy.processor->getNumQueuedJobs(), 0);
        // There is no event to wait for when something must not happen, so a late result gets 300
        // ms to arrive before the state and notes are checked.
        juce::Thread::sleep (300);
        EXPECT_EQ (busy.state(), ProcessorState::Transcribed);
        expectSameNotes (busy.processor->getFinalNotes(), original.processor->getFinalNotes());
    }
    // A state without a take over a take: Empty.
    {
        ProcessorHarness busy;
        restore (*busy.processor, saved);
        ProcessorHarness fresh;
        restore (*busy.processor, saveOf (*fresh.processor));
        EXPECT_EQ (busy.state(), ProcessorState::Empty);
        EXPECT_TRUE (busy.processor->getFinalNotes().empty());
        EXPECT_EQ (busy.store().getSourceBuffer().getNumSamples(), 0);
        // The first restore set this to -9 dB, so 0 shows that the second one put the parameter
        // back as well.
        EXPECT_EQ (parameter (*busy.processor, "MIDI_LEVEL_DB"), 0.0f);
    }
    // Saved while transcribing: the take comes back and is transcribed again.
    {
        ProcessorHarness busy;
        ASSERT_TRUE (busy.store().loadAudioFile (kExample.getFullPathName()));
        const auto midway = saveOf (*busy.processor);
        ProcessorHarness reopened;
        restore (*reopened.processor, midway);
        EXPECT_EQ (reopened.state(), ProcessorState::Transcribing);
        ASSERT_TRUE (reopened.waitUntilTranscribed());
        ASSERT_TRUE (busy.waitUntilTranscribed());
        EXPECT_EQ (reopened.processor->getNumModelRuns(), 1);
        // From the 16-bit copy of the audio: the notes of the first transcription, within a note or two.
        EXPECT_NEAR (static_cast<double> (reopened.processor->getFinalNotes().size()),
                     static_cast<double> (busy.processor->getFinalNotes().size()), 2.0);
    }
}

TEST (ProjectRecall, UnreadableStatesGiveDefaultsAndSaySo)
{
    useTemporaryHome();
    ProcessorHarness original;
    transcribeExample (original);
    const auto saved = saveOf (*original.processor);

    juce::MemoryBlock newer (saved);
    static_cast<char*> (newer.getData())[4] = 9;
    juce::MemoryBlock cut (saved.getData(), saved.getSize() - 100);
    // A parameters-only state of the first release nested 40000 deep: never parsed.
    juce::String nested = "<PARAMETERS>";
    for (int i = 0; i < 40000; ++i)
        nested << "<a>";
    juce::MemoryBlock deep;
    {
        // The scope matters: the stream trims the block to the bytes written when it is destroyed,
        // so the block must not be used before then.
        juce::MemoryOutputStream out (deep, false);
        out.writeInt (0x21324356);
        // The length counts the terminating zero: 12 bytes for the opening tag plus 40000 times 3
        // is 120012, and 120013 with the zero.
        out.writeInt (nested.getNumBytesAsUTF8() + 1);
        out.write (nested.toRawUTF8(), nested.getNumBytesAsUTF8() + 1);
    }
    struct Case
    {
        const char* name;
        juce::MemoryBlock state;
        const char* message; // title of the message shown, or none
        bool settingsKept;   // the take is refused, the options and the view of a sound state stay
    };
    const Case cases[] = {
        { "newer major version", newer, "Could not restore the saved state.", false },
        { "cut short", cut, "Could not restore the saved state.", false },
        { "damaged audio", withDamagedAudio (saved), "Could not restore the saved take.", true },
        { "deep nesting", deep, nullptr, false },
    };
    for (const auto& c : cases)
    {
        ProcessorHarness host;
        // Each case starts from a full take with changed settings, so falling back to Empty and to
        // defaults is a visible change and not just the state of a new instance.
        transcribeExample (host);
        // Drops whatever the transcription reported, so the count below covers the restore alone.
        host.messages.clear();
        restore (*host.processor, c.state);
        EXPECT_EQ (host.state(), ProcessorState::Empty) << c.name;
        EXPECT_TRUE (host.processor->getFinalNotes().empty()) << c.name;
        // Only the damaged audio case keeps the 45 set by transcribeExample; the others must
        // return to the default of 21. The zoom on the next line follows the same split, 230
        // against 100.
        EXPECT_EQ (host.processor->getNoteOptions().lowestNote.load(), c.settingsKept ? 45 : 21) << c.name;
        EXPECT_EQ (host.processor->getViewState().pixelsPerSecond, c.settingsKept ? 230.0 : 100.0) << c.name;
        if (c.message == nullptr)
            EXPECT_TRUE (host.messages.empty()) << c.name;
        else
        {
            ASSERT_EQ (host.messages.size(), 1u) << c.name;
            EXPECT_EQ (host.messages[0].first, c.message) << c.name;
        }
        // The processor must still take an audio block after a refused state.
        host.process (makeTone (2, 4096, 44100.0));
    }

    // A state of the first release: its parameters, nothing else.
    juce::MemoryBlock legacy;
    ASSERT_TRUE (kParametersOnlyState.loadFileAsData (legacy));
    ProcessorHarness host;
    transcribeExample (host);
    restore (*host.processor, legacy);
    EXPECT_EQ (parameter (*host.processor, "MUTE"), 0.0f);
    EXPECT_EQ (parameter (*host.processor, "AUDIO_LEVEL_DB"), -12.0f);
    EXPECT_EQ (parameter (*host.processor, "MIDI_LEVEL_DB"), 3.0f);
    EXPECT_EQ (host.state(), ProcessorState::Empty);
    // transcribeExample set this to 5. The old state carries no note options, so the default of 3
    // must return instead of the previous take's value.
    EXPECT_EQ (host.processor->getNoteOptions().keyRoot.load(), 3);
}

TEST (ProjectRecall, ATakeOverTheLimitKeepsItsNotesAndItsFile)
{
    const auto home = useTemporaryHome();
    // A loaded file: the project keeps its path; the file is read again on restore.
    {
        ProcessorHarness original;
        // Lowered to 5 seconds so that the example, which is longer, goes over the limit without a
        // huge fixture.
        original.processor->getProjectRecall().setMaxSavedAudioSeconds (5.0);
        const auto file = home.getChildFile ("long take.wav");
        ASSERT_TRUE (writeAudioFile (file, "wav", readStereo (kExample), 44100.0));
        ASSERT_TRUE (original.store().loadAudioFile (file.getFullPathName()));
        ASSERT_TRUE (original.waitUntilTranscribed());
        const auto saved = saveOf (*original.processor);
        EXPECT_LT (saved.getSize(), 100000u);
        EXPECT_EQ (original.processor->getProjectRecall().getNumEncodings(), 0);

        ProcessorHarness reopened;
        reopened.processor->getProjectRecall().setMaxSavedAudioSeconds (5.0);
        restore (*reopened.processor, saved);
        EXPECT_EQ (reopened.state(), ProcessorState::Transcribed);
        expectSameNotes (reopened.processor->getFinalNotes(), original.processor->getFinalNotes());
        EXPECT_EQ (reopened.store().getSourceBuffer().getNumSamples(), original.store().getSourceBuffer().getNumSamples());
        ASSERT_EQ (reopened.messages.size(), 1u);
        EXPECT_TRUE (reopened.messages[0].second.contains ("It is read from " + file.getFullPathName()))
            << reopened.messages[0].second;

        // Its file gone: the notes stay, without their audio.
        ASSERT_TRUE (file.deleteFile());
        ProcessorHarness without;
        restore (*without.processor, saved);
        EXPECT_EQ (without.state(), ProcessorState::Transcribed);
        expectSameNotes (without.processor->getFinalNotes(), original.processor->getFinalNotes());
        EXPECT_EQ (without.store().getSourceBuffer().getNumSamples(), 0);
        // No samples are loaded here, so the duration has to come from the saved state.
        EXPECT_NEAR (without.store().getDurationSeconds(), original.store().getDurationSeconds(), 1.0e-9);
        ASSERT_EQ (without.messages.size(), 1u);
        EXPECT_TRUE (without.messages[0].second.contains ("could not be read")) << without.messages[0].second;
        // Without audio a transcription option cannot apply, and the notes stay.
        without.processor->getTranscriptionOptions().minNoteDurationMs = 400.0f;
        without.processor->rerunNoteCreation();
        EXPECT_EQ (without.state(), ProcessorState::Transcribed);
        EXPECT_FALSE (without.processor->getFinalNotes().empty());
    }

    // A recording: its files outlive the instance and the stale-recording clean-up.
    juce::MemoryBlock saved;
    juce::File recording;
    std::vector<NoteEvent> notes;
    {
        ProcessorHarness original;
        original.processor->getProjectRecall().setMaxSavedAudioSeconds (1.0);
        original.store().startRecording();
        original.process (readStereo (kExample));
        original.stopRecordingAndWait();
        ASSERT_TRUE (original.waitUntilTranscribed());
        recording = original.store().getSourceFile();
        saved = saveOf (*original.processor);
        notes = original.processor->getFinalNotes();
    }
    ASSERT_TRUE (recording.existsAsFile());
    EXPECT_TRUE (RecordingFileLock::isKept (recording));
    // Called directly after the owner is gone, when no live instance holds the files; the kept
    // mark checked above has to protect them.
    RecordingFileLock::deleteStaleRecordings (recording.getParentDirectory());
    ASSERT_TRUE (recording.existsAsFile());
    ProcessorHarness reopened;
    restore (*reopened.processor, saved);
    EXPECT_EQ (reopened.state(), ProcessorState::Transcribed);
    expectSameNotes (reopened.processor->getFinalNotes(), notes);
    // More than 220500 samples, or 5 seconds at 44100 Hz, although the recording instance could
    // save only 1 second of audio: the samples were read from the kept file.
    EXPECT_GT (reopened.store().getSourceBuffer().getNumSamples(), 44100 * 5);
}
