#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>

namespace tonescribe
{
/** A rotary knob driving one float option: caption under the dial, value text while hovered. */
class Knob : public juce::Component
{
public:
    struct Settings
    {
        juce::String caption;
        double minimum = 0.0, maximum = 1.0, step = 0.01;
        /** The value a double-click returns to. */
        double defaultValue = 0.0;
        juce::String suffix;
    };

    /** `field` is written with an atomic store on every change, then `onChange` runs. Message thread. */
    Knob (Settings settings, std::atomic<float>& field, std::function<void (float)> onChange);
    ~Knob() override;

    void paint (juce::Graphics& g) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void enablementChanged() override;

    juce::Slider& getSlider() noexcept { return slider; }
    bool isHovered() const noexcept { return hovered; }

private:
    juce::Slider slider;
    Settings settings;
    std::atomic<float>& field;
    std::function<void (float)> onChange;
    bool hovered = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};
} // namespace tonescribe
