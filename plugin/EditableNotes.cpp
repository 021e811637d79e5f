/*
 * Holds two pointers to constant note lists, the shown one and the one the options made, and
 * routes user changes through actions of a juce::UndoManager. An edit installs its new list at
 * once through show(), while an option change only requests a rebuild, whose result arrives later
 * through installRebuild(). Gestures, undo and redo therefore finish pending rebuilds first, so
 * that a late result cannot replace the list they install. The time of the last option change
 * decides whether the next one joins its step.
 */
#include "EditableNotes.h"

namespace tonescribe
{
namespace
{
EditableNotes::List emptyList()
{
    static const EditableNotes::List empty = std::make_shared<const NoteList>();
    return empty;
}

/** Units of the history per list kept: about one per hundred notes. */
int unitsOf (const EditableNotes::List& list)
{
    // 250 notes cost 1 + 2 = 3 units; the 1 keeps even an empty list from being free in the
    // history's budget of 20000.
    return 1 + static_cast<int> (list->size() / 100);
}
} // namespace

/** One gesture of the user on the notes: the lists before and after. */
class EditableNotes::NoteEditAction final : public juce::UndoableAction
{
public:
    // Keeps the made list of this moment too, so that undoing the first edit puts the same pointer
    // in both places and hasEdits() turns false again.
    NoteEditAction (EditableNotes& model, List beforeList, NoteSelection beforeSelection, List afterList,
                    NoteSelection afterSelection)
        : notes (model), generated (model.generated), before (std::move (beforeList)), after (std::move (afterList)),
          selectedBefore (std::move (beforeSelection)), selectedAfter (std::move (afterSelection))
    {
    }

    bool perform() override
    {
        notes.owner.finishPendingRebuilds();
        notes.show (after, generated, selectedAfter);
        return true;
    }

    bool undo() override
    {
        notes.owner.finishPendingRebuilds();
        notes.show (before, generated, selectedBefore);
        return true;
    }

    int getSizeInUnits() override { return unitsOf (after); }

private:
    EditableNotes& notes;
    List generated, before, after;
    NoteSelection selectedBefore, selectedAfter;
};

/**
    An option change that rebuilds the notes. Undo gives back the option values and the lists
    shown before, edits included; redo rebuilds again with the new values.
*/
class EditableNotes::OptionChangeAction final : public juce::UndoableAction
{
public:
    OptionChangeAction (EditableNotes& model, ShapingOptions from, ShapingOptions to)
        : OptionChangeAction (model, from, to, model.shown, model.generated, model.selection)
    {
    }

    bool perform() override
    {
        // The shown list stays as it is here; the new notes replace it only when the rebuild comes
        // back.
        notes.owner.writeOptions (after);
        notes.owner.requestRebuild (after);
        return true;
    }

    bool undo() override
    {
        notes.owner.finishPendingRebuilds();
        notes.owner.writeOptions (before);
        notes.show (shownBefore, generatedBefore, selectedBefore);
        return true;
    }

    int getSizeInUnits() override { return unitsOf (shownBefore); }

    /** The options this step has changed so far, one bit each (see ShapingOptions::differencesFrom). */
    std::uint32_t getFields() const noexcept { return fields; }

    // The undo manager offers the action performed next; a non-null result replaces both. The
    // merged step keeps the oldest values and lists and takes the newest target. With fields 01, a
    // next change of 10 leaves 10 & ~01 = 10, so it stays separate. The bits are handed on because
    // a knob dragged back to its start would show no difference.
    juce::UndoableAction* createCoalescedAction (juce::UndoableAction* next) override
    {
        auto* change = dynamic_cast<OptionChangeAction*> (next);
        if (change == nullptr || (change->fields & ~fields) != 0)
            return nullptr;
        return new OptionChangeAction (notes, before, change->after, shownBefore, generatedBefore, selectedBefore, fields);
    }

private:
    OptionChangeAction (EditableNotes& model, ShapingOptions from, ShapingOptions to, List shownList, List generatedList,
                        NoteSelection selected, std::uint32_t changed = 0)
        : notes (model), before (from), after (to), shownBefore (std::move (shownList)),
          generatedBefore (std::move (generatedList)), selectedBefore (std::move (selected)),
          fields (changed | to.differencesFrom (from))
    {
    }

    EditableNotes& notes;
    ShapingOptions before, after;
    List shownBefore, generatedBefore;
    NoteSelection selectedBefore;
    std::uint32_t fields;
};

EditableNotes::EditableNotes (Owner& notesOwner) : owner (notesOwner), shown (emptyList()), generated (shown) {}

EditableNotes::~EditableNotes() = default;

void EditableNotes::setSelection (NoteSelection indices)
{
    selection = validSelection (std::move (indices), shown->size());
    ++revision;
}

void EditableNotes::setTranscribed (NoteList freshNotes)
{
    shown = std::make_shared<const NoteList> (std::move (freshNotes));
    generated = shown;
    selection.clear();
    ++revision;
}

void EditableNotes::reset()
{
    history.clearUndoHistory();
    shown = emptyList();
    generated = shown;
    selection.clear();
    lastOptionChangeMs = 0;
    ++revision;
}

void EditableNotes::clearHistory()
{
    history.clearUndoHistory();
    lastOptionChangeMs = 0;
}

void EditableNotes::installRebuild (List rebuilt)
{
    // One pointer for both lists makes hasEdits() false, and the selection is dropped because its
    // indices belonged to the old list.
    show (rebuilt, rebuilt, {}, false);
}

void EditableNotes::show (List shownList, List generatedList, NoteSelection newSelection, bool publish)
{
    // Compared by pointer, and before `shown` is overwritten; the selection below is checked
    // against the new list's size.
    const bool changed = publish && shownList != shown;
    shown = std::move (shownList);
    generated = std::move (generatedList);
    selection = validSelection (std::move (newSelection), shown->size());
    ++revision;
    if (changed)
        owner.playNotes (*shown);
}

void EditableNotes::startGesture (const juce::String& name)
{
    // A rebuild still on its way belongs to the step before this one.
    owner.finishPendingRebuilds();
    history.beginNewTransaction (name);
    // Zero means that no option change is open to be continued.
    lastOptionChangeMs = 0;
}

bool EditableNotes::edit (const juce::String& name,
                          const std::function<EditedNotes (const NoteList&, const NoteSelection&)>& makeEdit)
{
    owner.finishPendingRebuilds();
    auto edited = makeEdit (*shown, selection);
    // Compares the notes themselves, not pointers, since makeEdit returns a new list even when
    // nothing moved.
    if (edited.notes == *shown)
    {
        // Nothing moved (a move against a limit, a delete of nothing): no step in the history.
        selection = validSelection (std::move (edited.selection), shown->size());
        ++revision;
        return false;
    }
    startGesture (name);
    auto after = std::make_shared<const NoteList> (std::move (edited.notes));
    return history.perform (new NoteEditAction (*this, shown, selection, std::move (after), std::move (edited.selection)), name);
}

void EditableNotes::recordOptionChange (const ShapingOptions& before, const ShapingOptions& after)
{
    // The unsigned difference survives the counter's wrap: from 4294967196 to 100 is 200 ms.
    const auto now = juce::Time::getMillisecondCounter();
    juce::Array<const juce::UndoableAction*> current;
    history.getActionsInCurrentTransaction (current);
    const auto* last = current.isEmpty() ? nullptr : dynamic_cast<const OptionChangeAction*> (current.getLast());
    // Only more changes of the same controls, soon after, join the last step (a knob drag).
    const bool continues = last != nullptr && lastOptionChangeMs != 0 && now - lastOptionChangeMs < kCoalesceMilliseconds &&
                           (after.differencesFrom (before) & ~last->getFields()) == 0;
    if (! continues)
        startGesture ("Change option");
    // Set after startGesture(), which zeroes it.
    lastOptionChangeMs = now;
    history.perform (new OptionChangeAction (*this, before, after));
}

bool EditableNotes::undo()
{
    owner.finishPendingRebuilds();
    // An option change after an undo starts a step of its own, however soon it comes.
    lastOptionChangeMs = 0;
    return history.undo();
}

bool EditableNotes::redo()
{
    owner.finishPendingRebuilds();
    lastOptionChangeMs = 0;
    return history.redo();
}
} // namespace tonescribe
