#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tonescribe
{
/**
    True when the window holding `component` shows the Standalone application's banner that its
    audio input is muted (the application mutes the input against feedback until the user
    unmutes it, so a recording would hold silence). Message thread.
*/
bool showsMutedInputBanner (const juce::Component& component);
} // namespace tonescribe
