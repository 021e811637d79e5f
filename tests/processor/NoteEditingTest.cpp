/*
 * Drives a whole processor through note edits, option changes, undo and redo, and checks the shown
 * notes after them. Each test starts from a fresh fixture that loads the bundled example and waits
 * for its transcription, so the notes come from a real model run. Edits act on the current
 * selection and show at once, while option changes only queue a rebuild, so a test has to finish
 * pending rebuilds before it reads rebuilt notes or counts. Lists copied along the way serve as
 * the expected values for later undo and redo steps.
 */
#include "notes/PlaybackMessages.h"
#include "support/ProcessorHarness.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tonescribe;
using namespace tonescribe::testing;

namespace
{
const juce::File kExample (juce::String (TONESCRIBE_EXAMPLES_DIR) + "/example.ogg");

/** A processor showing the transcription of the bundled example. */
struct EditingFixture
{
    // The checks here are EXPECT because a constructor cannot contain ASSERT, which returns from
    // its function. A failed load is therefore reported, but the test body still runs.
    EditingFixture()
    {
        useTemporaryHome();
        EXPECT_TRUE (host.store().loadAudioFile (kExample.getFullPathName()));
        EXPECT_TRUE (host.waitUntilTranscribed());
    }

    TonescribeAudioProcessor& processor() { return *host.processor; }
    EditableNotes& notes() { return host.processor->getEditableNotes(); }
    // Returns the list by value, so a list kept in a test stays as it was while later edits change
    // what the processor shows.
    NoteList shown() { return host.processor->getFinalNotes(); }

    /** The player holds exactly the messages of the shown notes. */
    void expectPlayerFollows (const std::string& label)
    {
        const auto expected = buildPlaybackMessages (shown());
        const auto actual = processor().getPlayer().copyEvents();
        // The sizes must agree before the loop indexes both lists. A failure here leaves only this
        // helper; the calling test goes on.
        ASSERT_EQ (actual.size(), expected.size()) << label;
        for (std::size_t i = 0; i < expected.size(); ++i)
        {
            EXPECT_DOUBLE_EQ (actual[i].getTimeStamp(), expected[i].getTimeStamp()) << label << " event " << i;
            EXPECT_EQ (actual[i].getNoteNumber(), expected[i].getNoteNumber()) << label << " event " << i;
            EXPECT_EQ (actual[i].isNoteOn(), expected[i].isNoteOn()) << label << " event " << i;
        }
    }

    ProcessorHarness host;
};
} // namespace

TEST (NoteEditing, UndoAndRedoGiveBackIdenticalListsAndThePlayerFollows)
{
    EditingFixture f;
    const auto original = f.shown();
    ASSERT_GT (original.size(), 4u);
    EXPECT_FALSE (f.notes().canUndo());
    f.expectPlayerFollows ("transcribed");

    f.notes().setSelection ({ 0, 2 });
    ASSERT_TRUE (f.notes().edit ("Delete notes", [] (const NoteList& n, const NoteSelection& s) { return deleteNotes (n, s); }));
    const auto deleted = f.shown();
    EXPECT_EQ (deleted.size(), original.size() - 2);
    EXPECT_TRUE (f.notes().hasEdits());
    f.expectPlayerFollows ("deleted");

    // Selections are indices into the list as shown now, so 1 counts in the shortened list, not in
    // the original one.
    f.notes().setSelection ({ 1 });
    ASSERT_TRUE (
        f.notes().edit ("Move notes", [] (const NoteList& n, const NoteSelection& s) { return moveNotes (n, s, 0.25, 2); }));
    const auto moved = f.shown();
    // The moved note is looked up at the same index in both lists, so the move must leave it in
    // second place.
    EXPECT_EQ (moved[1].midiNote, deleted[1].midiNote + 2);
    EXPECT_EQ (f.notes().getSelection(), NoteSelection { 1 });
    f.expectPlayerFollows ("moved");

    ASSERT_TRUE (f.processor().undo());
    EXPECT_EQ (f.shown(), deleted);
    ASSERT_TRUE (f.processor().undo());
    EXPECT_EQ (f.shown(), original);
    // Undo also brings back the selection from before the edit: 0 and 2 were selected for the
    // deletion, although 1 was selected since.
    EXPECT_EQ (f.notes().getSelection(), (NoteSelection { 0, 2 }));
    EXPECT_FALSE (f.notes().hasEdits());
    EXPECT_FALSE (f.processor().undo());
    f.expectPlayerFollows ("undone");

    ASSERT_TRUE (f.processor().redo());
    EXPECT_EQ (f.shown(), deleted);
    ASSERT_TRUE (f.processor().redo());
    EXPECT_EQ (f.shown(), moved);
    EXPECT_FALSE (f.processor().redo());
    f.expectPlayerFollows ("redone");

    // An edit that changes nothing is no step.
    f.notes().setSelection ({});
    EXPECT_FALSE (f.notes().edit ("Delete notes", [] (const NoteList& n, const NoteSelection& s) { return deleteNotes (n, s); }));
    // Had the empty deletion been recorded, this undo would take back only that and still show the
    // moved notes.
    ASSERT_TRUE (f.processor().undo());
    EXPECT_EQ (f.shown(), deleted);
}

TEST (NoteEditing, AKnobDragAfterEditsIsOneStepThatUndoTakesBackWithTheEdits)
{
    EditingFixture f;
    // A reference to the processor's live option: assignments below change what the next rebuild
    // reads, and later loads see what undo and redo write.
    auto& sensibility = f.processor().getTranscriptionOptions().noteSensibility;
    f.notes().setSelection ({ 0 });
    ASSERT_TRUE (f.notes().edit ("Delete notes", [] (const NoteList& n, const NoteSelection& s) { return deleteNotes (n, s); }));
    const auto edited = f.shown();
    // Compared after the undo: the revision keeps rising even when the value returns to 0.7, so an
    // equal value does not mean an equal revision.
    const int revision = f.processor().getOptionsRevision();

    // A drag over many steps: each writes the field and asks for a rebuild; none waits.
    for (float value = 0.68f; value > 0.29f; value -= 0.02f)
    {
        sensibility = value;
        f.processor().rerunNoteCreation();
    }
    // Repeated subtraction of 0.02 gathers rounding error, so the drag ends on an exact 0.3 for
    // the comparison after redo.
    sensibility = 0.3f;
    f.processor().rerunNoteCreation();
    EXPECT_EQ (f.host.state(), ProcessorState::Transcribed);
    f.processor().finishPendingRebuilds();
    const auto rebuilt = f.shown();
    EXPECT_FALSE (f.notes().hasEdits());
    EXPECT_NE (rebuilt, edited);
    // The rebuild starts from the kept model output; the one run is that of the first
    // transcription.
    EXPECT_EQ (f.processor().getNumModelRuns(), 1);
    f.expectPlayerFollows ("rebuilt");

    // One undo: the edited notes and the value before the drag.
    ASSERT_TRUE (f.processor().undo());
    EXPECT_EQ (f.shown(), edited);
    EXPECT_FLOAT_EQ (sensibility.load(), 0.7f);
    EXPECT_GT (f.processor().getOptionsRevision(), revision);
    EXPECT_TRUE (f.notes().hasEdits());
    f.expectPlayerFollows ("undone");

    // Redo rebuilds the same notes again; an option change back to the start builds the notes
    // that the edits were made on.
    ASSERT_TRUE (f.processor().redo());
    f.processor().finishPendingRebuilds();
    EXPECT_EQ (f.shown(), rebuilt);
    EXPECT_FLOAT_EQ (sensibility.load(), 0.3f);
    // The first undo takes back the drag, the second the deletion, which is why the original has
    // one note more than the edited list.
    ASSERT_TRUE (f.processor().undo());
    ASSERT_TRUE (f.processor().undo());
    const auto original = f.shown();
    EXPECT_EQ (original.size(), edited.size() + 1);

    // A note option after an undone option change rebuilds from the values now shown.
    f.processor().getNoteOptions().highestNote = 72;
    f.processor().rerunPostProcessing();
    f.processor().finishPendingRebuilds();
    for (const auto& note : f.shown())
        EXPECT_LE (note.midiNote, 72);
    f.processor().getNoteOptions().highestNote = 108;
    f.processor().rerunPostProcessing();
    f.processor().finishPendingRebuilds();
    // Equality needs a rebuild with the restored sensibility of 0.7; the redone 0.3 must not
    // linger.
    EXPECT_EQ (f.shown(), original);
}

TEST (NoteEditing, ChangesOfDifferentOptionsAreSeparateStepsAndThePitchBendModeNone)
{
    EditingFixture f;
    const auto original = f.shown();
    auto& notes = f.processor().getNoteOptions();
    notes.highestNote = 80;
    f.processor().rerunPostProcessing();
    notes.lowestNote = 50;
    f.processor().rerunPostProcessing();
    // This third change adds no step of its own. The first undo below already returns the lowest
    // note from 50 to 21, the second the highest from 80 to 108, and a third finds nothing.
    f.processor().getTranscriptionOptions().pitchBendMode = 1;
    f.processor().rerunNoteCreation();

    ASSERT_TRUE (f.processor().undo());
    EXPECT_EQ (notes.lowestNote.load(), 21);
    EXPECT_EQ (notes.highestNote.load(), 80);
    ASSERT_TRUE (f.processor().undo());
    EXPECT_EQ (notes.highestNote.load(), 108);
    EXPECT_EQ (f.shown(), original);
    EXPECT_FALSE (f.processor().undo());
}

TEST (NoteEditing, OnlyATranscriptionOptionRunsNoteCreationAgain)
{
    EditingFixture f;
    struct Case
    {
        const char* label;
        std::function<void (TonescribeAudioProcessor&)> change;
        // How much the rebuild counter must grow for this change alone; the changes themselves
        // pile up on one processor from case to case.
        int rebuilds;
    };
    const std::vector<Case> cases {
        { "key", [] (TonescribeAudioProcessor& p) { p.getNoteOptions().keyRoot = 5; }, 0 },
        { "scale", [] (TonescribeAudioProcessor& p) { p.getNoteOptions().scaleKind = 1; }, 0 },
        { "time division", [] (TonescribeAudioProcessor& p) { p.getRhythmOptions().timeDivisionIndex = 3; }, 0 },
        { "force", [] (TonescribeAudioProcessor& p) { p.getRhythmOptions().quantizeForce = 0.5f; }, 0 },
        { "split sensibility", [] (TonescribeAudioProcessor& p) { p.getTranscriptionOptions().splitSensibility = 0.3f; }, 1 },
        { "minimum duration", [] (TonescribeAudioProcessor& p) { p.getTranscriptionOptions().minNoteDurationMs = 300.0f; }, 1 },
    };
    for (const auto& c : cases)
    {
        const int before = f.processor().getNumNoteRebuilds();
        c.change (f.processor());
        // Every case makes the same request, even those that leave note creation alone, so a count
        // of 0 shows that the request by itself does not force a build.
        f.processor().rerunNoteCreation();
        f.processor().finishPendingRebuilds();
        EXPECT_EQ (f.processor().getNumNoteRebuilds() - before, c.rebuilds) << c.label;
    }
    // Undo puts the notes back without building; the next note option then builds from the
    // transcription options of the notes shown.
    while (f.processor().undo())
    {
    }
    const int before = f.processor().getNumNoteRebuilds();
    f.processor().getNoteOptions().highestNote = 90;
    f.processor().rerunPostProcessing();
    f.processor().finishPendingRebuilds();
    // A note option costs a build here because the last one used the changed split sensibility and
    // 300 ms minimum, which undo has since taken back.
    EXPECT_EQ (f.processor().getNumNoteRebuilds() - before, 1);
    EXPECT_EQ (f.processor().getNumModelRuns(), 1);
}

TEST (NoteEditing, ANewSourceOrAResetForgetsTheHistory)
{
    EditingFixture f;
    f.notes().setSelection ({ 0 });
    ASSERT_TRUE (f.notes().edit ("Delete notes", [] (const NoteList& n, const NoteSelection& s) { return deleteNotes (n, s); }));
    // A rebuild still queued when the reset comes must not come back afterwards.
    f.processor().getNoteOptions().highestNote = 70;
    f.processor().rerunPostProcessing();
    // The reset comes before pending rebuilds are finished, so the request above may still be
    // waiting.
    f.processor().resetToEmpty();
    EXPECT_FALSE (f.notes().canUndo());
    EXPECT_TRUE (f.processor().getFinalNotes().empty());
    // Gives a leftover rebuild its chance to finish; without this call the second check for an
    // empty list could pass too early.
    f.processor().finishPendingRebuilds();
    EXPECT_TRUE (f.processor().getFinalNotes().empty());

    ASSERT_TRUE (f.host.store().loadAudioFile (kExample.getFullPathName()));
    ASSERT_TRUE (f.host.waitUntilTranscribed());
    // Loading and transcribing a source is not itself a step that undo can take back.
    EXPECT_FALSE (f.notes().canUndo());
    EXPECT_FALSE (f.notes().hasEdits());
}
