#pragma once

#include "ShapingOptions.h"

#include "notes/NoteEdits.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <functional>
#include <memory>

namespace tonescribe
{
/**
    The note list that the window shows, the player plays and the drag-out writes, with the
    selection and the undo history of the current transcription. Every change is an undoable
    action holding whole lists before and after: lists are shared and never changed once made,
    so an action costs one list per gesture and undo gives back exactly what was shown.

    Message thread, except setTranscribed() (see there).
*/
class EditableNotes
{
public:
    using List = std::shared_ptr<const NoteList>;

    /** What the model needs from its owner. All message thread. */
    struct Owner
    {
        virtual ~Owner() = default;
        /** The player plays `notes` from now on. */
        virtual void playNotes (const NoteList& notes) = 0;
        /** The option records take these values (an undo or redo of an option change). */
        virtual void writeOptions (const ShapingOptions& options) = 0;
        /** Queues a rebuild of the notes with `options`; its result arrives through installRebuild(). */
        virtual void requestRebuild (const ShapingOptions& options) = 0;
        /** Waits for a queued or running rebuild and installs its result. */
        virtual void finishPendingRebuilds() = 0;
    };

    explicit EditableNotes (Owner& owner);
    ~EditableNotes();

    /** The shown list. */
    const NoteList& notes() const noexcept { return *shown; }
    /** The shown list as a shared, unchanging copy. */
    List sharedNotes() const noexcept { return shown; }

    const NoteSelection& getSelection() const noexcept { return selection; }
    /** Selects `indices` (those outside the list are dropped). Not an undo step. */
    void setSelection (NoteSelection indices);

    /** True while the shown list differs from what the options made: the user edited it. */
    bool hasEdits() const noexcept { return shown != generated; }

    /** Any thread: counts every change of the shown list, so views know when to repaint. */
    int getRevision() const noexcept { return revision.load(); }

    /**
        Job thread while the state is Transcribing (no one else reads the list then): a new
        transcription's notes, none selected. The player is the caller's to update.
    */
    void setTranscribed (NoteList freshNotes);

    /** Forgets every list, the selection and the history (a reset, with no job running). */
    void reset();

    /** Forgets the history only (a new source, whose job will replace the lists). */
    void clearHistory();

    /** A rebuild's result becomes both the shown and the made list; the caller gives the player its events. */
    void installRebuild (List rebuilt);

    /**
        One gesture: `edit` makes the new list and selection from the shown ones. Named `name` in the
        history, one undo step. False when the edit changed nothing.
    */
    bool edit (const juce::String& name, const std::function<EditedNotes (const NoteList&, const NoteSelection&)>& edit);

    /**
        The options changed from `before` to `after` (already in the records): records that as an
        undo step, which queues the rebuild. Consecutive changes of the same options within
        `kCoalesceMilliseconds` (a knob drag) form one step.
    */
    void recordOptionChange (const ShapingOptions& before, const ShapingOptions& after);

    bool undo();
    bool redo();
    bool canUndo() const { return history.canUndo(); }
    bool canRedo() const { return history.canRedo(); }
    juce::String getUndoDescription() const { return history.getUndoDescription(); }
    juce::String getRedoDescription() const { return history.getRedoDescription(); }

    /** Changes of one control closer together than this are one undo step. */
    static constexpr juce::uint32 kCoalesceMilliseconds = 1500;

private:
    class NoteEditAction;
    class OptionChangeAction;

    void show (List shownList, List generatedList, NoteSelection newSelection, bool publish = true);
    void startGesture (const juce::String& name);

    Owner& owner;
    List shown, generated;
    NoteSelection selection;
    std::atomic<int> revision { 0 };
    juce::UndoManager history { 20000, 30 };
    juce::uint32 lastOptionChangeMs = 0;

    JUCE_DECLARE_NON_COPYABLE (EditableNotes)
};
} // namespace tonescribe
