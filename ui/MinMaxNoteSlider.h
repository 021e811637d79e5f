#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace tonescribe
{
/** The note range: a two-value slider over MIDI notes 21..108 with both note names beside it. */
class MinMaxNoteSlider : public juce::Component
{
public:
    /** Message thread; `onChange` runs after both fields were written. */
    MinMaxNoteSlider (std::atomic<std::int32_t>& lowestNote, std::atomic<std::int32_t>& highestNote,
                      std::function<void()> onChange);

    void paint (juce::Graphics& g) override;

    juce::Slider& getSlider() noexcept { return slider; }

private:
    juce::Slider slider { juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox };
    std::atomic<std::int32_t>& lowest;
    std::atomic<std::int32_t>& highest;
    std::function<void()> onChange;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MinMaxNoteSlider)
};
} // namespace tonescribe
