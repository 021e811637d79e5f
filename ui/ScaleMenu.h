#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tonescribe
{
class TonescribeAudioProcessor;

/** A small button with the window's scale ("100 %") that opens a menu of scales from 75 % to 200 %. */
class ScaleMenu : public juce::TextButton
{
public:
    /** `onScaleChosen` receives the picked scale (0.75 .. 2). Message thread. */
    ScaleMenu (TonescribeAudioProcessor& processor, std::function<void (double)> onScaleChosen);

    /** The scales the menu offers. */
    static const std::vector<double>& scales();

    /** Applies a scale as a pick from the menu would (for tests and the keyboard). */
    void choose (double scale);

    /** Shows the current scale of the window. */
    void refreshText();

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    void clicked() override;

    TonescribeAudioProcessor& processor;
    std::function<void (double)> onScaleChosen;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScaleMenu)
};
} // namespace tonescribe
