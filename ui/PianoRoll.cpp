/*
 * Draws the notes on rows aligned with the keyboard and turns mouse and key input into edits. Time
 * maps to x through the view state's pixels per second, pitch to y through the keyboard's key
 * positions. mouseDown() picks a gesture and notes the revision, mouseDrag() changes only preview
 * values, and mouseUp() sends one named change through edit(), so a whole drag is a single edit.
 * Notes are referred to by index, so a gesture ends as soon as the revision differs from the one
 * it began with. Selecting and editing need the Transcribed state.
 */
#include "PianoRoll.h"

#include "Fonts.h"
#include "Keyboard.h"
#include "Palette.h"
#include "ViewMath.h"

#include "notes/FrameTime.h"
#include "notes/NoteVelocity.h"
#include "plugin/TonescribeAudioProcessor.h"

#include <array>

namespace tonescribe
{
namespace
{
/** How close to a note's end, in pixels, a press resizes instead of moving. */
constexpr float kEdgeGrip = 5.0f;
/** Pixels of vertical drag per step of velocity. */
constexpr float kPixelsPerVelocity = 2.0f;
/** Velocity of a note added by double-click. */
constexpr int kAddedVelocity = 96;
const juce::Colour kSelectedOutline (0xFFFFFFFF);
const juce::String kEditNotice = "EDITED: AN OPTION CHANGE REBUILDS THE NOTES (CTRL+Z BRINGS THE EDITS BACK)";
} // namespace

PianoRoll::PianoRoll (TonescribeAudioProcessor& owner, Keyboard& keys) : playhead (owner), processor (owner), keyboard (keys)
{
    // Quiet notes are green, middling ones blue and loud ones red. paintNotes() looks colours up
    // by amplitude, so 0.25 lies halfway between green and blue.
    amplitudeColours.addColour (0.0, juce::Colour (0xFF008000));
    amplitudeColours.addColour (0.5, juce::Colour (0xFF0000FF));
    amplitudeColours.addColour (1.0, juce::Colour (0xFFFF0000));
    keyboard.addChangeListener (this);
    addAndMakeVisible (playhead);
    setWantsKeyboardFocus (true);
}

PianoRoll::~PianoRoll()
{
    // The keyboard keeps a plain pointer to its listeners, so the roll must be taken off the list
    // before it is gone.
    keyboard.removeChangeListener (this);
}

void PianoRoll::resized()
{
    playhead.setBounds (getLocalBounds());
}

double PianoRoll::pixelsPerSecond() const noexcept
{
    return processor.getViewState().pixelsPerSecond;
}

double PianoRoll::timeAt (float x) const noexcept
{
    return view::timeOfX (x, pixelsPerSecond());
}

float PianoRoll::xOf (double seconds) const noexcept
{
    return static_cast<float> (view::xOfTime (seconds, pixelsPerSecond()));
}

juce::Rectangle<float> PianoRoll::rowOf (int midiNote) const
{
    // Top and height come from the keyboard's key positions at the time of the call; only the
    // width is the roll's own. Nothing is cached, so callers in tight loops should keep the
    // result, as paintNotes() does.
    const auto row = view::noteRow (
        midiNote, static_cast<float> (getHeight()), [this] (int note) { return keyboard.getKeyStartPosition (note); },
        keyboard.getKeyWidth());
    return { 0.0f, row.top, static_cast<float> (getWidth()), row.height };
}

std::optional<int> PianoRoll::pitchAt (float y) const
{
    // Black rows lie over the white ones: they are looked at first.
    for (const bool white : { false, true })
        for (int note = kLowestEditableNote; note <= kHighestEditableNote; ++note)
            if (view::isWhiteNote (note) == white)
            {
                const auto row = rowOf (note);
                // The top edge belongs to the row and the bottom edge does not, so a y on the
                // border of two adjoining rows yields the lower one. A y that meets no row gives
                // nullopt.
                if (y >= row.getY() && y < row.getBottom())
                    return note;
            }
    return std::nullopt;
}

juce::Rectangle<float> PianoRoll::boxOf (const NoteEvent& note) const
{
    const auto row = rowOf (note.midiNote);
    return { xOf (note.timeBegin), row.getY(), xOf (note.timeEnd) - xOf (note.timeBegin), row.getHeight() };
}

// Returns the time of a bar line and the spacing of the beats, both in seconds from the start of
// the take. At 120 BPM in 4/4, with the bar starting at quarter 4 and the take at quarter 5, that
// is -0.5 and 0.5; in 6/8 the spacing would be 0.25.
std::optional<std::pair<double, double>> PianoRoll::grid() const
{
    const auto& rhythm = processor.getHostRhythmInfo();
    // quantizable is tested first because the optionals are dereferenced right after it; the code
    // relies on them being set whenever it is true. Written as a negated comparison, the tempo
    // test also turns away NaN.
    if (! rhythm.quantizable || ! (*rhythm.tempoBpm > 0.0) || rhythm.timeSignature->second <= 0)
        return std::nullopt;
    const double secondsPerQuarter = 60.0 / *rhythm.tempoBpm;
    return std::pair { (*rhythm.barStartPpq - *rhythm.startPpq) * secondsPerQuarter,
                       4.0 / rhythm.timeSignature->second * secondsPerQuarter };
}

// `free` is the Alt key in the mouse handlers. Without a usable grid the time comes back
// unchanged, so callers need no case of their own.
double PianoRoll::snapped (double seconds, bool free) const
{
    if (free)
        return seconds;
    if (const auto lines = grid())
        return snapToGrid (seconds, lines->first, lines->second);
    return seconds;
}

// The index refers to getFinalNotes() as it is now and must not be kept across a change of the
// notes without checking the revision.
std::optional<std::size_t> PianoRoll::noteUnder (juce::Point<float> position) const
{
    const auto pitch = pitchAt (position.y);
    if (! pitch)
        return std::nullopt;
    return noteAt (processor.getFinalNotes(), timeAt (position.x), *pitch);
}

PianoRoll::Drag PianoRoll::dragFor (std::size_t index, juce::Point<float> position, const juce::ModifierKeys& modifiers) const
{
    // Tested before the edges, so with the command key held even a press on a note's end changes
    // velocity.
    if (modifiers.isCommandDown())
        return Drag::velocity;
    const auto box = boxOf (processor.getFinalNotes()[index]);
    // A short note is moved from anywhere; a longer one is resized from its ends.
    if (box.getWidth() >= 3.0f * kEdgeGrip)
    {
        if (position.x - box.getX() < kEdgeGrip)
            return Drag::resizeStart;
        if (box.getRight() - position.x < kEdgeGrip)
            return Drag::resizeEnd;
    }
    return Drag::move;
}

// `change` gets the current notes and selection and returns the edited ones. The result tells
// whether the edit changed anything; outside the Transcribed state it is false and `change` is not
// called.
bool PianoRoll::edit (const juce::String& name, const std::function<EditedNotes (const NoteList&, const NoteSelection&)>& change)
{
    if (processor.getState() != ProcessorState::Transcribed)
        return false;
    const bool changed = processor.getEditableNotes().edit (name, change);
    repaint();
    return changed;
}

void PianoRoll::mouseDown (const juce::MouseEvent& event)
{
    grabKeyboardFocus();
    drag = Drag::none;
    pressedNote.reset();
    pressedAt = dragAt = event.position;
    // Cleared here because paintDrag() may run before the first mouseDrag() and would otherwise
    // show the last gesture's shift.
    previewSeconds = 0.0;
    previewSemitones = previewVelocity = 0;

    if (processor.getState() != ProcessorState::Transcribed)
    {
        processor.getPlayer().seek (timeAt (event.position.x));
        return;
    }

    auto& notes = processor.getEditableNotes();
    // Kept for areaSelection(), which adds these notes to those inside the rectangle. It is
    // emptied below unless Shift is held, so only a Shift drag extends the earlier selection.
    selectionAtPress = notes.getSelection();
    const auto hit = noteUnder (event.position);
    if (! hit)
    {
        // Empty space: the playback position moves here, and a drag selects an area.
        processor.getPlayer().seek (timeAt (event.position.x));
        if (! event.mods.isShiftDown())
        {
            selectionAtPress.clear();
            notes.setSelection ({});
        }
        drag = Drag::area;
        // Read after the selection is set, so that even a revision raised by setSelection() could
        // not end the drag at once.
        dragRevision = notes.getRevision();
        repaint();
        return;
    }

    const auto& selection = notes.getSelection();
    // The binary search needs the selection in ascending order, a rule that paintNotes() depends
    // on too.
    const bool selected = std::binary_search (selection.begin(), selection.end(), *hit);
    // An unselected note replaces the selection. A note already selected leaves it alone, so that
    // several notes can be dragged together by any one of them.
    if (event.mods.isShiftDown())
        notes.setSelection (withNote (selection, *hit, true));
    else if (! selected)
        notes.setSelection ({ *hit });

    const auto& now = notes.getSelection();
    dragRevision = notes.getRevision();
    // Looked up again because a Shift press may have taken the note out of the selection. In that
    // case no drag starts and no note sounds.
    if (std::binary_search (now.begin(), now.end(), *hit))
    {
        pressedNote = hit;
        drag = dragFor (*hit, event.position, event.mods);
        const auto& note = processor.getFinalNotes()[*hit];
        processor.getPlayer().startAudition (note.midiNote, noteVelocity (note.amplitude));
    }
    repaint();
}

double PianoRoll::dragSeconds (const juce::MouseEvent& event) const
{
    if (! pressedNote)
        return 0.0;
    const auto& note = processor.getFinalNotes()[*pressedNote];
    const double anchor = drag == Drag::resizeEnd ? note.timeEnd : note.timeBegin;
    const double delta = timeAt (event.position.x) - timeAt (pressedAt.x);
    // The moved edge is snapped, not the distance, so a note that began off the grid lands on a
    // line. At 100 px per second, a start at 1.0 s dragged 37 px aims at 1.37 s; if that snaps to
    // 1.5 s, the result is 0.5 s. The caller applies this one shift to the whole selection.
    return snapped (anchor + delta, event.mods.isAltDown()) - anchor;
}

int PianoRoll::dragSemitones (const juce::MouseEvent& event) const
{
    const auto from = pitchAt (pressedAt.y);
    // The y is held inside the roll, so dragging past its edge keeps the outermost position
    // instead of finding no pitch and falling back to 0.
    const auto to = pitchAt (juce::jlimit (0.0f, static_cast<float> (getHeight()) - 1.0f, event.position.y));
    return from && to ? *to - *from : 0;
}

int PianoRoll::dragVelocity (const juce::MouseEvent& event) const
{
    // Upward drags raise the velocity, since y grows downwards: 30 px up is +15.
    return juce::roundToInt ((pressedAt.y - event.position.y) / kPixelsPerVelocity);
}

// Must run before pressedNote is used in a gesture, since after a rebuild the index may point at
// another note or past the end. It also returns false when no gesture has begun.
bool PianoRoll::dragStillValid()
{
    // A rebuild shown in the middle of a gesture replaces the notes it started on: it ends.
    if (drag != Drag::none && processor.getEditableNotes().getRevision() != dragRevision)
    {
        drag = Drag::none;
        pressedNote.reset();
        processor.getPlayer().stopAudition();
        repaint();
    }
    return drag != Drag::none;
}

void PianoRoll::mouseDrag (const juce::MouseEvent& event)
{
    if (! dragStillValid())
        return;
    // The area rectangle and the velocity label are drawn from this position, which is why the
    // area case below has nothing more to do.
    dragAt = event.position;
    switch (drag)
    {
        case Drag::move:
            previewSeconds = dragSeconds (event);
            previewSemitones = dragSemitones (event);
            if (previewSemitones != 0 && pressedNote)
            {
                const auto& note = processor.getFinalNotes()[*pressedNote];
                processor.getPlayer().startAudition (juce::jlimit (21, 108, note.midiNote + previewSemitones),
                                                     noteVelocity (note.amplitude));
            }
            break;
        case Drag::resizeStart:
        case Drag::resizeEnd:
            previewSeconds = dragSeconds (event);
            break;
        case Drag::velocity:
            previewVelocity = dragVelocity (event);
            break;
        case Drag::area:
        case Drag::none:
            break;
    }
    repaint();
}

void PianoRoll::mouseUp (const juce::MouseEvent& event)
{
    // Comes before the early returns, so the audition ends however the gesture turns out.
    processor.getPlayer().stopAudition();
    if (! dragStillValid())
        return;
    // The gesture is copied and cleared before the edit, whose new revision would no longer match
    // dragRevision.
    const auto finished = drag;
    drag = Drag::none;
    if (processor.getState() != ProcessorState::Transcribed)
        return;

    switch (finished)
    {
        case Drag::move:
        {
            // Worked out afresh from the release position, which may differ from that of the last
            // mouseDrag().
            const auto seconds = dragSeconds (event);
            const auto semitones = dragSemitones (event);
            if (seconds != 0.0 || semitones != 0)
                edit ("Move notes",
                      [=] (const NoteList& n, const NoteSelection& s) { return moveNotes (n, s, seconds, semitones); });
            break;
        }
        case Drag::resizeStart:
        case Drag::resizeEnd:
        {
            const auto seconds = dragSeconds (event);
            const auto edge = finished == Drag::resizeStart ? NoteEdge::start : NoteEdge::end;
            if (seconds != 0.0)
                edit ("Resize notes",
                      [=] (const NoteList& n, const NoteSelection& s) { return resizeNotes (n, s, edge, seconds); });
            break;
        }
        case Drag::velocity:
        {
            const auto delta = dragVelocity (event);
            if (delta != 0)
                edit ("Change velocity",
                      [=] (const NoteList& n, const NoteSelection& s) { return changeVelocity (n, s, delta); });
            break;
        }
        case Drag::area:
        {
            // Less than 3 px counts as a click: the seek and any clearing of the selection were
            // done on the press.
            if (event.position.getDistanceFrom (pressedAt) < 3.0f)
                break;
            dragAt = event.position;
            processor.getEditableNotes().setSelection (areaSelection());
            break;
        }
        case Drag::none:
            break;
    }
    repaint();
}

void PianoRoll::mouseDoubleClick (const juce::MouseEvent& event)
{
    // Only empty space takes a new note; a double-click on an existing one adds nothing.
    if (processor.getState() != ProcessorState::Transcribed || noteUnder (event.position))
        return;
    const auto pitch = pitchAt (event.position.y);
    if (! pitch)
        return;
    // The length of the last note added, else an eighth at the transcription's tempo.
    const double tempo = processor.getTranscriptionTempoBpm() > 0.0 ? processor.getTranscriptionTempoBpm() : 120.0;
    // An eighth is half a quarter, thus 30 / tempo seconds: 0.25 s at 120 BPM, the tempo assumed
    // when none is known.
    const double length = lastAddedSeconds > 0.0 ? lastAddedSeconds : 30.0 / tempo;
    // Snapping can land on a line before the take begins, so the start is held at 0.
    const double start = juce::jmax (0.0, snapped (timeAt (event.position.x), event.mods.isAltDown()));
    const auto note = makeNote (*pitch, start, length, kAddedVelocity);
    if (edit ("Add note", [note] (const NoteList& n, const NoteSelection&) { return addNote (n, note); }))
        lastAddedSeconds = length;
}

void PianoRoll::mouseMove (const juce::MouseEvent& event)
{
    auto shape = juce::MouseCursor::NormalCursor;
    // dragFor() also decides the gesture on a press, so the cursor follows the same edge zones.
    if (processor.getState() == ProcessorState::Transcribed)
        if (const auto hit = noteUnder (event.position))
            shape = dragFor (*hit, event.position, event.mods) == Drag::move ? juce::MouseCursor::DraggingHandCursor
                                                                             : juce::MouseCursor::LeftRightResizeCursor;
    setMouseCursor (shape);
}

NoteSelection PianoRoll::areaSelection() const
{
    // Built from two corners in any order, so dragging up or to the left works as well.
    const auto area = juce::Rectangle<float> (pressedAt, dragAt);
    const auto last = static_cast<float> (getHeight()) - 1.0f;
    const auto top = pitchAt (juce::jlimit (0.0f, last, area.getY()));
    const auto bottom = pitchAt (juce::jlimit (0.0f, last, area.getBottom()));
    // The lower edge of the rectangle gives the lowest pitch, because y grows downwards. An edge
    // that meets no row opens the range to the end of the editable pitches on that side.
    auto inside = notesInArea (processor.getFinalNotes(), timeAt (area.getX()), timeAt (area.getRight()),
                               bottom.value_or (kLowestEditableNote), top.value_or (kHighestEditableNote));
    for (const auto index : selectionAtPress)
        inside = withNote (inside, index, false);
    return inside;
}

// Tells whether the key was used, not whether notes changed. With nothing selected it returns
// false, so the key can go on to a parent component.
bool PianoRoll::nudge (double seconds, int semitones)
{
    if (processor.getEditableNotes().getSelection().empty())
        return false;
    edit ("Move notes", [=] (const NoteList& n, const NoteSelection& s) { return moveNotes (n, s, seconds, semitones); });
    return true;
}

bool PianoRoll::keyPressed (const juce::KeyPress& key)
{
    if (processor.getState() != ProcessorState::Transcribed)
        return false;
    auto& notes = processor.getEditableNotes();
    const auto code = key.getKeyCode();
    const auto mods = key.getModifiers();

    if ((code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey) && ! mods.isCommandDown())
    {
        if (notes.getSelection().empty())
            return false;
        edit ("Delete notes", [] (const NoteList& n, const NoteSelection& s) { return deleteNotes (n, s); });
        return true;
    }
    if (mods.isCommandDown() && ! mods.isShiftDown() && (code == 'A' || code == 'a'))
    {
        notes.setSelection (selectAll (processor.getFinalNotes().size()));
        repaint();
        return true;
    }
    // Escape is used up only when there is a selection to clear; otherwise it is passed on.
    if (code == juce::KeyPress::escapeKey && ! notes.getSelection().empty())
    {
        notes.setSelection ({});
        repaint();
        return true;
    }
    // Select-all has been handled above, so the remaining command shortcuts are left to the parent
    // components. The arrow keys below therefore never see the command key.
    if (mods.isCommandDown())
        return false;

    // Left and right: one beat of the grid (a sixteenth at the tempo without one); Alt: one frame.
    const double tempo = processor.getTranscriptionTempoBpm() > 0.0 ? processor.getTranscriptionTempoBpm() : 120.0;
    const auto lines = grid();
    // Alt comes first, then the grid, then the tempo: at 120 BPM without a grid the step is 15 /
    // 120 = 0.125 s.
    const double step = mods.isAltDown() ? frameToSeconds (1) : lines ? lines->second : 15.0 / tempo;
    // Shift makes the vertical step an octave; the left and right keys ignore it.
    const int octave = mods.isShiftDown() ? 12 : 1;
    if (code == juce::KeyPress::leftKey)
        return nudge (-step, 0);
    if (code == juce::KeyPress::rightKey)
        return nudge (step, 0);
    if (code == juce::KeyPress::upKey)
        return nudge (0.0, octave);
    if (code == juce::KeyPress::downKey)
        return nudge (0.0, -octave);
    return false;
}

void PianoRoll::paint (juce::Graphics& g)
{
    g.setColour (BLACK_35);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    if (processor.getState() != ProcessorState::Transcribed)
        return;

    const auto area = getLocalBounds().toFloat();
    for (int note = 21; note <= 108; ++note)
    {
        const auto row = rowOf (note);
        if (row.isEmpty() || ! row.intersects (area))
            continue;
        g.setColour (view::isWhiteNote (note) ? juce::Colour (0x33FFFFFF) : juce::Colour (0x33000000));
        g.fillRect (row);
    }

    // The order sets what covers what: grid lines over rows, notes over the grid, the drag preview
    // over the notes, and the notices on top.
    paintBeatGrid (g);
    paintNotes (g);
    paintDrag (g);
    paintEditNotice (g);
    if (processor.getFinalNotes().empty())
        paintNoNotes (g);
}
void PianoRoll::paintNoNotes (juce::Graphics& g) const
{
    auto area = getLocalBounds();
    if (auto* viewport = findParentComponentOfClass<juce::Viewport>())
        area = area.getIntersection (viewport->getViewArea().withY (0).withHeight (getHeight()));
    // At most 300 px wide, and narrower in a small view: 200 px of visible width gives a box of
    // 180.
    const auto box = area.withSizeKeepingCentre (juce::jmin (area.getWidth() - 20, 300), 52);
    g.setColour (WHITE_80);
    g.fillRoundedRectangle (box.toFloat(), 4.0f);
    g.setColour (BLACK);
    g.setFont (LARGE_FONT());
    g.drawText ("No notes found", box.withHeight (30).translated (0, 4), juce::Justification::centred, true);
    g.setFont (VALUE_FONT());
    g.drawText ("Try a higher NOTE SENSIBILITY or a wider RANGE", box.withTrimmedTop (30), juce::Justification::centred, true);
}

void PianoRoll::paintEditNotice (juce::Graphics& g) const
{
    if (! processor.getEditableNotes().hasEdits())
        return;
    // Before any option change, the window says what it will do to the edits.
    auto visible = getLocalBounds();
    // The view area is given in the viewed component's coordinates and must be converted to the
    // roll's own before the two are intersected.
    if (auto* viewport = findParentComponentOfClass<juce::Viewport>())
        visible = visible.getIntersection (getLocalArea (viewport->getViewedComponent(), viewport->getViewArea()));
    const auto box = visible.removeFromTop (20).removeFromRight (juce::jmin (visible.getWidth(), 380)).reduced (3).toFloat();
    g.setColour (juce::Colour (0xCC000000));
    g.fillRoundedRectangle (box, 3.0f);
    g.setColour (juce::Colours::white);
    g.setFont (LABEL_FONT());
    g.drawFittedText (kEditNotice, box.toNearestInt().reduced (4, 0), juce::Justification::centredRight, 1);
}

void PianoRoll::paintBeatGrid (juce::Graphics& g) const
{
    const auto& rhythm = processor.getHostRhythmInfo();
    // The optionals dereferenced below are only read once this has passed.
    if (! rhythm.quantizable)
        return;

    const auto [numerator, denominator] = *rhythm.timeSignature;
    g.setColour (WHITE_SOLID);
    const auto height = static_cast<float> (getHeight());
    const auto clip = g.getClipBounds();
    // Only lines near the clip are asked for, with one pixel to spare on each side so that a line
    // on the border of a partial repaint is not cut. Bar lines are twice as thick as beats.
    for (const auto& line : view::beatGrid (*rhythm.tempoBpm, numerator, denominator, *rhythm.barStartPpq, *rhythm.startPpq,
                                            static_cast<float> (juce::jmin (getWidth(), clip.getRight() + 1)),
                                            processor.getViewState().pixelsPerSecond, static_cast<float> (clip.getX() - 1)))
        g.drawLine (line.x, 0.0f, line.x, height, line.barLine ? 1.0f : 0.5f);
}

void PianoRoll::paintNotes (juce::Graphics& g) const
{
    const bool showBends = processor.getTranscriptionOptions().pitchBendMode.load() == 1;
    const auto pixelsPerSecond = processor.getViewState().pixelsPerSecond;
    const auto clip = g.getClipBounds().toFloat();
    // The rows once per paint; a long take has thousands of notes, most of them out of sight.
    std::array<juce::Rectangle<float>, 128> rows;
    // Entries outside 21..108 stay empty; the lookup below limits the pitch to this range and so
    // does not reach them.
    for (int pitch = 21; pitch <= 108; ++pitch)
        rows[static_cast<size_t> (pitch)] = rowOf (pitch);
    // Two pixels of margin, so that a note just outside the clip still gets its outline drawn into
    // it.
    const auto fromTime = view::timeOfX (clip.getX() - 2.0f, pixelsPerSecond);
    const auto toTime = view::timeOfX (clip.getRight() + 2.0f, pixelsPerSecond);
    const auto& notes = processor.getFinalNotes();
    const auto& selection = processor.getEditableNotes().getSelection();
    auto selected = selection.begin();
    for (std::size_t index = 0; index < notes.size(); ++index)
    {
        const auto& note = notes[index];
        if (note.timeEnd < fromTime || note.timeBegin > toTime)
            continue;
        // Notes and selection are walked side by side, both in ascending order, which saves a
        // search per note. The loop may take several steps, because notes skipped by the time test
        // above did not move the iterator on.
        while (selected != selection.end() && *selected < index)
            ++selected;
        const bool isSelected = selected != selection.end() && *selected == index;

        const auto row = rows[static_cast<size_t> (juce::jlimit (21, 108, note.midiNote))];
        if (row.getY() < 0.0f)
            continue;
        const auto x = xOf (note.timeBegin);
        const juce::Rectangle<float> box (x, row.getY(), xOf (note.timeEnd) - x, row.getHeight());
        // Widened by three row heights because a bend curve leaves its note's box: without this, a
        // partial repaint could lose the curve of a note lying outside the clip.
        if (! box.expanded (1.0f, row.getHeight() * 3.0f).intersects (clip))
            continue;

        const auto colour = amplitudeColours.getColourAtPosition (juce::jlimit (0.0, 1.0, note.amplitude));
        g.setColour (isSelected ? colour.interpolatedWith (juce::Colours::white, 0.45f) : colour);
        g.fillRect (box);
        g.setColour (isSelected ? kSelectedOutline : juce::Colour (0xFF000000));
        g.drawRect (box, isSelected ? 1.5f : 0.5f);

        if (! showBends || note.bendBins.empty())
            continue;

        const auto centre = box.getY() + box.getHeight() / 2.0f;
        juce::Path bend;
        bend.startNewSubPath (box.getX(), centre);
        for (size_t j = 0; j < note.bendBins.size(); ++j)
        {
            // Bend values are one hop apart, counted from the note's start: value j lies j *
            // kHopSize / kModelSampleRate seconds after it.
            const auto t = static_cast<double> (j) * kHopSize / kModelSampleRate + note.timeBegin;
            // Three bins make one row height, and positive bins go up.
            bend.lineTo (xOf (t), centre - static_cast<float> (note.bendBins[j]) * box.getHeight() / 3.0f);
        }
        bend.lineTo (xOf (note.timeEnd), centre);
        g.setColour (WHITE_SOLID);
        // Stroked while the path is still open, so the centre line gets no stroke; closing it
        // afterwards bounds the area to fill.
        g.strokePath (bend, juce::PathStrokeType (1.0f));
        bend.closeSubPath();
        g.setColour (juce::Colour (0x99FFFDF6));
        g.fillPath (bend);
    }
}

void PianoRoll::paintDrag (juce::Graphics& g) const
{
    // The revision is checked here as well, because a paint can come after a rebuild but before
    // the next mouse event lets dragStillValid() end the gesture.
    if (drag == Drag::area && processor.getEditableNotes().getRevision() == dragRevision)
    {
        const auto area = juce::Rectangle<float> (pressedAt, dragAt);
        g.setColour (juce::Colour (0x33FFFFFF));
        g.fillRect (area);
        g.setColour (kSelectedOutline);
        g.drawRect (area, 1.0f);
        // The notes the rectangle takes, outlined while it is drawn.
        for (const auto index : areaSelection())
            g.drawRect (boxOf (processor.getFinalNotes()[index]), 1.5f);
        return;
    }
    if (drag == Drag::none || processor.getEditableNotes().getRevision() != dragRevision)
        return;

    // Where the selection goes when the button is released: outlines over the notes.
    const auto& notes = processor.getFinalNotes();
    const auto& selection = processor.getEditableNotes().getSelection();
    g.setColour (kSelectedOutline);
    if (drag == Drag::velocity)
    {
        if (pressedNote)
        {
            // Limited to 1..127 for display: 120 with a preview of +15 reads 127.
            const auto velocity =
                juce::jlimit (1, 127, static_cast<int> (noteVelocity (notes[*pressedNote].amplitude)) + previewVelocity);
            g.setFont (LABEL_FONT());
            g.drawText ("VELOCITY " + juce::String (velocity),
                        juce::Rectangle<float> (dragAt.x + 8.0f, dragAt.y - 16.0f, 90.0f, 14.0f),
                        juce::Justification::centredLeft, false);
        }
        return;
    }
    // Only the selected notes are worked out again, so a long take drags as smoothly as a short one.
    NoteList moving;
    moving.reserve (selection.size());
    for (const auto index : selection)
        if (index < notes.size())
            moving.push_back (notes[index]);
    // The copies are numbered from 0, so the original selection's indices do not fit them and all
    // of them are selected instead.
    const auto all = selectAll (moving.size());
    // The same functions as in mouseUp() work out the preview, here on the copies only; the take
    // itself stays untouched until release.
    const auto preview =
        drag == Drag::move
            ? moveNotes (moving, all, previewSeconds, previewSemitones)
            : resizeNotes (moving, all, drag == Drag::resizeStart ? NoteEdge::start : NoteEdge::end, previewSeconds);
    const float dashes[] = { 3.0f, 2.0f };
    // The returned selection indexes preview.notes, not the take's own list.
    for (const auto index : preview.selection)
    {
        const auto box = boxOf (preview.notes[index]);
        g.setColour (juce::Colour (0x66FFFFFF));
        g.fillRect (box);
        g.setColour (kSelectedOutline);
        g.drawDashedLine (juce::Line<float> (box.getTopLeft(), box.getTopRight()), dashes, 2, 1.0f);
        g.drawDashedLine (juce::Line<float> (box.getBottomLeft(), box.getBottomRight()), dashes, 2, 1.0f);
        g.drawLine (juce::Line<float> (box.getTopLeft(), box.getBottomLeft()), 1.0f);
        g.drawLine (juce::Line<float> (box.getTopRight(), box.getBottomRight()), 1.0f);
    }
}
} // namespace tonescribe
