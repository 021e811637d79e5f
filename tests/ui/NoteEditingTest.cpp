#include "EditorFixture.h"

#include "notes/NoteVelocity.h"
#include "support/AudioFixtures.h"

#include <algorithm>

#if defined(__linux__)
#include <dlfcn.h>
#endif

using namespace tonescribe;
using namespace tonescribe::testing;

namespace
{
/**
    Without a window manager (Xvfb) putting a window on the screen raises harmless X errors, and
    Xlib's default handler ends the process on the first one; JUCE installs its own only inside
    a JUCE application. The library is the one JUCE opens itself.
*/
void makeXErrorsNonFatal()
{
#if defined(__linux__)
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);
    if (auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY))
        if (auto* set = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")))
            set ([] (void*, void*) { return 0; });
#endif
}

/** The editor on the screen, so that focus and keys go their real way through its window. */
class NoteEditingTest : public EditorTest
{
protected:
    void SetUp() override
    {
        makeXErrorsNonFatal();
        EditorTest::SetUp();
        editor->addToDesktop (0);
        editor->setVisible (true);
        pumpMessages (20);
    }

    void TearDown() override
    {
        if (editor != nullptr)
            editor->removeFromDesktop();
        EditorTest::TearDown();
    }

    PianoRoll& roll() { return visualization().region.pianoRoll; }
    NoteList shown() { return processor().getFinalNotes(); }
    const NoteSelection& selection() { return processor().getEditableNotes().getSelection(); }

    juce::MouseEvent mouse (juce::Point<float> at, juce::ModifierKeys mods = {}, std::optional<juce::Point<float>> down = {},
                            int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        const auto from = down.value_or (at);
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &roll(), &roll(), now, from, now, clicks, at != from);
    }

    void clickAt (juce::Point<float> at, juce::ModifierKeys mods = {})
    {
        roll().mouseDown (mouse (at, mods));
        roll().mouseUp (mouse (at, mods));
    }

    /** A press at `from`, a drag in steps and a release at `to`, as one gesture. */
    void dragFromTo (juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys mods = {},
                     const juce::String& picture = {})
    {
        roll().mouseDown (mouse (from, mods));
        for (int step = 1; step <= 4; ++step)
            roll().mouseDrag (mouse (from + (to - from) * (static_cast<float> (step) / 4.0f), mods, from));
        if (picture.isNotEmpty())
            savePicture (snapshot(), picture);
        roll().mouseUp (mouse (to, mods, from));
    }

    /** A key as the window's peer delivers it: to the focused component and up to the host. */
    bool press (int code, juce::ModifierKeys mods = {})
    {
        auto* peer = editor->getPeer();
        EXPECT_NE (peer, nullptr);
        return peer != nullptr && peer->handleKeyPress (juce::KeyPress (code, mods, 0));
    }

    /** Notes drawn whole in the view, wide and tall enough to grab, by index. */
    std::vector<std::size_t> grabbableNotes()
    {
        std::vector<std::size_t> found;
        const auto& notes = processor().getFinalNotes();
        const auto visible = visualization().viewport.getViewArea().toFloat();
        for (std::size_t i = 0; i < notes.size(); ++i)
        {
            const auto box = roll().boxOf (notes[i]);
            const auto inRegion = box.translated (0.0f, static_cast<float> (CombinedAudioMidiRegion::kPianoRollTop));
            if (box.getY() >= 0.0f && box.getHeight() >= 5.0f && box.getWidth() >= 30.0f &&
                box.getBottom() < static_cast<float> (roll().getHeight() - 20) && visible.contains (inRegion))
                found.push_back (i);
        }
        return found;
    }

    juce::Point<float> centreOf (std::size_t index) { return roll().boxOf (shown()[index]).getCentre(); }

    const juce::ModifierKeys kShift { juce::ModifierKeys::shiftModifier };
    const juce::ModifierKeys kCommand { juce::ModifierKeys::commandModifier };
    const juce::ModifierKeys kAlt { juce::ModifierKeys::altModifier };
};
} // namespace

TEST_F (NoteEditingTest, SelectDeleteUndoRedoThroughTheKeysOfTheFocusedWindow)
{
    dropExampleAndWait();
    const auto original = shown();
    const auto notes = grabbableNotes();
    ASSERT_GE (notes.size(), 2u);

    clickAt (centreOf (notes[0]));
    EXPECT_EQ (selection(), NoteSelection { notes[0] });
    EXPECT_TRUE (roll().hasKeyboardFocus (false));
    clickAt (centreOf (notes[1]), kShift);
    EXPECT_EQ (selection(), (NoteSelection { notes[0], notes[1] }));
    savePicture (snapshot(), "editing-selection");

    EXPECT_TRUE (press (juce::KeyPress::deleteKey));
    auto deleted = original;
    deleted.erase (deleted.begin() + static_cast<std::ptrdiff_t> (notes[1]));
    deleted.erase (deleted.begin() + static_cast<std::ptrdiff_t> (notes[0]));
    EXPECT_EQ (shown(), deleted);
    view().timerCallback();
    savePicture (snapshot(), "editing-deleted");

    EXPECT_TRUE (press ('Z', kCommand));
    EXPECT_EQ (shown(), original);
    EXPECT_EQ (selection(), (NoteSelection { notes[0], notes[1] }));
    EXPECT_TRUE (press ('Z', juce::ModifierKeys (juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier)));
    EXPECT_EQ (shown(), deleted);
    EXPECT_TRUE (press ('Z', kCommand));
    EXPECT_TRUE (press ('Y', kCommand));
    EXPECT_EQ (shown(), deleted);

    // Ctrl+A, then Backspace: the roll is empty; undo gives every note back.
    EXPECT_TRUE (press ('A', kCommand));
    EXPECT_EQ (selection().size(), deleted.size());
    EXPECT_TRUE (press (juce::KeyPress::backspaceKey));
    EXPECT_TRUE (shown().empty());
    EXPECT_TRUE (press ('Z', kCommand));
    EXPECT_EQ (shown(), deleted);

    // Keys the window has no use for go on to the host.
    EXPECT_FALSE (press ('Q'));
    EXPECT_FALSE (press (juce::KeyPress::F5Key));

    // Focus elsewhere in the window (a knob): undo still answers.
    view().getTranscriptionOptionsView().noteSensibility.getSlider().grabKeyboardFocus();
    EXPECT_TRUE (press ('Z', kCommand));
    EXPECT_EQ (shown(), original);
}

TEST_F (NoteEditingTest, AnAreaSelectsItsNotesAndShiftAddsToTheSelection)
{
    dropExampleAndWait();
    const auto notes = grabbableNotes();
    ASSERT_FALSE (notes.empty());
    const auto box = roll().boxOf (shown()[notes[0]]);
    // From empty space above-left of the note to below its middle.
    const juce::Point<float> from (box.getX() - 10.0f, box.getY() - 30.0f), to (box.getCentreX(), box.getBottom() + 4.0f);
    ASSERT_FALSE (roll().pitchAt (from.y) && noteAt (shown(), roll().timeAt (from.x), *roll().pitchAt (from.y)));
    dragFromTo (from, to, {}, "editing-area");
    const auto low = *roll().pitchAt (to.y), high = *roll().pitchAt (from.y);
    EXPECT_EQ (selection(), notesInArea (shown(), roll().timeAt (from.x), roll().timeAt (to.x), low, high));
    EXPECT_TRUE (std::binary_search (selection().begin(), selection().end(), notes[0]));

    // A click on empty space clears it; with Shift an area adds to what was there.
    const auto kept = selection();
    clickAt (from);
    EXPECT_TRUE (selection().empty());
    clickAt (centreOf (notes.back()));
    dragFromTo (from, to, kShift);
    auto both = kept;
    both = withNote (both, notes.back(), false);
    EXPECT_EQ (selection(), both);
}

TEST_F (NoteEditingTest, MovesSnapToTheBeatGridUnlessAltResizeAddAndVelocity)
{
    recordExampleAndWait (fullTransport (120.0, 4, 4, 0.0, 0.0, true));
    const auto notes = grabbableNotes();
    // A note with room around it: on its row for the resize below to take it half a second on, and
    // on the row above for the move to land there whole.
    const auto roomy = std::find_if (notes.begin(), notes.end(),
                                     [this] (std::size_t i)
                                     {
                                         const auto& all = shown();
                                         const auto& note = all[i];
                                         return std::none_of (all.begin(), all.end(),
                                                              [&] (const NoteEvent& other)
                                                              {
                                                                  const bool afterOnItsRow = other.midiNote == note.midiNote &&
                                                                                             other.timeBegin >= note.timeEnd &&
                                                                                             other.timeBegin < note.timeEnd + 0.6;
                                                                  const bool nearOnTheRowAbove = other.midiNote == note.midiNote + 1 &&
                                                                                                 other.timeEnd > note.timeBegin - 0.5 &&
                                                                                                 other.timeBegin < note.timeEnd + 1.0;
                                                                  return afterOnItsRow || nearOnTheRowAbove;
                                                              });
                                     });
    ASSERT_NE (roomy, notes.end());
    const auto index = *roomy;
    const auto before = shown()[index];
    const auto from = centreOf (index);
    const auto up = roll().rowOf (before.midiNote + 1).getCentreY();

    // 120 bpm in 4/4 from the bar line: beats every 0.5 s. 37 pixels later and a row up.
    dragFromTo (from, { from.x + 37.0f, up }, {}, "editing-move");
    ASSERT_EQ (selection(), NoteSelection { index });
    auto moved = shown()[index];
    EXPECT_EQ (moved.midiNote, before.midiNote + 1);
    EXPECT_NEAR (moved.timeBegin, std::round ((before.timeBegin + 0.37) / 0.5) * 0.5, 1e-9);
    EXPECT_NEAR (moved.timeEnd - moved.timeBegin, before.timeEnd - before.timeBegin, 1e-9);
    ASSERT_TRUE (processor().undo());

    dragFromTo (from, { from.x + 37.0f, from.y }, kAlt);
    moved = shown()[index];
    EXPECT_EQ (moved.midiNote, before.midiNote);
    EXPECT_NEAR (moved.timeBegin, before.timeBegin + 0.37, 1e-4);
    ASSERT_TRUE (processor().undo());
    EXPECT_EQ (shown()[index], before);

    // The right end, 50 pixels later, free: half a second longer; the start stays.
    const auto box = roll().boxOf (before);
    dragFromTo ({ box.getRight() - 2.0f, box.getCentreY() }, { box.getRight() + 48.0f, box.getCentreY() }, kAlt,
                "editing-resize");
    const auto& resized = shown()[index];
    EXPECT_NEAR (resized.timeBegin, before.timeBegin, 1e-12);
    EXPECT_NEAR (resized.timeEnd, std::min (before.timeEnd + 0.5, resized.timeEnd), 1e-4);
    EXPECT_GT (resized.timeEnd, before.timeEnd + 0.1);
    ASSERT_TRUE (processor().undo());

    // Ctrl and 20 pixels up: ten steps of velocity louder.
    dragFromTo (from, { from.x, from.y - 20.0f }, kCommand);
    EXPECT_EQ (noteVelocity (shown()[index].amplitude), std::min (127, noteVelocity (before.amplitude) + 10));
    ASSERT_TRUE (processor().undo());

    // A double-click on empty space adds an eighth at the tempo, on the grid; the next one is as long.
    const float emptyX = 12.0f;
    int pitch = 60;
    while (noteAt (shown(), roll().timeAt (emptyX), pitch) || roll().rowOf (pitch).getY() < 0.0f)
        ++pitch;
    const auto size = shown().size();
    const juce::Point<float> at (emptyX + 14.0f, roll().rowOf (pitch).getCentreY());
    roll().mouseDown (mouse (at));
    roll().mouseUp (mouse (at));
    roll().mouseDoubleClick (mouse (at, {}, {}, 2));
    ASSERT_EQ (shown().size(), size + 1);
    const auto added = shown().back();
    EXPECT_EQ (added.midiNote, pitch);
    EXPECT_NEAR (added.timeBegin, std::round (roll().timeAt (at.x) / 0.5) * 0.5, 1e-9);
    EXPECT_NEAR (added.timeEnd - added.timeBegin, 0.25, 1e-9);
    EXPECT_EQ (selection(), NoteSelection { size });
    savePicture (snapshot(), "editing-added");
}

TEST_F (NoteEditingTest, ArrowsNudgeAndAClickedNoteSoundsWhileHeld)
{
    dropExampleAndWait();
    const auto notes = grabbableNotes();
    ASSERT_FALSE (notes.empty());
    const auto index = notes[0];
    const auto before = shown()[index];

    roll().mouseDown (mouse (centreOf (index)));
    const juce::AudioBuffer<float> silence (2, 4096);
    harness->process (silence);
    EXPECT_EQ (processor().getPlayer().getNumActiveVoices(), 1);
    roll().mouseUp (mouse (centreOf (index)));
    harness->process (juce::AudioBuffer<float> (2, 44100));
    EXPECT_EQ (processor().getPlayer().getNumActiveVoices(), 0);

    // One beat of the grid found in the file (a sixteenth at 120 bpm without one); up an octave with Shift.
    const auto& rhythm = processor().getHostRhythmInfo();
    const double step = rhythm.quantizable ? 60.0 / *rhythm.tempoBpm * 4.0 / rhythm.timeSignature->second : 0.125;
    EXPECT_TRUE (press (juce::KeyPress::rightKey));
    EXPECT_NEAR (shown()[index].timeBegin, before.timeBegin + step, 1e-9);
    EXPECT_TRUE (press (juce::KeyPress::upKey, kShift));
    EXPECT_EQ (shown()[index].midiNote, std::min (108, before.midiNote + 12));
    EXPECT_TRUE (press ('Z', kCommand));
    EXPECT_TRUE (press ('Z', kCommand));
    EXPECT_EQ (shown()[index], before);

    // With nothing selected the arrows are not the roll's.
    EXPECT_TRUE (press (juce::KeyPress::escapeKey));
    EXPECT_TRUE (selection().empty());
    EXPECT_FALSE (press (juce::KeyPress::leftKey));
}

TEST_F (NoteEditingTest, AnOptionChangeReplacesTheEditsAndUndoBringsThemBackWithTheKnob)
{
    dropExampleAndWait();
    const auto notes = grabbableNotes();
    ASSERT_FALSE (notes.empty());
    clickAt (centreOf (notes[0]));
    EXPECT_TRUE (press (juce::KeyPress::deleteKey));
    const auto edited = shown();
    view().timerCallback();
    savePicture (snapshot(), "editing-notice");

    auto& knob = view().getTranscriptionOptionsView().noteSensibility.getSlider();
    for (double value = 0.68; value > 0.39; value -= 0.02)
        knob.setValue (value, juce::sendNotificationSync);
    EXPECT_EQ (processor().getState(), ProcessorState::Transcribed);
    processor().finishPendingRebuilds();
    view().timerCallback();
    EXPECT_FALSE (processor().getEditableNotes().hasEdits());
    EXPECT_NE (shown(), edited);

    EXPECT_TRUE (press ('Z', kCommand));
    view().timerCallback();
    EXPECT_EQ (shown(), edited);
    EXPECT_NEAR (knob.getValue(), 0.7, 1e-6);
    EXPECT_NEAR (processor().getTranscriptionOptions().noteSensibility.load(), 0.7f, 1e-6f);

    // A rebuild shown in the middle of a drag ends the drag: nothing is moved on the new notes.
    const auto grabbed = grabbableNotes();
    ASSERT_FALSE (grabbed.empty());
    const auto from = centreOf (grabbed.back());
    roll().mouseDown (mouse (from));
    knob.setValue (0.3, juce::sendNotificationSync);
    processor().finishPendingRebuilds();
    const auto rebuilt = shown();
    roll().mouseDrag (mouse (from + juce::Point<float> (40.0f, -20.0f), {}, from));
    savePicture (snapshot(), "editing-drag-after-rebuild");
    roll().mouseUp (mouse (from + juce::Point<float> (40.0f, -20.0f), {}, from));
    EXPECT_EQ (shown(), rebuilt);
}

TEST_F (NoteEditingTest, ClearIsUndoneWithItsEditsAndHistory)
{
    dropExampleAndWait();
    const auto notes = grabbableNotes();
    ASSERT_FALSE (notes.empty());
    clickAt (centreOf (notes[0]));
    EXPECT_TRUE (press (juce::KeyPress::deleteKey));
    const auto edited = shown();
    const auto duration = harness->store().getDurationSeconds();

    click (view().getClearButton());
    ASSERT_TRUE (waitForState (ProcessorState::Empty));
    EXPECT_TRUE (processor().getFinalNotes().empty());
    EXPECT_EQ (harness->store().getDurationSeconds(), 0.0);

    EXPECT_TRUE (press ('Z', kCommand));
    ASSERT_TRUE (waitForState (ProcessorState::Transcribed));
    EXPECT_EQ (shown(), edited);
    EXPECT_EQ (harness->store().getDurationSeconds(), duration);
    EXPECT_TRUE (visualization().midiFileDrag.isVisible());
    // The history came back with the notes: the delete is undone next.
    EXPECT_TRUE (press ('Z', kCommand));
    EXPECT_EQ (shown().size(), edited.size() + 1);
    // It plays again, and an option change rebuilds from the posteriorgrams kept with it.
    processor().getPlayer().setPlaying (true);
    EXPECT_TRUE (processor().getPlayer().isPlaying());
    processor().getPlayer().setPlaying (false);
    processor().getNoteOptions().highestNote = 70;
    processor().rerunPostProcessing();
    processor().finishPendingRebuilds();
    EXPECT_FALSE (shown().empty());
    for (const auto& note : shown())
        EXPECT_LE (note.midiNote, 70);
    savePicture (snapshot(), "editing-clear-undone");

    // A new source after a clear leaves nothing to undo.
    click (view().getClearButton());
    ASSERT_TRUE (waitForState (ProcessorState::Empty));
    dropExampleAndWait();
    click (view().getClearButton());
    ASSERT_TRUE (waitForState (ProcessorState::Empty));
    visualization().region.filesDropped (juce::StringArray (exampleFile().getFullPathName()), 1, 1);
    ASSERT_TRUE (waitForState (ProcessorState::Transcribed));
    EXPECT_FALSE (processor().canUndoClear());
    EXPECT_FALSE (processor().getEditableNotes().canUndo());
}

// The README's picture: the example zoomed in to about a bar, a few notes selected and moved.
TEST_F (NoteEditingTest, AnEditedTakeZoomedInIsPictured)
{
    dropExampleAndWait();
    visualization().region.setTimeWindow ({ 260.0, 1.2 });
    pumpMessages (20);
    EXPECT_NEAR (visualization().region.getPixelsPerSecond(), 260.0, 1.0e-9);
    const auto notes = grabbableNotes();
    ASSERT_GE (notes.size(), 3u);
    clickAt (centreOf (notes[0]));
    clickAt (centreOf (notes[1]), kShift);
    clickAt (centreOf (notes[2]), kShift);
    ASSERT_EQ (selection().size(), 3u);
    EXPECT_TRUE (press (juce::KeyPress::upKey));
    EXPECT_TRUE (press (juce::KeyPress::upKey));
    EXPECT_TRUE (processor().getEditableNotes().hasEdits());
    pumpMessages (20);
    savePicture (snapshot(), "edited-zoomed");
}
