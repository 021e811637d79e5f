/*
 * Couples a rotary slider to one atomic float and draws the text below the dial. The field is read
 * once, to place the dial; after that values flow one way, from the slider to the field, then to
 * the callback.
 */
#include "Knob.h"

#include "Fonts.h"

namespace tonescribe
{
Knob::Knob (Settings knobSettings, std::atomic<float>& drivenField, std::function<void (float)> changeCallback)
    : slider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox), settings (std::move (knobSettings)),
      field (drivenField), onChange (std::move (changeCallback))
{
    // Angles run clockwise from the top: from 225 to 495 degrees, a sweep of 270 with the gap at
    // the bottom.
    slider.setRotaryParameters (1.25f * juce::MathConstants<float>::pi, 2.75f * juce::MathConstants<float>::pi, true);
    slider.setRange (settings.minimum, settings.maximum, settings.step);
    slider.setDoubleClickReturnValue (true, settings.defaultValue);
    // Needs the range set first, because the slider fits a new value to its current range and
    // step.
    slider.setValue (field.load(), juce::dontSendNotification);
    slider.onValueChange = [this]
    {
        const auto value = static_cast<float> (slider.getValue());
        // Stored before the callback runs, so that a callback reading the field finds the new
        // value.
        field.store (value);
        if (onChange)
            onChange (value);
        repaint();
    };
    slider.setBounds (2, 0, 62, 62);
    slider.setAlpha (isEnabled() ? 1.0f : 0.5f);
    // The slider receives the mouse over the dial itself, so the knob has to listen to it to learn
    // of hovering.
    slider.addMouseListener (this, false);
    addAndMakeVisible (slider);
}

Knob::~Knob()
{
    slider.removeMouseListener (this);
}

void Knob::enablementChanged()
{
    slider.setAlpha (isEnabled() ? 1.0f : 0.5f);
    repaint();
}

void Knob::mouseEnter (const juce::MouseEvent& event)
{
    // The knob's own events, from the caption area, arrive here too and must not count as hovering
    // over the dial.
    if (event.eventComponent != &slider)
        return;
    hovered = true;
    repaint();
}

void Knob::mouseExit (const juce::MouseEvent& event)
{
    if (event.eventComponent != &slider)
        return;
    hovered = false;
    repaint();
}

void Knob::paint (juce::Graphics& g)
{
    const bool enabled = isEnabled();
    const float alpha = enabled ? 1.0f : 0.5f;
    g.setColour (juce::Colour (0xFF000000).withAlpha (alpha));
    g.setFont (LABEL_FONT());

    if (enabled && hovered)
    {
        const juce::Rectangle<int> area (0, 73, getWidth(), getHeight() - 67);
        g.drawText (slider.getTextFromValue (slider.getValue()) + settings.suffix, area, juce::Justification::centredTop, true);
    }
    else
    {
        const juce::Rectangle<int> area (0, 73, getWidth(), getHeight() - 73);
        g.drawFittedText (settings.caption, area, juce::Justification::centred, 2);
    }
}
} // namespace tonescribe
