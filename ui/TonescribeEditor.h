#pragma once

#include "TonescribeLNF.h"
#include "TonescribeMainView.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace tonescribe
{
class TonescribeAudioProcessor;

/**
    The plug-in window: the 1000 x 640 main view with the window's look-and-feel, scaled as a
    whole with a fixed aspect ratio from 75 % to 200 % (corner resizer or the scale menu).
*/
class TonescribeEditor : public juce::AudioProcessorEditor
{
public:
    /** Message thread: opens at the remembered scale, made smaller if the screen cannot hold it. */
    explicit TonescribeEditor (TonescribeAudioProcessor& processor);
    ~TonescribeEditor() override;

    void resized() override;

    /** Message thread: resizes the window to `scale` of its design size (limited to 0.75 .. 2). */
    void setScale (double scale);

    /** The scale the window shows now. */
    double getScale() const noexcept;

    TonescribeMainView& getMainView() noexcept { return *mainView; }

private:
    TonescribeAudioProcessor& processor;
    std::unique_ptr<TonescribeMainView> mainView;
    TonescribeLNF lookAndFeel;
    juce::TooltipWindow tooltips { this, 600 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TonescribeEditor)
};
} // namespace tonescribe
