#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tonescribe
{
class TonescribeAudioProcessor;

/** The white playhead line with its small triangle; follows the player on every display refresh. */
class Playhead : public juce::Component
{
public:
    /** Message thread. */
    explicit Playhead (TonescribeAudioProcessor& processor);

    void paint (juce::Graphics& g) override;

    /** Reads the player; repaints when its position, the source duration or the zoom moved. Message thread. */
    void refresh();

private:
    TonescribeAudioProcessor& processor;
    double lastPosition = 0.0, lastDuration = 0.0, lastPixelsPerSecond = 0.0;
    juce::VBlankAttachment vBlank;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Playhead)
};
} // namespace tonescribe
