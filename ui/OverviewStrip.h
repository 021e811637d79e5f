#pragma once

#include "ViewMath.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tonescribe
{
class CombinedAudioMidiRegion;
class TonescribeAudioProcessor;

/**
    The whole take in miniature (waveform and notes) under the time line, with the playhead and
    the visible range as a box: dragging the box, or pressing beside it, scrolls the view; a double-click shows the
    whole take.
*/
class OverviewStrip : public juce::Component, public juce::SettableTooltipClient
{
public:
    /** Message thread; `region` is the time line whose view the box shows and moves. */
    OverviewStrip (TonescribeAudioProcessor& processor, CombinedAudioMidiRegion& region);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;

    /** The box of the visible range, in strip pixels. */
    view::Span getVisibleBox() const;

    /** Repaints when the view or the take changed (every display refresh). Message thread. */
    void refresh();

private:
    double durationSeconds() const;
    double viewWidth() const;
    /** A cheap fingerprint of what the miniature shows; a change rebuilds it. */
    std::uint64_t contentSignature() const;
    void rebuildMiniature();
    void scrollTo (float x);

    TonescribeAudioProcessor& processor;
    CombinedAudioMidiRegion& region;
    juce::Image miniature;
    std::uint64_t miniatureSignature = 0;
    view::TimeWindow lastWindow;
    double lastPosition = 0.0;
    float grabOffset = 0.0f;
    juce::VBlankAttachment vBlank;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OverviewStrip)
};
} // namespace tonescribe
