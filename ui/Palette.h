#pragma once

#include <juce_graphics/juce_graphics.h>

namespace tonescribe
{
/** Near-black: the ink of all text, outlines and icons. */
inline const juce::Colour BLACK { 0xFF0E0E0E };
/** Opaque cream white. */
inline const juce::Colour WHITE_SOLID { 0xFFFFFDF6 };
/** Cream white at 70 % (alpha 178). */
inline const juce::Colour WHITE_70 { 0xB2FFFDF6 };
/** Cream white at 80 % (alpha 204). */
inline const juce::Colour WHITE_80 { 0xCCFFFDF6 };
/** Pure black at 35 % (alpha 89). */
inline const juce::Colour BLACK_35 { 0x59000000 };
/** Light grey: the unfilled track of a knob. */
inline const juce::Colour KNOB_GREY { 0xFFDADDD9 };
} // namespace tonescribe
