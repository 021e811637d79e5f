#pragma once

#include "Playhead.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tonescribe
{
class Keyboard;
class TonescribeAudioProcessor;

/** The transcribed notes on key rows aligned with the keyboard, over the host's beat grid. */
class PianoRoll : public juce::Component, private juce::ChangeListener
{
public:
    /** Message thread; listens to `keyboard` so rows follow its scrolling. */
    PianoRoll (TonescribeAudioProcessor& processor, Keyboard& keyboard);
    ~PianoRoll() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& event) override;

    /** The row of a note in this roll's coordinates. */
    juce::Rectangle<float> rowOf (int midiNote) const;

    Playhead playhead;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { repaint(); }
    void paintBeatGrid (juce::Graphics& g) const;
    void paintNotes (juce::Graphics& g) const;
    /** The message of a take without notes, over the visible part of the roll. */
    void paintNoNotes (juce::Graphics& g) const;

    TonescribeAudioProcessor& processor;
    Keyboard& keyboard;
    juce::ColourGradient amplitudeColours;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PianoRoll)
};
} // namespace tonescribe
