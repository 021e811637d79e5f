#pragma once

#include "Playhead.h"

#include "notes/NoteEdits.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace tonescribe
{
class Keyboard;
class TonescribeAudioProcessor;

/**
    The notes on key rows aligned with the keyboard, over the host's beat grid, and where they
    are edited. Mouse and keys become edits of the processor's note list (one undo step per
    gesture); while a drag lasts the roll only draws where the notes would go.

    Mouse: click selects a note, Shift-click adds or removes it, a drag on empty space selects
    the notes in its rectangle; a drag on a note moves the selection (in time on the beat grid
    when one is shown, Alt for free placement; in pitch by semitones), a drag on either end
    resizes it, a Ctrl-drag up or down changes its velocity; a double-click on empty space adds a
    note. A clicked note sounds while the button is held. Keys (while focused): Delete or
    Backspace, Ctrl+A, Escape, the arrows (Alt: fine; Shift with up and down: octaves).
*/
class PianoRoll : public juce::Component, private juce::ChangeListener
{
public:
    /** Message thread; listens to `keyboard` so rows follow its scrolling. */
    PianoRoll (TonescribeAudioProcessor& processor, Keyboard& keyboard);
    ~PianoRoll() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;
    void mouseMove (const juce::MouseEvent& event) override;
    bool keyPressed (const juce::KeyPress& key) override;

    /** The row of a note in this roll's coordinates. */
    juce::Rectangle<float> rowOf (int midiNote) const;

    /** The note whose row holds `y`, or nothing outside the rows. */
    std::optional<int> pitchAt (float y) const;

    /** The box a note is drawn in. */
    juce::Rectangle<float> boxOf (const NoteEvent& note) const;

    /** Seconds at x, and x of a time, on the current time axis. */
    double timeAt (float x) const noexcept;
    float xOf (double seconds) const noexcept;

    Playhead playhead;

private:
    enum class Drag
    {
        none,
        area,
        move,
        resizeStart,
        resizeEnd,
        velocity
    };

    void changeListenerCallback (juce::ChangeBroadcaster*) override { repaint(); }
    void paintBeatGrid (juce::Graphics& g) const;
    void paintNotes (juce::Graphics& g) const;
    /** The message of a take without notes, over the visible part of the roll. */
    void paintNoNotes (juce::Graphics& g) const;
    void paintDrag (juce::Graphics& g) const;
    void paintEditNotice (juce::Graphics& g) const;

    double pixelsPerSecond() const noexcept;
    /** The beat grid's origin and step in seconds, when a grid is shown. */
    std::optional<std::pair<double, double>> grid() const;
    double snapped (double seconds, bool free) const;
    std::optional<std::size_t> noteUnder (juce::Point<float> position) const;
    Drag dragFor (std::size_t note, juce::Point<float> position, const juce::ModifierKeys& modifiers) const;
    /** The time shift of the drag so far, on the grid unless `free`. */
    double dragSeconds (const juce::MouseEvent& event) const;
    int dragSemitones (const juce::MouseEvent& event) const;
    int dragVelocity (const juce::MouseEvent& event) const;
    bool edit (const juce::String& name, const std::function<EditedNotes (const NoteList&, const NoteSelection&)>& change);
    bool nudge (double seconds, int semitones);
    /** False (and the gesture ended) once the notes changed under a gesture. */
    bool dragStillValid();
    /** The notes in the rectangle from the press to the mouse, with those selected before it. */
    NoteSelection areaSelection() const;

    TonescribeAudioProcessor& processor;
    Keyboard& keyboard;
    juce::ColourGradient amplitudeColours;

    Drag drag = Drag::none;
    std::optional<std::size_t> pressedNote;
    /** The notes' revision when the gesture started. */
    int dragRevision = 0;
    NoteSelection selectionAtPress;
    juce::Point<float> pressedAt, dragAt;
    double previewSeconds = 0.0;
    int previewSemitones = 0, previewVelocity = 0;
    /** Length of the last note added, in seconds; 0 before the first. */
    double lastAddedSeconds = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PianoRoll)
};
} // namespace tonescribe
