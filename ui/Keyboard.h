#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

namespace tonescribe
{
/** The vertical piano keyboard left of the piano roll: gives the pitch axis, plays nothing. */
class Keyboard : public juce::KeyboardComponentBase, public juce::SettableTooltipClient
{
public:
    /** Keys 21..108, facing right, 16 pixels per white key. */
    Keyboard();

    void drawKeyboardBackground (juce::Graphics& g, juce::Rectangle<float> area) override;
    void drawWhiteKey (int midiNoteNumber, juce::Graphics& g, juce::Rectangle<float> area) override;
    void drawBlackKey (int midiNoteNumber, juce::Graphics& g, juce::Rectangle<float> area) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Keyboard)
};
} // namespace tonescribe
