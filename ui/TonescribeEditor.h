#pragma once

#include "TonescribeLNF.h"
#include "TonescribeMainView.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace tonescribe
{
class TonescribeAudioProcessor;

/** The plug-in window: fixed 1000 x 640, holding the main view with the window's look-and-feel. */
class TonescribeEditor : public juce::AudioProcessorEditor
{
public:
    /** Message thread. */
    explicit TonescribeEditor (TonescribeAudioProcessor& processor);
    ~TonescribeEditor() override;

    void resized() override;

    TonescribeMainView& getMainView() noexcept { return *mainView; }

private:
    std::unique_ptr<TonescribeMainView> mainView;
    TonescribeLNF lookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TonescribeEditor)
};
} // namespace tonescribe
