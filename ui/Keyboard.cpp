/*
 * Configures a vertical keyboard and paints its keys as flat rectangles, with a name on each C;
 * the base class works out the key areas and calls the draw methods.
 */
#include "Keyboard.h"

#include "ViewMath.h"

namespace tonescribe
{
namespace
{
const juce::Colour kOutline { 0xFF555555 };
} // namespace

Keyboard::Keyboard() : juce::KeyboardComponentBase (verticalKeyboardFacingRight)
{
    setAvailableRange (21, 108);
    setLowestVisibleKey (48);
    setKeyWidth (16.0f);
    setBlackNoteLengthProportion (0.6f);
    setBlackNoteWidthProportion (kBlackNoteWidthProportion);
}

void Keyboard::drawKeyboardBackground (juce::Graphics& g, juce::Rectangle<float> area)
{
    g.setColour (juce::Colour (0xFFD3D3D3));
    g.fillRect (area);
}

void Keyboard::drawWhiteKey (int note, juce::Graphics& g, juce::Rectangle<float> area)
{
    g.setColour (juce::Colours::white);
    g.fillRect (area);
    g.setColour (kOutline);
    g.drawRect (area, 0.5f);

    // Multiples of 12 are the Cs, and the octave is note / 12 - 1: note 60 is labelled C4, and 24,
    // the lowest C in the range, C1.
    if (note % 12 == 0)
    {
        // Black keys cover the left 0.6 of the width, so the label is centred in the part they
        // leave free.
        const auto labelLeft = area.getX() + 0.6f * static_cast<float> (getWidth());
        const auto label = area.withLeft (labelLeft);
        g.setFont (juce::Font (getKeyWidth() - 3.0f));
        g.drawText ("C" + juce::String (note / 12 - 1), label, juce::Justification::centred, true);
    }
}

void Keyboard::drawBlackKey (int, juce::Graphics& g, juce::Rectangle<float> area)
{
    g.setColour (juce::Colours::black);
    g.fillRect (area);
    g.setColour (kOutline);
    g.drawRect (area, 0.5f);
}
} // namespace tonescribe
