#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>

namespace tonescribe
{
/** The quantize force, 0..100 on screen and 0..1 in its option field, with its value on the right. */
class QuantizeForceSlider : public juce::Component
{
public:
    /** Message thread. */
    QuantizeForceSlider (std::atomic<float>& field, std::function<void (float)> onChange);

    void paint (juce::Graphics& g) override;

    juce::Slider& getSlider() noexcept { return slider; }

private:
    juce::Slider slider { juce::Slider::LinearHorizontal, juce::Slider::NoTextBox };
    std::atomic<float>& field;
    std::function<void (float)> onChange;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuantizeForceSlider)
};
} // namespace tonescribe
