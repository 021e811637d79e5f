/*
 * Edits a pair of note limits with one two-handled slider and draws their names at its sides. A
 * change writes both atomics, calls back, then repaints, because the names belong to this
 * component and not to the slider.
 */
#include "MinMaxNoteSlider.h"

#include "Fonts.h"

#include "notes/ScaleQuantizer.h"

namespace tonescribe
{
MinMaxNoteSlider::MinMaxNoteSlider (std::atomic<std::int32_t>& lowestNote, std::atomic<std::int32_t>& highestNote,
                                    std::function<void()> changeCallback)
    : lowest (lowestNote), highest (highestNote), onChange (std::move (changeCallback))
{
    slider.setRange (21.0, 108.0, 1.0);
    const auto a = lowest.load(), b = highest.load();
    // A stored pair in reverse order, such as 90 and 40, is shown as 40 to 90, while the fields
    // keep their order until the slider changes. No notification is sent, so construction triggers
    // no callback.
    slider.setMinAndMaxValues (juce::jmin (a, b), juce::jmax (a, b), juce::dontSendNotification);
    slider.onValueChange = [this]
    {
        lowest.store (static_cast<std::int32_t> (slider.getMinValue()));
        highest.store (static_cast<std::int32_t> (slider.getMaxValue()));
        if (onChange)
            onChange();
        repaint();
    };
    slider.setBounds (17, 0, 121, 17);
    addAndMakeVisible (slider);
}

void MinMaxNoteSlider::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xFF000000));
    g.setFont (VALUE_FONT());
    const auto name = [] (double note) { return juce::String (midiNoteName (static_cast<int> (note))); };
    g.drawText (name (slider.getMinValue()), juce::Rectangle<int> (0, 0, 22, 12), juce::Justification::centredLeft, false);
    // Inside the control's 154 pixels, so that the widest names ("C#8" never occurs; "C8", "G#7") show whole.
    g.drawText (name (slider.getMaxValue()), juce::Rectangle<int> (130, 0, 24, 12), juce::Justification::centredRight, false);
}
} // namespace tonescribe
