#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace tonescribe
{
class TonescribeAudioProcessor;

/**
    What the three option panels share: a cream body under a title row, the title and its
    square (filled when enabled, outlined when not), the captions left of the controls, and
    the way a change reaches the processor and the piano roll.
*/
class OptionPanel : public juce::Component
{
public:
    void paint (juce::Graphics& g) override;
    void enablementChanged() override { repaint(); }

protected:
    struct Caption
    {
        juce::String text;
        juce::Rectangle<int> area;
    };

    OptionPanel (TonescribeAudioProcessor& processor, juce::String title, int titleWidth);

    /** Message thread: after a field was written. Reruns note creation (or only post-processing) when Transcribed. */
    void rerun (bool noteCreation);

    /** Drawn on the body with the panel's opacity; the base draws `captions`. */
    virtual void paintContents (juce::Graphics& g, juce::Colour ink);

    TonescribeAudioProcessor& processor;
    std::vector<Caption> captions;

private:
    juce::String title;
    int titleWidth;
};
} // namespace tonescribe
