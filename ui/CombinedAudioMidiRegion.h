#pragma once

#include "AudioRegion.h"
#include "PianoRoll.h"
#include "ViewMath.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tonescribe
{
class Keyboard;
class TonescribeAudioProcessor;

/**
    The scrolling content of the visualization: the waveform above, the piano roll below, on one
    time line at the view's zoom (the processor's view state). Where files are dropped; the mouse
    wheel scrolls and zooms it.
*/
class CombinedAudioMidiRegion : public juce::Component, public juce::FileDragAndDropTarget, private juce::ChangeListener
{
public:
    static constexpr int kAudioHeight = 85;
    static constexpr int kGap = 23;
    static constexpr int kPianoRollTop = kAudioHeight + kGap;

    /** Message thread; listens to the source thumbnail and to the keyboard. */
    CombinedAudioMidiRegion (TonescribeAudioProcessor& processor, Keyboard& keyboard);
    ~CombinedAudioMidiRegion() override;

    void resized() override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    /** Set by the panel: the viewport that shows this region. */
    void setViewport (juce::Viewport* shownBy) noexcept { viewport = shownBy; }

    /** The viewport's width, below which the region never shrinks. */
    void setBaseWidth (int width) noexcept { baseWidth = width; }
    int getBaseWidth() const noexcept { return baseWidth; }

    /** Sizes the region to the source at the current zoom: max(base width, duration x pixels per second). */
    void updateWidth();

    /** What the thumbnail's change does: resize, follow a recording to the right, repaint. */
    void thumbnailChanged();

    /** Message thread: the horizontal zoom, in pixels per second. */
    double getPixelsPerSecond() const noexcept;

    /** Message thread: zoom and the time at the left edge of the view. */
    view::TimeWindow getTimeWindow() const noexcept;

    /** Message thread: shows `window` (limited to the take), keeping the view state in step. */
    void setTimeWindow (view::TimeWindow window);

    /** Zooms by `factor` keeping the time under `anchorX` (pixels from the view's left edge) in place. */
    void zoomBy (double factor, double anchorX);

    /** Zooms by `factor` around the middle of the view, or around the playhead when it is in view. */
    void zoomByKey (double factor);

    /** Zooms the pitch rows by `factor` keeping the note under `anchorY` (piano-roll pixels) in place. */
    void zoomRowsBy (double factor, float anchorY);

    /** Scrolls so that `seconds` is at the left edge (or as near as the take allows). */
    void scrollToTime (double seconds);

    /** Keeps the playhead in the middle of the view while playing. */
    void setKeepPlayheadCentred (bool shouldCentre) noexcept;
    bool isKeepingPlayheadCentred() const noexcept;

    /** Scrolls so the playhead stays centred, and keeps the view state in step (every display refresh). */
    void followPlayhead();

    AudioRegion audio;
    PianoRoll pianoRoll;

private:
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void storeRows();
    void restoreRows();
    double viewWidth() const noexcept;

    TonescribeAudioProcessor& processor;
    Keyboard& keyboard;
    juce::Viewport* viewport = nullptr;
    int baseWidth = 0;
    int sourceGeneration = 0;
    bool rowsRestored = false;
    juce::VBlankAttachment vBlank;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CombinedAudioMidiRegion)
};
} // namespace tonescribe
