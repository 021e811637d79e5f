#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tonescribe
{
/** Fonts and colours of every control of the window, and the drawing of its rotary knobs. */
class TonescribeLNF : public juce::LookAndFeel_V4
{
public:
    /** Registers the colour table. */
    TonescribeLNF();

    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    juce::Font getPopupMenuFont() override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::Font getLabelFont (juce::Label&) override;

    /** A grey track, a black value arc over it, a pointer dot and a thin hub circle. */
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    /** Horizontal sliders: a grey track, black up to the value, white thumbs with a black outline. */
    void drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TonescribeLNF)
};
} // namespace tonescribe
