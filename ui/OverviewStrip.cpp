/*
 * Shows the take as a cached image and turns mouse input into scrolling of the time line. On each
 * display refresh, refresh() compares a hash of the contents with the one the image was built
 * from; a difference rebuilds the image, while a moved view or playback position only repaints.
 * paint() repeats the hash check, so it does not show an old image when it runs before the next
 * refresh. The box and the playhead are drawn over the image, so scrolling does not rebuild it.
 */
#include "OverviewStrip.h"

#include "CombinedAudioMidiRegion.h"
#include "Palette.h"

#include "notes/FrameTime.h"
#include "plugin/TonescribeAudioProcessor.h"

#include <cstring>

namespace tonescribe
{
// vBlank is the last member, so it is created after everything refresh() reads and destroyed
// before it.
OverviewStrip::OverviewStrip (TonescribeAudioProcessor& owner, CombinedAudioMidiRegion& timeLine)
    : processor (owner), region (timeLine), vBlank (this, [this] { refresh(); })
{
    setTooltip ("The whole take: drag the box to scroll, double-click to show everything");
}

double OverviewStrip::durationSeconds() const
{
    // Zero samples give a duration of 0, which rebuildMiniature() and paint() test for before they
    // divide by it.
    return static_cast<double> (processor.getSourceAudio().getNumDownsampledSamples()) / kModelSampleRate;
}

double OverviewStrip::viewWidth() const
{
    auto* viewport = region.findParentComponentOfClass<juce::Viewport>();
    return viewport != nullptr ? viewport->getMaximumVisibleWidth() : region.getBaseWidth();
}

view::Span OverviewStrip::getVisibleBox() const
{
    return view::overviewBox (region.getTimeWindow(), viewWidth(), durationSeconds(), getWidth());
}

std::uint64_t OverviewStrip::contentSignature() const
{
    // FNV-1a over the notes' times and pitches, the take's length, the state and the size.
    std::uint64_t hash = 1469598103934665603ULL;
    // Each byte is XORed in and then multiplied, so order counts as well as content. Note fields
    // are mixed one at a time: amplitude and bends are not drawn in the miniature, so a change to
    // them alone causes no rebuild.
    const auto mix = [&hash] (const void* data, size_t size)
    {
        const auto* bytes = static_cast<const unsigned char*> (data);
        for (size_t i = 0; i < size; ++i)
            hash = (hash ^ bytes[i]) * 1099511628211ULL;
    };
    const auto state = processor.getState();
    const auto samples = processor.getSourceAudio().getNumDownsampledSamples();
    // The waveform is drawn only from a fully loaded thumbnail, so this flag turning true must
    // change the hash and bring the waveform in.
    const bool loaded = processor.getSourceAudio().getThumbnail().isFullyLoaded();
    const int size[2] = { getWidth(), getHeight() };
    mix (&state, sizeof (state));
    mix (&samples, sizeof (samples));
    mix (&loaded, sizeof (loaded));
    mix (size, sizeof (size));
    if (state == ProcessorState::Transcribed)
        for (const auto& note : processor.getFinalNotes())
        {
            mix (&note.timeBegin, sizeof (note.timeBegin));
            mix (&note.timeEnd, sizeof (note.timeEnd));
            mix (&note.midiNote, sizeof (note.midiNote));
        }
    return hash;
}

void OverviewStrip::rebuildMiniature()
{
    const auto w = getWidth(), h = getHeight();
    // Clearing first leaves an invalid image when the strip has no area, and paint() then skips
    // drawing it.
    miniature = {};
    if (w <= 0 || h <= 0)
        return;
    miniature = juce::Image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (miniature);
    const auto duration = durationSeconds();
    auto& thumbnail = processor.getSourceAudio().getThumbnail();
    if (duration > 0.0 && thumbnail.isFullyLoaded())
    {
        g.setColour (WHITE_80.withMultipliedAlpha (0.4f));
        // Scales the peak to 95 % of full height: a peak of 0.5 gives a zoom of 1.9. The floor of
        // 0.1 limits the zoom to 9.5 for near-silent takes.
        const auto zoom = 0.95f / juce::jmax (0.1f, thumbnail.getApproximatePeak());
        thumbnail.drawChannel (g, { 0, 0, w, h }, 0.0, duration, 0, zoom);
    }
    if (processor.getState() != ProcessorState::Transcribed || ! (duration > 0.0))
        return;

    // Notes as short strokes in the roll's middle colour, the pitch range 21..108 over the strip's height.
    g.setColour (juce::Colour (0xFF1030E0));
    const auto scale = static_cast<float> (w) / static_cast<float> (duration);
    const auto rowHeight = juce::jmax (1.0f, static_cast<float> (h) / 88.0f);
    for (const auto& note : processor.getFinalNotes())
    {
        // Pitch 108 gives 1 - 88/88, the top edge; pitch 21 gives 1 - 1/88, the last of the 88
        // rows. Pitches outside the range are drawn on the nearest end row.
        const auto y = static_cast<float> (h) * (1.0f - static_cast<float> (juce::jlimit (21, 108, note.midiNote) - 20) / 88.0f);
        const auto x = static_cast<float> (note.timeBegin) * scale;
        // At least one pixel wide, so short notes stay visible when a long take is squeezed into
        // the strip.
        g.fillRect (x, y, juce::jmax (1.0f, static_cast<float> (note.timeEnd - note.timeBegin) * scale), rowHeight);
    }
}

void OverviewStrip::resized()
{
    miniatureSignature = 0;
    repaint();
}

void OverviewStrip::refresh()
{
    const auto window = region.getTimeWindow();
    const auto signature = contentSignature();
    if (signature != miniatureSignature)
    {
        miniatureSignature = signature;
        rebuildMiniature();
        repaint();
    }
    else if (window.pixelsPerSecond != lastWindow.pixelsPerSecond || window.scrollSeconds != lastWindow.scrollSeconds ||
             processor.getPlayer().getPositionSeconds() != lastPosition)
    {
        repaint();
    }
    // Stored on both paths, so a move that came together with a rebuild does not cause a second
    // repaint on the next refresh.
    lastWindow = window;
    lastPosition = processor.getPlayer().getPositionSeconds();
}

void OverviewStrip::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    g.setColour (BLACK_35);
    g.fillRoundedRectangle (area, 3.0f);
    if (contentSignature() != miniatureSignature)
    {
        // Recorded together with the rebuild, so the next refresh() finds a matching hash and does
        // not build the same image again.
        miniatureSignature = contentSignature();
        rebuildMiniature();
    }
    if (miniature.isValid())
        g.drawImageAt (miniature, 0, 0);
    if (! (durationSeconds() > 0.0) || processor.getState() != ProcessorState::Transcribed)
        return;

    const auto box = getVisibleBox();
    const juce::Rectangle<float> rect (static_cast<float> (box.start), 0.5f, static_cast<float> (box.length),
                                       area.getHeight() - 1.0f);
    g.setColour (WHITE_SOLID.withAlpha (0.35f));
    g.fillRoundedRectangle (rect, 2.0f);
    g.setColour (WHITE_SOLID);
    g.drawRoundedRectangle (rect, 2.0f, 1.5f);

    // The playhead, so that the box can be brought to it.
    const auto x = static_cast<float> (processor.getPlayer().getPositionSeconds() / durationSeconds() * getWidth());
    g.drawLine (x, 0.0f, x, area.getHeight(), 1.0f);
}

void OverviewStrip::scrollTo (float x)
{
    const auto seconds = view::scrollForOverviewX (x, region.getTimeWindow(), viewWidth(), durationSeconds(), getWidth());
    region.scrollToTime (seconds);
    repaint();
}

void OverviewStrip::mouseDown (const juce::MouseEvent& event)
{
    if (processor.getState() != ProcessorState::Transcribed)
        return;
    // Grabbing the box keeps the grip; a press beside it centres the box there.
    const auto box = getVisibleBox();
    const auto x = event.position.x;
    const bool onBox = x >= box.start && x <= box.start + box.length;
    // The offset is measured from the box's centre, because scrollTo() takes the position wanted
    // for the centre. With a box from 100 to 140 and a press at 110, the offset is -10 and
    // scrollTo() gets 120, the present centre, so the box does not jump.
    grabOffset = onBox ? x - static_cast<float> (box.start + box.length / 2.0) : 0.0f;
    scrollTo (x - grabOffset);
}

void OverviewStrip::mouseDrag (const juce::MouseEvent& event)
{
    if (processor.getState() == ProcessorState::Transcribed)
        scrollTo (event.position.x - grabOffset);
}

void OverviewStrip::mouseDoubleClick (const juce::MouseEvent&)
{
    if (processor.getState() == ProcessorState::Transcribed)
        region.setTimeWindow ({ 0.0, 0.0 });
}
} // namespace tonescribe
