/*
 * Gives the window's controls their colours, fonts and slider shapes. The constructor fills the
 * colour table that stock JUCE drawing reads, while the two slider methods take their colours
 * straight from the palette, so a new slider colour id does not alter them. Linear styles other
 * than the two horizontal ones go back to the stock drawing, where the ids do count.
 */
#include "TonescribeLNF.h"

#include "Fonts.h"
#include "Palette.h"

namespace tonescribe
{
TonescribeLNF::TonescribeLNF()
{
    setColour (juce::ComboBox::backgroundColourId, WHITE_70);
    setColour (juce::ComboBox::textColourId, BLACK);
    setColour (juce::ComboBox::arrowColourId, BLACK);
    setColour (juce::PopupMenu::textColourId, BLACK);
    setColour (juce::PopupMenu::backgroundColourId, WHITE_SOLID);
    setColour (juce::PopupMenu::highlightedTextColourId, WHITE_SOLID);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, BLACK);
    setColour (juce::Slider::thumbColourId, juce::Colour (0xFFFFFFFF));
    setColour (juce::Slider::backgroundColourId, KNOB_GREY);
    setColour (juce::Slider::trackColourId, BLACK);
    setColour (juce::ScrollBar::thumbColourId, BLACK.withAlpha (0.45f));
    setColour (juce::ScrollBar::trackColourId, juce::Colour (0x00000000));
}

juce::Font TonescribeLNF::getTextButtonFont (juce::TextButton&, int)
{
    return LARGE_FONT();
}

juce::Font TonescribeLNF::getPopupMenuFont()
{
    return LABEL_FONT();
}

juce::Font TonescribeLNF::getComboBoxFont (juce::ComboBox&)
{
    // The popup menu uses the same font, so an item looks alike in the list and in the closed box.
    return LABEL_FONT();
}

juce::Font TonescribeLNF::getLabelFont (juce::Label&)
{
    return VALUE_FONT();
}

void TonescribeLNF::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                                      float rotaryStartAngle, float rotaryEndAngle, juce::Slider&)
{
    // The 8 pixel stroke is centred on the arc, so 4 pixels come off the radius to keep it in
    // bounds: a 60 x 60 knob gets radius 26 and an outer edge at 30.
    const auto radius = static_cast<float> (juce::jmin (width, height)) * 0.5f - 4.0f;
    const auto centreX = static_cast<float> (x) + static_cast<float> (width) * 0.5f;
    const auto centreY = static_cast<float> (y) + static_cast<float> (height) * 0.5f;
    // The position is spread evenly over the sweep: 0.75 between -2 and 2 radians gives 1.
    const auto valueAngle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    const juce::PathStrokeType stroke (8.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (centreX, centreY, radius, radius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (KNOB_GREY);
    g.strokePath (track, stroke);

    // At the minimum the value arc has no length: only the grey track shows.
    if (valueAngle > rotaryStartAngle)
    {
        juce::Path value;
        value.addCentredArc (centreX, centreY, radius, radius, 0.0f, rotaryStartAngle, valueAngle, true);
        g.setColour (BLACK);
        g.strokePath (value, stroke);
    }

    // JUCE arcs count clockwise from twelve o'clock, cos and sin from three o'clock. Taking off a
    // quarter turn lines the dot up with the arc's end: angle 0 puts it 10 pixels straight above
    // the centre.
    const auto dotX = centreX + 10.0f * std::cos (valueAngle - juce::MathConstants<float>::halfPi);
    const auto dotY = centreY + 10.0f * std::sin (valueAngle - juce::MathConstants<float>::halfPi);
    g.setColour (BLACK);
    g.fillEllipse (dotX - 2.5f, dotY - 2.5f, 5.0f, 5.0f);
    // Dot and hub have fixed sizes whatever the knob's size; the dot reaches 12.5 pixels out and
    // so stays inside the 16 pixel hub.
    g.drawEllipse (centreX - 16.0f, centreY - 16.0f, 32.0f, 32.0f, 0.5f);
}
} // namespace tonescribe

namespace tonescribe
{
void TonescribeLNF::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                                      float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider)
{
    const bool twoValues = style == juce::Slider::TwoValueHorizontal;
    if (style != juce::Slider::LinearHorizontal && ! twoValues)
    {
        juce::LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    // The thumbs' centres run over the slider's whole width; keep the rounded ends inside it.
    const auto centreY = static_cast<float> (y) + static_cast<float> (height) * 0.5f;
    // drawThumb() uses this number as the circle's full width, so 8 reaches 4 pixels to each side
    // of the centre.
    const auto thumb = static_cast<float> (getSliderThumbRadius (slider));
    // The bar is a quarter of the height but at most 4 pixels: height 12 gives 3, height 17 gives
    // 4.
    const juce::PathStrokeType stroke (juce::jmin (4.0f, static_cast<float> (height) * 0.25f), juce::PathStrokeType::curved,
                                       juce::PathStrokeType::rounded);
    const auto line = [&] (float from, float to, juce::Colour colour)
    {
        juce::Path track;
        track.startNewSubPath (from, centreY);
        track.lineTo (to, centreY);
        g.setColour (colour);
        g.strokePath (track, stroke);
    };
    line (static_cast<float> (x), static_cast<float> (x + width), KNOB_GREY);
    // With one thumb the black part starts at the left edge; with two it spans the gap between
    // them and sliderPos is not used.
    const auto from = twoValues ? minSliderPos : static_cast<float> (x);
    const auto to = twoValues ? maxSliderPos : sliderPos;
    line (from, to, BLACK);

    // Thumbs are drawn after both lines so that they cover the rounded ends of the black one.
    const auto drawThumb = [&] (float centreX)
    {
        const auto circle = juce::Rectangle<float> (thumb, thumb).withCentre ({ centreX, centreY });
        g.setColour (juce::Colour (0xFFFFFFFF));
        g.fillEllipse (circle);
        g.setColour (BLACK);
        g.drawEllipse (circle.reduced (0.5f), 1.0f);
    };
    if (twoValues)
    {
        // The upper thumb comes second and lies on top when both values meet.
        drawThumb (minSliderPos);
        drawThumb (maxSliderPos);
    }
    else
    {
        drawThumb (sliderPos);
    }
}
} // namespace tonescribe
