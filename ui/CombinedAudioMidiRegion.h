#pragma once

#include "AudioRegion.h"
#include "PianoRoll.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tonescribe
{
class Keyboard;
class TonescribeAudioProcessor;

/**
    The scrolling content of the visualization: the waveform above, the piano roll below, on one
    time line of 100 pixels per second. Where files are dropped.
*/
class CombinedAudioMidiRegion : public juce::Component, public juce::FileDragAndDropTarget, private juce::ChangeListener
{
public:
    static constexpr int kAudioHeight = 85;
    static constexpr int kGap = 23;
    static constexpr int kPianoRollTop = kAudioHeight + kGap;

    /** Message thread; listens to the source thumbnail. */
    CombinedAudioMidiRegion (TonescribeAudioProcessor& processor, Keyboard& keyboard);
    ~CombinedAudioMidiRegion() override;

    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    /** Set by the panel: the viewport that shows this region. */
    void setViewport (juce::Viewport* shownBy) noexcept { viewport = shownBy; }

    /** The viewport's width, below which the region never shrinks. */
    void setBaseWidth (int width) noexcept { baseWidth = width; }
    int getBaseWidth() const noexcept { return baseWidth; }

    /** Sizes the region to the source: max(base width, source length at 100 pixels per second). */
    void updateWidth();

    /** What the thumbnail's change does: resize, follow a recording to the right, repaint. */
    void thumbnailChanged();

    /** Keeps the playhead in the middle of the view while playing. */
    void setKeepPlayheadCentred (bool shouldCentre) noexcept { keepPlayheadCentred = shouldCentre; }
    bool isKeepingPlayheadCentred() const noexcept { return keepPlayheadCentred; }

    /** Scrolls so the playhead stays centred (run on every display refresh). */
    void followPlayhead();

    AudioRegion audio;
    PianoRoll pianoRoll;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { thumbnailChanged(); }

    TonescribeAudioProcessor& processor;
    juce::Viewport* viewport = nullptr;
    bool keepPlayheadCentred = false;
    int baseWidth = 0;
    juce::VBlankAttachment vBlank;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CombinedAudioMidiRegion)
};
} // namespace tonescribe
