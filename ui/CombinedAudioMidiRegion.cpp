/*
 * Lays the waveform over the piano roll on one time line and turns wheel, key and drop input into
 * zoom and scroll. The processor's view state holds the zoom, the scroll and the pitch rows.
 * zoomBy, zoomByKey and scrollToTime all end in setTimeWindow, which limits the values, resizes
 * the region and then moves the viewport. Pitch zoom goes to the keyboard, whose layout storeRows
 * copies back to the state. A callback on each display refresh follows the playhead and records
 * scrolling done elsewhere.
 */
#include "CombinedAudioMidiRegion.h"

#include "Keyboard.h"

#include "notes/FrameTime.h"
#include "plugin/TonescribeAudioProcessor.h"

#include <cmath>

namespace tonescribe
{
namespace
{
const juce::String kFormatTitle = "Could not load the file.";
const juce::String kFormatText = "Check your file format (Accepted formats: .wav, .aiff, .flac, .mp3, .ogg).";

bool acceptsDrops (ProcessorState state)
{
    return state == ProcessorState::Empty || state == ProcessorState::Transcribed;
}

double sourceSeconds (TonescribeAudioProcessor& processor)
{
    return static_cast<double> (processor.getSourceAudio().getNumDownsampledSamples()) / kModelSampleRate;
}
} // namespace

// A file picked in the chooser takes the same route as a drop, with the same state and extension
// checks; the coordinates 1, 1 go unused. The refresh callback is the last member, so it starts
// after the others exist and stops before they are destroyed.
CombinedAudioMidiRegion::CombinedAudioMidiRegion (TonescribeAudioProcessor& owner, Keyboard& keys)
    : audio (owner, [this] (const juce::String& path) { filesDropped (juce::StringArray (path), 1, 1); }),
      pianoRoll (owner, keys), processor (owner), keyboard (keys), vBlank (this, [this] { followPlayhead(); })
{
    addAndMakeVisible (audio);
    addAndMakeVisible (pianoRoll);
    processor.getSourceAudio().getThumbnail().addChangeListener (this);
    keyboard.addChangeListener (this);
    // A click on the time line takes the keys from any field that had them; the keys it does not
    // use pass on to the main view.
    setWantsKeyboardFocus (true);
}

CombinedAudioMidiRegion::~CombinedAudioMidiRegion()
{
    keyboard.removeChangeListener (this);
    processor.getSourceAudio().getThumbnail().removeChangeListener (this);
}

void CombinedAudioMidiRegion::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &keyboard)
        storeRows();
    else
        thumbnailChanged();
}

void CombinedAudioMidiRegion::resized()
{
    audio.setBounds (0, 0, getWidth(), kAudioHeight);
    pianoRoll.setBounds (0, kPianoRollTop, getWidth(), juce::jmax (0, getHeight() - kPianoRollTop));
    // Restoring needs both heights, so each layout tries again until they are known; after that,
    // resizing leaves the rows alone.
    if (! rowsRestored && pianoRoll.getHeight() > 0 && keyboard.getHeight() > 0)
        restoreRows();
}

double CombinedAudioMidiRegion::viewWidth() const noexcept
{
    return static_cast<double> (viewport != nullptr ? viewport->getMaximumVisibleWidth() : baseWidth);
}

double CombinedAudioMidiRegion::getPixelsPerSecond() const noexcept
{
    return processor.getViewState().pixelsPerSecond;
}

view::TimeWindow CombinedAudioMidiRegion::getTimeWindow() const noexcept
{
    const auto& state = processor.getViewState();
    if (viewport == nullptr)
        return { state.pixelsPerSecond, state.scrollSeconds };
    // The viewport is asked instead of the state, which lags behind a scroll bar move until the
    // next display refresh.
    return { state.pixelsPerSecond, view::timeOfX (viewport->getViewPositionX(), state.pixelsPerSecond) };
}

// The order matters: the scroll limit depends on the limited zoom, and the region must have its
// new width before the viewport moves, since a viewport clamps its position to the content it
// shows.
void CombinedAudioMidiRegion::setTimeWindow (view::TimeWindow window)
{
    auto& state = processor.getViewState();
    const auto duration = sourceSeconds (processor);
    const auto width = viewWidth();
    state.pixelsPerSecond = duration > 0.0 ? view::limitPixelsPerSecond (window.pixelsPerSecond, duration, width)
                                           : juce::jlimit (1.0, kMaxPixelsPerSecond, window.pixelsPerSecond);
    state.scrollSeconds = view::limitScroll (window.scrollSeconds, state.pixelsPerSecond, duration, width);
    updateWidth();
    if (viewport != nullptr)
        viewport->setViewPosition (static_cast<int> (std::lround (view::xOfTime (state.scrollSeconds, state.pixelsPerSecond))),
                                   viewport->getViewPositionY());
    repaint();
}

void CombinedAudioMidiRegion::zoomBy (double factor, double anchorX)
{
    setTimeWindow (view::zoomAt (getTimeWindow(), factor, anchorX, sourceSeconds (processor), viewWidth()));
}

void CombinedAudioMidiRegion::zoomByKey (double factor)
{
    const auto window = getTimeWindow();
    // At 100 pixels per second with the view starting at 1 s, a playhead at 3 s is at x 200 and
    // stays there; at 12 s it would be at 1100, outside an 800-pixel view, so the anchor is 400.
    const auto playheadX =
        view::xOfTime (processor.getPlayer().getPositionSeconds() - window.scrollSeconds, window.pixelsPerSecond);
    const auto width = viewWidth();
    zoomBy (factor, playheadX >= 0.0 && playheadX <= width ? playheadX : width / 2.0);
}

void CombinedAudioMidiRegion::scrollToTime (double seconds)
{
    setTimeWindow ({ getPixelsPerSecond(), seconds });
}

void CombinedAudioMidiRegion::zoomRowsBy (double factor, float anchorY)
{
    const auto oldWidth = keyboard.getKeyWidth();
    const auto newWidth = view::zoomKeyWidth (oldWidth, factor);
    if (newWidth == oldWidth)
        return;
    const auto height = static_cast<float> (pianoRoll.getHeight());
    anchorY = juce::jlimit (0.0f, height, anchorY);
    // The pitch under the mouse, with its fraction through the row, stays under the mouse.
    const auto keyStart = [this] (int note) { return keyboard.getKeyStartPosition (note); };
    auto anchorNote = static_cast<float> (view::noteAtY (anchorY, height, keyStart, oldWidth));
    // A negative note means no key was found there, so the pitch is extrapolated from the lowest
    // visible key: with key 40 lowest, 10-pixel rows and the anchor 100 pixels above the bottom,
    // it is 50.
    if (anchorNote < 0.0f)
        anchorNote =
            keyboard.getLowestVisibleKey() + (height - anchorY) / static_cast<float> (view::rowHeightOfKeyWidth (oldWidth));
    // With the anchor 100 pixels above the bottom and new rows of 20 pixels, 5 semitones fit below
    // it, so anchor note 60 makes 55 the lowest key.
    const auto semitonesBelow = (height - anchorY) / static_cast<float> (view::rowHeightOfKeyWidth (newWidth));
    // The width goes first, because the keyboard's relayout for a new width may itself move the
    // lowest key.
    keyboard.setKeyWidth (newWidth);
    keyboard.setLowestVisibleKey (juce::roundToInt (anchorNote - semitonesBelow));
    storeRows();
    pianoRoll.repaint();
}

void CombinedAudioMidiRegion::storeRows()
{
    auto& state = processor.getViewState();
    state.rowHeight = view::rowHeightOfKeyWidth (keyboard.getKeyWidth());
    const auto keyStart = [this] (int note) { return keyboard.getKeyStartPosition (note); };
    // Sampled half a pixel inside the top edge to land within the top row; a result of zero or
    // less keeps the last stored note.
    const auto top = view::noteAtY (0.5f, static_cast<float> (pianoRoll.getHeight()), keyStart, keyboard.getKeyWidth());
    if (top > 0)
        state.topNote = top;
}

void CombinedAudioMidiRegion::restoreRows()
{
    rowsRestored = true;
    const auto& state = processor.getViewState();
    if (state.rowHeight > 0.0)
        keyboard.setKeyWidth (view::keyWidthOfRowHeight (state.rowHeight));
    if (state.topNote > 0.0)
    {
        // Turns the top note back into a lowest key: 300 pixels of 10-pixel rows show 30 notes, so
        // a top note of 80 needs 51, as 51 to 80 is 30 rows.
        const auto rows = static_cast<double> (pianoRoll.getHeight()) / view::rowHeightOfKeyWidth (keyboard.getKeyWidth());
        keyboard.setLowestVisibleKey (juce::roundToInt (state.topNote - rows + 1.0));
    }
}

void CombinedAudioMidiRegion::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    const bool command = event.mods.isCommandDown() || event.mods.isCtrlDown();
    const bool shift = event.mods.isShiftDown();
    const auto delta = std::abs (wheel.deltaY) >= std::abs (wheel.deltaX) ? wheel.deltaY : wheel.deltaX;
    if (command && ! shift)
    {
        // The event's position is relative to the scrolled content, but zoomBy wants pixels from
        // the view's left edge: with the view at 500, content x 620 becomes 120.
        const auto anchor = viewport != nullptr ? event.getEventRelativeTo (viewport).position.x : event.position.x;
        zoomBy (view::wheelZoomFactor (wheel.isReversed ? -delta : delta), anchor);
        return;
    }
    if (event.mods.isAltDown() || (command && shift))
    {
        zoomRowsBy (view::wheelZoomFactor (wheel.isReversed ? -delta : delta), event.position.y - kPianoRollTop);
        return;
    }
    // Over the roll the wheel scrolls the pitches, as the keyboard's does; elsewhere, or with
    // Shift or a sideways swipe, it scrolls the time line.
    if (! shift && pianoRoll.getBounds().contains (event.getPosition()) && std::abs (wheel.deltaY) >= std::abs (wheel.deltaX))
    {
        keyboard.mouseWheelMove (event.getEventRelativeTo (&keyboard), wheel);
        return;
    }
    juce::Component::mouseWheelMove (event, wheel);
}

void CombinedAudioMidiRegion::updateWidth()
{
    const auto pixelsPerSecond = getPixelsPerSecond();
    const auto thumbnailWidth = view::sourceWidthPixels (processor.getSourceAudio().getNumDownsampledSamples(), pixelsPerSecond);
    audio.setThumbnailWidth (thumbnailWidth);
    // A short take still fills the view: 10 s at 50 pixels per second draws 500 pixels of waveform
    // in an 800-pixel region.
    const auto width = juce::jmax (baseWidth, thumbnailWidth);
    if (width != getWidth())
        setSize (width, getHeight());
}

void CombinedAudioMidiRegion::thumbnailChanged()
{
    auto& state = processor.getViewState();
    const auto duration = sourceSeconds (processor);
    // The zoom limit depends on the duration, so it is not applied during recording; otherwise the
    // scale could shift while the take grows.
    if (duration > 0.0 && processor.getState() != ProcessorState::Recording)
        state.pixelsPerSecond = view::limitPixelsPerSecond (state.pixelsPerSecond, duration, viewWidth());
    updateWidth();
    if (viewport != nullptr && processor.getState() == ProcessorState::Recording)
        viewport->setViewPositionProportionately (1.0, 0.0);
    audio.repaint();
}

void CombinedAudioMidiRegion::setKeepPlayheadCentred (bool shouldCentre) noexcept
{
    processor.getViewState().followPlayback = shouldCentre;
}

bool CombinedAudioMidiRegion::isKeepingPlayheadCentred() const noexcept
{
    return processor.getViewState().followPlayback;
}

bool CombinedAudioMidiRegion::isInterestedInFileDrag (const juce::StringArray&)
{
    // File types are not tested here, so a drop of the wrong kind still arrives and gets the
    // format message.
    return acceptsDrops (processor.getState());
}

void CombinedAudioMidiRegion::fileDragEnter (const juce::StringArray& files, int, int)
{
    audio.setFileOver (! files.isEmpty() && view::hasLoadableExtension (files[0].toStdString()));
}

void CombinedAudioMidiRegion::fileDragExit (const juce::StringArray&)
{
    audio.setFileOver (false);
}

// The highlight is cleared first because a drop need not be followed by fileDragExit. The state is
// checked again, as the chooser calls this directly and the state may have changed since it
// opened. Files after the first are ignored.
void CombinedAudioMidiRegion::filesDropped (const juce::StringArray& files, int, int)
{
    audio.setFileOver (false);
    if (files.isEmpty() || ! acceptsDrops (processor.getState()))
        return;

    if (! view::hasLoadableExtension (files[0].toStdString()))
    {
        processor.showUserMessage (kFormatTitle, kFormatText);
        return;
    }

    if (processor.getSourceAudio().loadAudioFile (files[0]))
        setTimeWindow ({ kPixelsPerSecond, 0.0 });
    repaint();
}

void CombinedAudioMidiRegion::followPlayhead()
{
    if (viewport == nullptr)
        return;
    auto& state = processor.getViewState();
    if (state.followPlayback && processor.getState() == ProcessorState::Transcribed && processor.getPlayer().isPlaying())
    {
        const auto duration = processor.getSourceAudio().getDurationSeconds();
        const auto x =
            view::playheadX (processor.getPlayer().getPositionSeconds(), duration, audio.getWidth(), state.pixelsPerSecond);
        const auto viewX = view::centredViewX (x, viewport->getMaximumVisibleWidth());
        if (viewX != viewport->getViewPositionX())
            viewport->setViewPosition (viewX, 0);
    }
    // The scroll bar and the overview move the view too: the state keeps up with all of them.
    state.scrollSeconds = view::timeOfX (viewport->getViewPositionX(), state.pixelsPerSecond);
}
} // namespace tonescribe
