#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace tonescribe
{
class TonescribeAudioProcessor;

/** The plug-in window: fixed 1000 x 640. */
class TonescribeEditor : public juce::AudioProcessorEditor
{
public:
    explicit TonescribeEditor (TonescribeAudioProcessor& processor);
    ~TonescribeEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TonescribeEditor)
};
} // namespace tonescribe
