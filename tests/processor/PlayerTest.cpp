#include "support/AllocationCounter.h"
#include "support/AudioFixtures.h"
#include "support/ProcessorHarness.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace tonescribe;
using namespace tonescribe::testing;

namespace
{
/** A processor showing a loaded source of `seconds` silence, with the given notes (start, end, MIDI note). */
struct PlayerFixture
{
    struct Note
    {
        // Seconds on the time line of the source; they become the time stamps of the MIDI events.
        double start, end;
        int midiNote;
    };

    explicit PlayerFixture (std::vector<Note> notes, double seconds = 3.0, bool mono = false, double rate = 44100.0)
        : host (rate, 512, mono)
    {
        useTemporaryHome();
        const auto file = useTemporaryHome().getChildFile ("player-source.wav");
        // The source is silent so that whatever sounds comes from the notes; its length alone
        // matters, 3.0 s at 44100 Hz giving 132300 samples.
        juce::AudioBuffer<float> silence (1, static_cast<int> (seconds * rate));
        silence.clear();
        writeAudioFile (file, "wav", silence, rate);
        host.store().loadAudioFile (file.getFullPathName());
        waitForJob();
        // Set only once the queue is empty, and needed because setPlaying() is refused in other
        // states such as Transcribing.
        host.processor->setState (ProcessorState::Transcribed);
        // Mute keeps the input out of the output. JUCE leaves the samples of a new AudioBuffer
        // undefined, and run() passes such buffers in, so the checks for exact zeros rest on this.
        host.processor->parameters.getParameter ("MUTE")->setValueNotifyingHost (1.0f);

        for (const auto& n : notes)
        {
            events.push_back (juce::MidiMessage::noteOn (1, n.midiNote, 0.8f).withTimeStamp (n.start));
            // The cast picks the integer velocity overload; a plain 0 would be ambiguous between
            // that one and the float one.
            events.push_back (juce::MidiMessage::noteOff (1, n.midiNote, static_cast<juce::uint8> (0)).withTimeStamp (n.end));
        }
        // The pairs above are in note order, not time order. A stable sort keeps events of equal
        // time as they were pushed, so a note ending at 1.0 s still comes before a later listed
        // one that starts there.
        std::stable_sort (events.begin(), events.end(),
                          [] (const auto& a, const auto& b) { return a.getTimeStamp() < b.getTimeStamp(); });
        player().setEvents (events);
    }

    TranscriptionPlayer& player() { return host.processor->getPlayer(); }

    /** Shows `source` (mono, at the host rate) as the transcribed audio; the notes stay as they were set. */
    void showSource (const juce::AudioBuffer<float>& source)
    {
        const auto file = useTemporaryHome().getChildFile ("player-shown.wav");
        ASSERT_TRUE (writeAudioFile (file, "wav", source, host.sampleRate));
        // A failed ASSERT leaves this helper only; the calling test runs on and fails again at its
        // own checks.
        ASSERT_TRUE (host.store().loadAudioFile (file.getFullPathName()));
        waitForJob();
        host.processor->setState (ProcessorState::Transcribed);
        // Loading started another transcription, so the fixture's notes are set again after it has
        // finished.
        player().setEvents (events);
    }

    /** The transcription of the loaded source runs on the job thread; these tests set their own notes after it. */
    void waitForJob()
    {
        // Polls for at most 2000 times 5 ms, about 10 s plus overhead, so a stuck job fails the
        // test instead of hanging it.
        for (int i = 0; i < 2000 && host.processor->getNumQueuedJobs() > 0; ++i)
            juce::Thread::sleep (5);
        ASSERT_EQ (host.processor->getNumQueuedJobs(), 0);
    }

    juce::AudioBuffer<float> run (double seconds)
    {
        // The length is cut to whole samples but not to whole blocks: 0.1 s at 44100 Hz is 4410
        // samples, or 8.6 blocks of 512. Checks on positions after a run therefore need some
        // tolerance.
        return host.process (juce::AudioBuffer<float> (2, static_cast<int> (seconds * host.sampleRate)));
    }

    void setLevel (const char* id, float decibels)
    {
        auto* parameter = host.processor->parameters.getParameter (id);
        // The parameter takes a normalised value, so decibels are converted first; -36 dB, the
        // bottom of the range, becomes 0.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (decibels));
    }

    /** Runs whole blocks only, so that two fixtures stay block-aligned. */
    juce::AudioBuffer<float> runBlocks (int blocks)
    {
        return host.process (juce::AudioBuffer<float> (2, blocks * host.blockSize));
    }

    ProcessorHarness host;
    // Kept after the constructor so that showSource() can set the same notes again.
    std::vector<juce::MidiMessage> events;
};

// Compares with exact zero, so even the faintest sample counts. An all-silent channel gives -1,
// which also fails the onset checks that allow 512 samples around a later start.
int firstNonZero (const juce::AudioBuffer<float>& buffer, int channel = 0)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        if (buffer.getSample (channel, i) != 0.0f)
            return i;
    return -1;
}
} // namespace

TEST (Player, NoteStartsAtItsOwnSampleInsideTheBlock)
{
    PlayerFixture fixture ({ { 1.0, 1.5, 69 } });
    fixture.player().setPlaying (true);
    const auto out = fixture.run (2.0);
    // 1.000 s at 44100 Hz falls in the block starting at 44032, at offset 68.
    EXPECT_EQ (firstNonZero (out), 44032 + 68);
    // 2.0 s is 88200 samples, 172 blocks and 136 samples over, hence the tolerance of one block.
    EXPECT_NEAR (fixture.player().getPositionSeconds(), 2.0, 512.0 / 44100.0);
}

TEST (Player, LevelsRampAndMinus36IsSilence)
{
    PlayerFixture fixture ({ { 0.0, 2.5, 60 } });
    fixture.setLevel ("MIDI_LEVEL_DB", -36.0f);
    fixture.player().setPlaying (true);
    const auto silent = fixture.run (0.5);
    // The bottom of the range must be true silence: taken as plain decibels, -36 dB would still be
    // a gain of about 0.016.
    EXPECT_EQ (silent.getMagnitude (0, silent.getNumSamples()), 0.0f);

    fixture.setLevel ("MIDI_LEVEL_DB", 0.0f);
    const auto rising = fixture.run (0.5);
    // The first block after the change ramps up from silence; the next ones play at unity.
    EXPECT_LT (std::abs (rising.getSample (0, 1)), std::abs (rising.getSample (0, 600)) + 1.0e-3f);
    // Leaves out the first 512 samples, the block in which the level is still rising.
    EXPECT_GT (rising.getMagnitude (0, 512, rising.getNumSamples() - 512), 0.1f);
    // Stereo output: both channels carry the same synthesiser signal.
    EXPECT_EQ (rising.getSample (1, 3000), rising.getSample (0, 3000));
}

TEST (Player, SourceAudioPlaysAtItsLevelAndWraps)
{
    PlayerFixture fixture ({}, 1.5);
    // Replace the silent source by a tone file and show it again.
    const auto file = useTemporaryHome().getChildFile ("player-tone.wav");
    ASSERT_TRUE (writeAudioFile (file, "wav", makeTone (1, 44100 * 2, 44100.0, 0.5f), 44100.0));
    ASSERT_TRUE (fixture.host.store().loadAudioFile (file.getFullPathName()));
    fixture.waitForJob();
    fixture.host.processor->setState (ProcessorState::Transcribed);
    fixture.player().setEvents ({});

    fixture.player().setPlaying (true);
    fixture.run (0.1); // fade in from silence over the first block
    const auto unity = fixture.run (0.2);
    EXPECT_NEAR (unity.getMagnitude (0, 0, unity.getNumSamples()), 0.5f, 0.01f);
    EXPECT_NEAR (unity.getMagnitude (1, 0, unity.getNumSamples()), 0.5f, 0.01f); // mono source on both sides

    fixture.setLevel ("AUDIO_LEVEL_DB", -36.0f);
    // 2205 samples, more than four blocks, so the ramp down is over before the next run is checked
    // for exact zeros.
    fixture.run (0.05);
    const auto silent = fixture.run (0.2);
    EXPECT_EQ (silent.getMagnitude (0, silent.getNumSamples()), 0.0f);
}

TEST (Player, PauseReleasesAndPlayResumes)
{
    PlayerFixture fixture ({ { 0.1, 2.5, 64 } });
    fixture.player().setPlaying (true);
    fixture.run (1.0);
    EXPECT_EQ (fixture.player().getNumActiveVoices(), 1);

    fixture.player().setPlaying (false);
    const auto tail = fixture.run (0.2);
    // The note releases over 0.08 s, then the output is silent.
    EXPECT_GT (tail.getMagnitude (0, 0, 1000), 0.0f);
    // The window covers samples 4410 to 6409. The release of 0.08 s ends after 3528 samples, so it
    // must be over by then.
    EXPECT_EQ (tail.getMagnitude (0, static_cast<int> (0.1 * 44100), 2000), 0.0f);
    EXPECT_EQ (fixture.player().getNumActiveVoices(), 0);
    const double pausedAt = fixture.player().getPositionSeconds();
    // Another 0.2 s was processed after the pause, yet the position stays near 1.0: the release
    // tail does not move the time line.
    EXPECT_NEAR (pausedAt, 1.0, 0.02);

    // Resuming does not restart the held note: it sounds again only from its next note-on.
    fixture.player().setPlaying (true);
    // Plays from about 1.0 s to 1.3 s, inside the note but past its start at 0.1 s, so no note-on
    // falls in this run.
    const auto resumed = fixture.run (0.3);
    EXPECT_EQ (resumed.getMagnitude (0, 0, resumed.getNumSamples()), 0.0f);
}

// A pause that slipped in between a block's reading of the transport flag and its note-ons left
// those notes sounding with no note-off to come: pausing now waits for the block in flight.
TEST (Player, PauseWaitsForTheBlockInFlight)
{
    PlayerFixture fixture ({ { 0.1, 2.5, 64 } });
    fixture.player().setPlaying (true);
    std::atomic<bool> paused { false };
    std::thread pauser;
    {
        // The host's audio callback holds this lock around every block.
        const juce::ScopedLock blockInFlight (fixture.host.processor->getCallbackLock());
        pauser = std::thread (
            [&]
            {
                fixture.player().setPlaying (false);
                paused = true;
            });
        juce::Thread::sleep (100);
        EXPECT_FALSE (paused.load());
        EXPECT_TRUE (fixture.player().isPlaying());
    }
    pauser.join();
    EXPECT_FALSE (fixture.player().isPlaying());
}

TEST (Player, SeekInsideANoteLeavesItSilentAndIgnoresTimesOutside)
{
    PlayerFixture fixture ({ { 0.5, 1.0, 60 }, { 1.5, 2.0, 62 } });
    fixture.player().seek (0.75);
    EXPECT_DOUBLE_EQ (fixture.player().getPositionSeconds(), 0.75);
    // Notes and source audio have separate positions, and one seek must move both.
    EXPECT_DOUBLE_EQ (fixture.player().getAudioPositionSeconds(), 0.75);
    fixture.player().seek (fixture.host.store().getDurationSeconds()); // at the end: ignored
    fixture.player().seek (-1.0);
    EXPECT_DOUBLE_EQ (fixture.player().getPositionSeconds(), 0.75);

    fixture.player().setPlaying (true);
    // Reaches 1.75 s. The end of the first note at 1.0 s is passed on the way and must not make a
    // sound.
    const auto out = fixture.run (1.0);
    // Nothing until the second note at 1.5 s, 0.75 s after the seek position.
    EXPECT_NEAR (firstNonZero (out), static_cast<int> (0.75 * 44100), 512);
}

TEST (Player, EndOfTheTimeLineStopsAndRewindsTheNotes)
{
    PlayerFixture fixture ({ { 0.2, 0.8, 60 } }, 1.0);
    fixture.player().setPlaying (true);
    // Runs 0.2 s past the end of the 1 s source, so the stop comes from the player and not from
    // the test.
    fixture.run (1.2);
    EXPECT_FALSE (fixture.player().isPlaying());
    EXPECT_EQ (fixture.player().getPositionSeconds(), 0.0);

    fixture.player().setPlaying (true);
    // Playing again without a seek brings the note back at 0.2 s, sample 8820, which shows that
    // the event list was rewound along with the position.
    const auto again = fixture.run (0.5);
    EXPECT_NEAR (firstNonZero (again), static_cast<int> (0.2 * 44100), 512);
}

TEST (Player, PlayIsRefusedUnlessTranscribedAndResetRewinds)
{
    PlayerFixture fixture ({ { 0.2, 0.8, 60 } });
    fixture.host.processor->setState (ProcessorState::Transcribing);
    fixture.player().setPlaying (true);
    // The request is dropped, not kept for later: the test has to call setPlaying() again once the
    // state is Transcribed.
    EXPECT_FALSE (fixture.player().isPlaying());

    fixture.host.processor->setState (ProcessorState::Transcribed);
    fixture.player().setPlaying (true);
    fixture.run (0.5);
    fixture.player().reset();
    EXPECT_FALSE (fixture.player().isPlaying());
    EXPECT_EQ (fixture.player().getPositionSeconds(), 0.0);
    EXPECT_EQ (fixture.player().getAudioPositionSeconds(), 0.0);
}

TEST (Player, MonoOutputFillsChannelZeroOnly)
{
    // The last argument makes the host mono. run() still passes two channels in, and the harness
    // returns one.
    PlayerFixture fixture ({ { 0.0, 1.0, 60 } }, 2.0, true);
    fixture.player().setPlaying (true);
    const auto out = fixture.run (0.5);
    ASSERT_EQ (out.getNumChannels(), 1);
    EXPECT_GT (out.getMagnitude (0, 0, out.getNumSamples()), 0.05f);
}

TEST (Player, ReplacingTheNotesSilencesRemovedOnesAtOnce)
{
    PlayerFixture fixture ({ { 0.1, 2.0, 60 } });
    fixture.player().setPlaying (true);
    fixture.run (0.5);
    ASSERT_EQ (fixture.player().getNumActiveVoices(), 1);
    // Swapped at about 0.5 s, while the note is sounding. Its note-off at 2.0 s goes with the
    // list, so the player itself has to end the voice.
    fixture.player().setEvents ({});
    const auto out = fixture.run (0.3);
    // Starting 0.1 s after the swap leaves room for a release like the 0.08 s one after a pause.
    EXPECT_EQ (out.getMagnitude (0, static_cast<int> (0.1 * 44100), 2000), 0.0f);
    EXPECT_EQ (fixture.player().getNumActiveVoices(), 0);
}

TEST (Player, ProcessBlockAllocatesNothingWhilePlaying)
{
    std::vector<PlayerFixture::Note> notes;
    // Notes start every 0.05 s and last 0.3 s, so about six overlap. The last one runs from 1.95 s
    // to 2.25 s, inside the warm-up run of 2.5 s.
    for (int i = 0; i < 40; ++i)
        notes.push_back ({ 0.05 * i, 0.05 * i + 0.3, 40 + i });
    PlayerFixture fixture (notes, 4.0);
    fixture.player().setPlaying (true);
    fixture.run (2.5); // the synthesiser's note list reaches its working size

    fixture.player().seek (0.0);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    // Created after the buffers, so that their own allocations are not counted.
    ScopedAllocationCounter counter;
    // 200 blocks of 512 are 102400 samples, about 2.3 s: every note starts and ends again while
    // allocations are counted, and the end of the 4 s source is not reached.
    for (int i = 0; i < 200; ++i)
    {
        block.clear();
        fixture.host.processor->processBlock (block, midi);
    }
    EXPECT_EQ (counter.count(), 0u);
}

TEST (Player, LevelChangesRampLinearlyOverOneBlock)
{
    struct Case
    {
        const char* id;
        bool notes; // else the source audio
    };
    for (const auto& c : { Case { "MIDI_LEVEL_DB", true }, Case { "AUDIO_LEVEL_DB", false } })
    {
        SCOPED_TRACE (c.id);
        const std::vector<PlayerFixture::Note> notes { { 0.0, 2.5, 60 } };
        // Two equal fixtures run in step: this one stays at 0 dB as the reference, the other
        // changes its level. Dividing out the waveform is then not needed to see the gain.
        PlayerFixture steady (c.notes ? notes : std::vector<PlayerFixture::Note> {});
        PlayerFixture changed (c.notes ? notes : std::vector<PlayerFixture::Note> {});
        if (! c.notes)
        {
            const auto tone = makeTone (1, 44100 * 3, 44100.0, 0.5f);
            steady.showSource (tone);
            changed.showSource (tone);
        }
        changed.setLevel (c.id, -36.0f);
        steady.player().setPlaying (true);
        changed.player().setPlaying (true);
        steady.runBlocks (20);
        EXPECT_EQ (changed.runBlocks (20).getMagnitude (0, 0, 20 * 512), 0.0f);

        // From silence back to 0 dB: the next block rises linearly from 0, the one after is at unity.
        changed.setLevel (c.id, 0.0f);
        const auto reference = steady.runBlocks (2);
        const auto ramped = changed.runBlocks (2);
        // Guards the comparison below, which would hold for any ramp if the reference were silent.
        ASSERT_GT (reference.getMagnitude (0, 0, 512), 0.05f);
        // The gain at sample i is i / 512: 0 at the first sample, 0.5 at sample 256 and just under
        // 1 at sample 511.
        for (int i = 0; i < 512; ++i)
            ASSERT_NEAR (ramped.getSample (0, i), reference.getSample (0, i) * i / 512.0f, 1.0e-5f) << i;
        for (int i = 512; i < 1024; ++i)
            ASSERT_FLOAT_EQ (ramped.getSample (1, i), reference.getSample (1, i)) << i;
    }
}

TEST (Player, NoteUnchangedByNewNotesKeepsSounding)
{
    PlayerFixture fixture ({ { 0.1, 2.0, 60 }, { 0.1, 2.0, 64 } });
    fixture.player().setPlaying (true);
    fixture.run (0.5);
    ASSERT_EQ (fixture.player().getNumActiveVoices(), 2);

    // The note 64 goes; the note 60 is in the new list as it was.
    fixture.player().setEvents ({ juce::MidiMessage::noteOn (1, 60, 0.8f).withTimeStamp (0.1),
                                  juce::MidiMessage::noteOff (1, 60, static_cast<juce::uint8> (0)).withTimeStamp (2.0) });
    const auto out = fixture.run (0.3);
    // One voice left means the 64 was ended and the 60 was neither dropped nor doubled.
    EXPECT_EQ (fixture.player().getNumActiveVoices(), 1);
    // The note-on at 0.1 s is long past, so sound here can come only from the voice that was kept.
    EXPECT_GT (out.getMagnitude (0, static_cast<int> (0.2 * 44100), 2000), 0.1f);
}

TEST (Player, EndOfTheTimeLineLeavesNothingSounding)
{
    // The second note begins in the last block, 1 ms before the end of a 1 s source.
    PlayerFixture fixture ({ { 0.2, 0.8, 60 }, { 0.999, 1.5, 64 } }, 1.0);
    fixture.player().setPlaying (true);
    // The note at 0.999 s falls in the block starting at sample 44032, which also holds the end at
    // 44100. Its note-off at 1.5 s is never reached, so the stop has to release it.
    fixture.run (1.1);
    EXPECT_FALSE (fixture.player().isPlaying());
    const auto after = fixture.run (2.0);
    // Covers the rest of the 2 s run from 0.1 s on.
    EXPECT_EQ (after.getMagnitude (0, static_cast<int> (0.1 * 44100), static_cast<int> (1.9 * 44100)), 0.0f);
    EXPECT_EQ (fixture.player().getNumActiveVoices(), 0);
}

TEST (Player, SourceWrapsToItsStartAtTheEnd)
{
    PlayerFixture fixture ({}, 1.0);
    const auto tone = makeTone (1, 44100, 44100.0, 0.5f);
    fixture.showSource (tone);
    fixture.player().setPlaying (true);
    fixture.run (1.2);
    EXPECT_FALSE (fixture.player().isPlaying());
    EXPECT_EQ (fixture.player().getAudioPositionSeconds(), 0.0);

    // Played again, the source starts from its first sample.
    fixture.player().setPlaying (true);
    const auto again = fixture.runBlocks (4);
    // Compared with the store's buffer and not with `tone`, so that rounding in the wav file does
    // not matter.
    const auto& source = fixture.host.store().getSourceBuffer();
    for (int i = 0; i < 4 * 512; i += 7)
        ASSERT_NEAR (again.getSample (0, i), source.getSample (0, i), 1.0e-6f) << i;
}

TEST (Player, ClearDuringPlaybackStopsAndRewinds)
{
    PlayerFixture fixture ({ { 0.1, 2.5, 60 } });
    fixture.player().setPlaying (true);
    fixture.run (0.5);
    ASSERT_EQ (fixture.player().getNumActiveVoices(), 1);

    fixture.host.processor->resetToEmpty();
    EXPECT_FALSE (fixture.player().isPlaying());
    EXPECT_EQ (fixture.player().getPositionSeconds(), 0.0);
    EXPECT_EQ (fixture.player().getAudioPositionSeconds(), 0.0);
    const auto tail = fixture.run (0.3);
    // The note releases over 0.08 s, then nothing sounds.
    EXPECT_GT (tail.getMagnitude (0, 0, 500), 0.0f);
    // From 0.1 s to the end of the run, 4410 plus 8820 samples.
    EXPECT_EQ (tail.getMagnitude (0, static_cast<int> (0.1 * 44100), static_cast<int> (0.2 * 44100)), 0.0f);
    EXPECT_EQ (fixture.player().getNumActiveVoices(), 0);
}

TEST (Player, AuditionSoundsWhileHeldWithTheTransportStoppedAndAllocatesNothing)
{
    PlayerFixture fixture ({});
    fixture.run (0.2);
    EXPECT_EQ (fixture.run (0.1).getMagnitude (0, 0, 4410), 0.0f);

    fixture.player().startAudition (64, 100);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    float held = 0.0f;
    {
        ScopedAllocationCounter counter;
        for (int i = 0; i < 40; ++i)
        {
            block.clear();
            fixture.host.processor->processBlock (block, midi);
            held = std::max (held, block.getMagnitude (0, 0, 512));
        }
        EXPECT_EQ (counter.count(), 0u);
    }
    EXPECT_GT (held, 0.01f);
    EXPECT_FALSE (fixture.player().isPlaying());
    EXPECT_EQ (fixture.player().getNumActiveVoices(), 1);

    // A second audition replaces the first (which fades out); releasing ends it.
    fixture.player().startAudition (67, 100);
    fixture.run (1.0);
    EXPECT_EQ (fixture.player().getNumActiveVoices(), 1);
    fixture.player().stopAudition();
    fixture.run (1.0);
    EXPECT_EQ (fixture.player().getNumActiveVoices(), 0);
    EXPECT_EQ (fixture.run (0.1).getMagnitude (0, 0, 4410), 0.0f);
}
