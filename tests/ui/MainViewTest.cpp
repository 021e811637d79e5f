/*
 * These tests drive an open editor with clicks, dropped files and recorded blocks, then compare
 * its controls with the processor's state. A click or block changes the processor or its player,
 * and the view picks that up in its timer callback or from messages. A check on the view therefore
 * often follows waitForState, pumpMessages or a direct call to timerCallback. The fixture holds
 * one processor and one editor per test; the lifetime test builds its own harness so that it can
 * run audio on a second thread.
 */
#include "EditorFixture.h"

#include "ui/ViewMath.h"

#include <cmath>

using namespace tonescribe;
using namespace tonescribe::testing;

namespace
{
// What a state should leave enabled. The mute button has no flag here because it must stay enabled
// in every state.
struct Enablement
{
    bool record, transport, transcriptionAndNotes, rhythm;
};

void expectEnablement (TonescribeMainView& view, const Enablement& expected, const char* where)
{
    EXPECT_EQ (view.getRecordButton().isEnabled(), expected.record) << where;
    // The casts give the braced list a single element type, which the loop needs to deduce it. The
    // four buttons share one flag, so the message adds the button's name to tell them apart.
    for (juce::Button* button :
         { static_cast<juce::Button*> (&view.getClearButton()), static_cast<juce::Button*> (&view.getBackButton()),
           static_cast<juce::Button*> (&view.getPlayPauseButton()), static_cast<juce::Button*> (&view.getCentreButton()) })
        EXPECT_EQ (button->isEnabled(), expected.transport) << where << ": " << button->getName();
    EXPECT_EQ (view.getTranscriptionOptionsView().isEnabled(), expected.transcriptionAndNotes) << where;
    EXPECT_EQ (view.getNoteOptionsView().isEnabled(), expected.transcriptionAndNotes) << where;
    EXPECT_EQ (view.getRhythmOptionsView().isEnabled(), expected.rhythm) << where;
    EXPECT_TRUE (view.getMuteButton().isEnabled()) << where;
}
} // namespace

TEST_F (EditorTest, WindowOpensAtAThousandBySixHundredFortyAndScalesAsAWhole)
{
    EXPECT_EQ (editor->getWidth(), 1000);
    EXPECT_EQ (editor->getHeight(), 640);
    EXPECT_TRUE (editor->isResizable());
    EXPECT_EQ (view().getBounds(), juce::Rectangle<int> (0, 0, 1000, 640));
    EXPECT_EQ (view().getRecordButton().getBounds(), juce::Rectangle<int> (537, 43, 35, 35));
    EXPECT_EQ (view().getMuteButton().getBounds(), juce::Rectangle<int> (943, 38, 24, 24));
    EXPECT_EQ (visualization().getBounds(), juce::Rectangle<int> (328, 120, 642, 491));
}

TEST_F (EditorTest, ControlsFollowTheStateThroughARecording)
{
    expectEnablement (view(), { true, false, false, false }, "Empty");
    EXPECT_FALSE (visualization().midiFileDrag.isVisible());
    EXPECT_FALSE (visualization().tempoField.isVisible());

    // Pressing play while nothing is transcribed leaves the button off.
    view().getPlayPauseButton().setEnabled (true);
    // The button was enabled by hand just before, so the click gets through and the off state has
    // to come from its handling.
    click (view().getPlayPauseButton());
    EXPECT_FALSE (view().getPlayPauseButton().getToggleState());
    // Takes back the forced enablement, so the later checks see what the state alone gives.
    view().updateEnablements();

    // Set before recording starts: the 120 given here is what the tempo field must read after
    // transcription.
    harness->playHead.transport = fullTransport (120.0, 4, 4, 0.0, 0.5, true);
    click (view().getRecordButton());
    EXPECT_EQ (processor().getState(), ProcessorState::Recording);
    EXPECT_TRUE (view().getRecordButton().getToggleState());
    // Record stays enabled while recording because the second click on it is what stops the take.
    expectEnablement (view(), { true, false, false, false }, "Recording");

    harness->process (exampleAudio());
    click (view().getRecordButton());
    // Stopping queues the job at once; the view sees Transcribing until it is done.
    EXPECT_TRUE (processor().getState() == ProcessorState::Transcribing || processor().getState() == ProcessorState::Transcribed);
    // The job may already be done by now, so this look is checked only if the state is still
    // there.
    if (processor().getState() == ProcessorState::Transcribing)
        expectEnablement (view(), { false, false, false, false }, "Transcribing");

    ASSERT_TRUE (waitForState (ProcessorState::Transcribed));
    // Record is off while a transcription is shown; it comes back only after the clear below.
    expectEnablement (view(), { false, true, true, true }, "Transcribed after a recording on a playing host");
    EXPECT_TRUE (visualization().midiFileDrag.isVisible());
    EXPECT_TRUE (visualization().tempoField.isVisible());
    EXPECT_EQ (visualization().tempoField.getText(), "120");
    EXPECT_EQ (processor().getNumModelRuns(), 1);

    click (view().getClearButton());
    EXPECT_EQ (processor().getState(), ProcessorState::Empty);
    expectEnablement (view(), { true, false, false, false }, "cleared");
    EXPECT_FALSE (visualization().midiFileDrag.isVisible());
    EXPECT_FALSE (visualization().tempoField.isVisible());
    // With nothing loaded the region is 50 pixels narrower than its panel: 642 - 50 = 592 at the
    // default size.
    EXPECT_EQ (visualization().region.getWidth(), visualization().getWidth() - 50);
}

// A loaded file gets the rhythm found in it: Time Quantize is available, and the panel and the
// tempo field show the tempo that the drag-out writes.
TEST_F (EditorTest, ALoadedFileEnablesTheRhythmOptionsWithTheFoundRhythm)
{
    dropExampleAndWait();
    expectEnablement (view(), { false, true, true, true }, "Transcribed from a file");
    // The tempo is found in the audio, so the test reads it instead of assuming a number. The
    // panel rounds to whole beats, 119.6 giving 120, while the field has its own formatting.
    const double bpm = processor().getTranscriptionTempoBpm();
    EXPECT_EQ (view().getRhythmOptionsView().tempoLine(), "TEMPO  " + juce::String (std::llround (bpm)));
    EXPECT_EQ (visualization().tempoField.getText().toStdString(), view::tempoFieldText (bpm));
}

// The tempo field follows the processor (a second file, a halved tempo) unless the user is typing in it.
TEST_F (EditorTest, TheTempoFieldShowsWhatTheDragOutWrites)
{
    dropExampleAndWait();
    auto& field = visualization().tempoField;
    field.setText ("90", true);
    pumpMessages (50);
    EXPECT_EQ (processor().getTranscriptionTempoBpm(), 90.0);

    auto& rhythm = view().getRhythmOptionsView();
    click (rhythm.halveTempo);
    // The processor halves 90 to 45 within the click, so this needs no pumping; the field catches
    // up only once messages have run.
    EXPECT_EQ (processor().getTranscriptionTempoBpm(), 45.0);
    pumpMessages (100);
    EXPECT_EQ (field.getText(), "45");

    // A second file while the first is shown: the field takes the new file's tempo.
    dropExampleAndWait();
    pumpMessages (100);
    EXPECT_EQ (field.getText().toStdString(), view::tempoFieldText (processor().getTranscriptionTempoBpm()));
    // Guards the check above, which would also pass if the processor and the field had both kept
    // the first file's 45.
    EXPECT_NE (field.getText(), "45");
}

TEST_F (EditorTest, AShortRecordingEndsEmptyAgain)
{
    click (view().getRecordButton());
    // 22050 samples are half a second at 44.1 kHz, too short to be transcribed, so the state must
    // return to Empty.
    harness->process (juce::AudioBuffer<float> (2, 22050));
    click (view().getRecordButton());
    ASSERT_TRUE (waitForState (ProcessorState::Empty, 5000));
    expectEnablement (view(), { true, false, false, false }, "after a half-second recording");
    EXPECT_FALSE (view().getRecordButton().getToggleState());
}

TEST_F (EditorTest, PlayPauseAndBackFollowThePlayer)
{
    dropExampleAndWait();
    auto& player = processor().getPlayer();

    click (view().getPlayPauseButton());
    EXPECT_TRUE (view().getPlayPauseButton().getToggleState());
    EXPECT_TRUE (player.isPlaying());
    harness->process (juce::AudioBuffer<float> (2, 44100));
    // One second of samples moves the player by one second; the tolerance of 0.05 is about 2205
    // samples.
    EXPECT_NEAR (player.getPositionSeconds(), 1.0, 0.05);

    click (view().getPlayPauseButton());
    EXPECT_FALSE (player.isPlaying());

    click (view().getPlayPauseButton());
    // Scrolled away from the start while playing, so that Back has both a playback to stop and a
    // view to return.
    visualization().viewport.setViewPosition (300, 0);
    click (view().getBackButton());
    EXPECT_FALSE (player.isPlaying());
    EXPECT_FALSE (view().getPlayPauseButton().getToggleState());
    EXPECT_DOUBLE_EQ (player.getPositionSeconds(), 0.0);
    EXPECT_EQ (visualization().viewport.getViewPositionX(), 0);

    // Playback that stops on its own turns the button off within a tick.
    click (view().getPlayPauseButton());
    // Goes past the button, so only the timer callback can notice the change.
    player.setPlaying (false);
    view().timerCallback();
    EXPECT_FALSE (view().getPlayPauseButton().getToggleState());
}

// The state is set to Transcribing by hand with no job queued. Nine ticks must be tolerated as an
// ordinary wait, and the tenth must start the job, which raises the model runs from 1 to 2.
TEST_F (EditorTest, WatchdogLaunchesAJobThatNeverCame)
{
    dropExampleAndWait();
    processor().setState (ProcessorState::Transcribing);
    view().updateEnablements();
    expectEnablement (view(), { false, false, false, false }, "Transcribing");
    // No messages are pumped between these calls, so the view's own timer cannot add ticks and the
    // count stays exact.
    for (int tick = 0; tick < 9; ++tick)
        view().timerCallback();
    EXPECT_EQ (processor().getNumModelRuns(), 1);
    view().timerCallback();
    ASSERT_TRUE (waitForState (ProcessorState::Transcribed));
    EXPECT_EQ (processor().getNumModelRuns(), 2);
}

TEST_F (EditorTest, MuteButtonAndParameterMoveTogether)
{
    auto* mute = processor().parameters.getParameter ("MUTE");
    ASSERT_NE (mute, nullptr);
    const bool initially = mute->getValue() > 0.5f;
    EXPECT_EQ (view().getMuteButton().getToggleState(), initially);
    click (view().getMuteButton());
    EXPECT_EQ (mute->getValue() > 0.5f, ! initially);
    // The opposite direction, from parameter to button, back to the starting value. The button is
    // read only after pumping, since the change may reach it through a message.
    mute->setValueNotifyingHost (initially ? 1.0f : 0.0f);
    pumpMessages (50);
    EXPECT_EQ (view().getMuteButton().getToggleState(), initially);
}

TEST (EditorLifetime, OpeningAndClosingWhileAudioRunsLeavesNothingBehind)
{
    ProcessorHarness harness;
    // Atomic because this thread clears it while the audio thread reads it.
    std::atomic<bool> running { true };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> block (2, harness.blockSize);
            juce::MidiBuffer midi;
            while (running)
            {
                harness.processor->processBlock (block, midi);
                juce::Thread::sleep (1);
            }
        });
    for (int i = 0; i < 20; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (harness.processor->createEditor());
        ASSERT_NE (editor, nullptr);
        // Lets the new editor's timers and messages run before it is drawn and then destroyed at
        // the end of the turn, all while blocks are being processed.
        pumpMessages (5);
        editor->createComponentSnapshot (editor->getLocalBounds());
    }
    // The thread uses the harness by reference, so it must be stopped and joined before the
    // harness goes out of scope.
    running = false;
    audio.join();
    // JUCE's leak detector fails the process at exit if any window object was left alive.
}

TEST_F (EditorTest, AReopenedWindowLooksTheSameAndShowsTheState)
{
    dropExampleAndWait();
    const auto first = snapshot();
    for (int i = 0; i < 2; ++i)
    {
        // The new editor is created before reset destroys the old one, so both exist briefly on
        // the same processor. view() and visualization() go through this pointer and so reach the
        // new window from here on.
        editor.reset (dynamic_cast<TonescribeEditor*> (processor().createEditor()));
        ASSERT_NE (editor, nullptr);
        EXPECT_FALSE (view().getRecordButton().isEnabled());
        EXPECT_TRUE (view().getClearButton().isEnabled());
        EXPECT_TRUE (visualization().midiFileDrag.isVisible());
    }
    const auto again = snapshot();
    int differing = 0;
    // Compares all 640000 pixels exactly and counts the differences, so a failure tells how much
    // of the picture changed.
    for (int y = 0; y < 640; ++y)
        for (int x = 0; x < 1000; ++x)
            differing += first.getPixelAt (x, y) != again.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0);
}
