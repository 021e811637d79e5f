#pragma once

#include <juce_graphics/juce_graphics.h>

namespace tonescribe::testing
{
/**
    The pixels of the X display's root window inside `area` (screen coordinates), as drawn
    by whatever windows lie there, the plug-in's own among them. An invalid image when there
    is no display, or off Linux.
*/
juce::Image grabScreen (juce::Rectangle<int> area);
} // namespace tonescribe::testing
