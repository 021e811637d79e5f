/*
 * Draws the playhead line and moves it along with the player. Each display refresh compares
 * position, duration and zoom with the stored values and, when one differs, stores the new ones
 * and invalidates two narrow strips. Painting works from the stored values alone, so the line
 * falls inside the strip just invalidated.
 */
#include "Playhead.h"

#include "ViewMath.h"

#include "plugin/TonescribeAudioProcessor.h"

namespace tonescribe
{
Playhead::Playhead (TonescribeAudioProcessor& owner) : processor (owner), vBlank (this, [this] { refresh(); })
{
    setInterceptsMouseClicks (false, false);
}

void Playhead::refresh()
{
    const auto position = processor.getPlayer().getPositionSeconds();
    const auto duration = processor.getSourceAudio().getDurationSeconds();
    if (position == lastPosition && duration == lastDuration && processor.getViewState().pixelsPerSecond == lastPixelsPerSecond)
        return;

    // Only the strips under the old and the new line need drawing again.
    const auto strip = [this] (double x) { return juce::Rectangle<int> (static_cast<int> (x) - 6, 0, 13, getHeight()); };
    const auto width = static_cast<double> (getWidth());
    const auto pixelsPerSecond = processor.getViewState().pixelsPerSecond;
    // The old x needs the old duration and zoom, so it is computed before the fields are
    // overwritten; otherwise the previous line would stay on screen.
    const auto oldX = view::playheadX (lastPosition, lastDuration, width, lastPixelsPerSecond);
    lastPosition = position;
    lastDuration = duration;
    lastPixelsPerSecond = pixelsPerSecond;
    repaint (strip (oldX));
    repaint (strip (view::playheadX (lastPosition, lastDuration, width, pixelsPerSecond)));
}

void Playhead::paint (juce::Graphics& g)
{
    if (lastDuration <= 0.0 || processor.getState() != ProcessorState::Transcribed)
        return;

    const auto width = static_cast<float> (getWidth());
    const auto x = static_cast<float> (view::playheadX (lastPosition, lastDuration, width, lastPixelsPerSecond));
    g.setColour (juce::Colours::white);
    g.drawLine (x, 0.0f, x, static_cast<float> (getHeight()), 1.0f);
    juce::Path triangle;
    // At the edges the triangle's base is cut to the component: at x = 1 it runs from 0 to 5.
    triangle.addTriangle (juce::jmax (x - 4.0f, 0.0f), 0.0f, juce::jmin (width, x + 4.0f), 0.0f, x, 6.928203f);
    g.fillPath (triangle);
}
} // namespace tonescribe
