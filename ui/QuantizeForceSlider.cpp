/*
 * Keeps a 0 to 1 atomic in step with a slider in whole percent. A change is stored before the
 * callback runs, and the number is repainted here because it lies outside the slider's bounds.
 */
#include "QuantizeForceSlider.h"

#include "Fonts.h"

namespace tonescribe
{
QuantizeForceSlider::QuantizeForceSlider (std::atomic<float>& drivenField, std::function<void (float)> changeCallback)
    : field (drivenField), onChange (std::move (changeCallback))
{
    slider.setRange (0.0, 100.0, 1.0);
    // A stored 0.504 shows as 50, while the field keeps 0.504 until the slider is moved.
    slider.setValue (field.load() * 100.0, juce::dontSendNotification);
    slider.onValueChange = [this]
    {
        const auto force = static_cast<float> (slider.getValue() / 100.0);
        field.store (force);
        if (onChange)
            onChange (force);
        repaint();
    };
    slider.setBounds (0, 0, 128, 17);
    addAndMakeVisible (slider);
}

void QuantizeForceSlider::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xFF000000));
    g.setFont (VALUE_FONT());
    g.drawText (juce::String (static_cast<int> (slider.getValue())), juce::Rectangle<int> (133, 0, 23, 17),
                juce::Justification::centredRight, false);
}
} // namespace tonescribe
