#include "EditorFixture.h"

#include "support/AudioFixtures.h"
#include "support/TestEnvironment.h"
#include "ui/StandaloneInput.h"
#include "ui/ViewMath.h"

#include <cmath>

using namespace tonescribe;
using namespace tonescribe::testing;

namespace
{
juce::MouseEvent eventAt (juce::Component& component, juce::Point<float> position, juce::ModifierKeys mods = {})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &component, &component, now, position, now, 1, false);
}

juce::MouseWheelDetails wheel (float deltaY)
{
    juce::MouseWheelDetails details {};
    details.deltaY = deltaY;
    return details;
}

/** The example three times over: a take long enough to scroll. */
juce::File writeLongExample()
{
    const auto example = exampleAudio();
    juce::AudioBuffer<float> longer (example.getNumChannels(), example.getNumSamples() * 3);
    for (int copy = 0; copy < 3; ++copy)
        for (int channel = 0; channel < example.getNumChannels(); ++channel)
            longer.copyFrom (channel, copy * example.getNumSamples(), example, channel, 0, example.getNumSamples());
    const auto file = useTemporaryHome().getChildFile ("long-example.wav");
    EXPECT_TRUE (writeAudioFile (file, "wav", longer, 44100.0));
    return file;
}
} // namespace

class ZoomTest : public EditorTest
{
protected:
    void loadLongExample()
    {
        visualization().region.filesDropped (juce::StringArray (writeLongExample().getFullPathName()), 1, 1);
        ASSERT_TRUE (waitForState (ProcessorState::Transcribed));
        visualization().region.thumbnailChanged();
    }

    CombinedAudioMidiRegion& region() { return visualization().region; }
    double duration() { return processor().getSourceAudio().getDurationSeconds(); }

    /** The time under `x` pixels from the left edge of the view. */
    double timeUnder (double x)
    {
        return view::timeOfX (visualization().viewport.getViewPositionX() + x, region().getPixelsPerSecond());
    }

    /** Ctrl+wheel as the framework delivers it: to the component under the mouse, in its coordinates. */
    void ctrlWheel (juce::Component& target, juce::Point<float> position, float deltaY)
    {
        target.mouseWheelMove (eventAt (target, position, juce::ModifierKeys::ctrlModifier), wheel (deltaY));
    }
};

TEST_F (ZoomTest, CtrlWheelZoomsAroundTheMouseFromTheWholeTakeToAThousandPixelsPerSecond)
{
    loadLongExample();
    auto& viewport = visualization().viewport;
    const double viewWidth = viewport.getMaximumVisibleWidth();
    region().scrollToTime (8.0);

    // The wheel reaches the roll first; the time under the mouse stays under it, notch by notch.
    for (const double mouseX : { 150.0, 420.0 })
        for (int notch = 0; notch < 4; ++notch)
        {
            const auto before = timeUnder (mouseX);
            const auto zoomBefore = region().getPixelsPerSecond();
            const auto inRoll = juce::Point<float> (static_cast<float> (viewport.getViewPositionX() + mouseX), 60.0f);
            ctrlWheel (region().pianoRoll, inRoll, 0.2f);
            EXPECT_NEAR (region().getPixelsPerSecond() / (zoomBefore * view::wheelZoomFactor (0.2)), 1.0, 1e-6);
            // Within a pixel: the view scrolls in whole pixels.
            EXPECT_NEAR (timeUnder (mouseX), before, 1.0 / region().getPixelsPerSecond()) << mouseX << " notch " << notch;
        }
    EXPECT_EQ (processor().getViewState().pixelsPerSecond, region().getPixelsPerSecond());

    // In as far as it goes: at least 1000 pixels per second, the region as wide as the take.
    for (int notch = 0; notch < 40; ++notch)
        ctrlWheel (region().audio, { static_cast<float> (viewport.getViewPositionX() + 100), 40.0f }, 0.2f);
    EXPECT_GE (region().getPixelsPerSecond(), 1000.0);
    EXPECT_NEAR (region().getWidth(), duration() * region().getPixelsPerSecond(), 2.0);
    savePicture (snapshot(), "zoom-closest");

    // Out as far as it goes: the whole take on one screen, from its start.
    for (int notch = 0; notch < 80; ++notch)
        ctrlWheel (region().pianoRoll, { static_cast<float> (viewport.getViewPositionX() + 300), 60.0f }, -0.2f);
    EXPECT_NEAR (region().getPixelsPerSecond(), viewWidth / duration(), 1e-6);
    EXPECT_EQ (viewport.getViewPositionX(), 0);
    EXPECT_EQ (region().getWidth(), static_cast<int> (viewWidth));

    // + and - zoom too, around the middle while the playhead is out of sight.
    const auto whole = region().getPixelsPerSecond();
    EXPECT_TRUE (view().keyPressed (juce::KeyPress ('+')));
    EXPECT_NEAR (region().getPixelsPerSecond(), whole * 1.5, 1e-9);
    EXPECT_TRUE (view().keyPressed (juce::KeyPress ('-')));
    EXPECT_NEAR (region().getPixelsPerSecond(), whole, 1e-9);
}

TEST_F (ZoomTest, PlainWheelScrollsPitchesOverTheRollAndAltWheelZoomsTheRows)
{
    loadLongExample();
    auto& keyboard = visualization().keyboard;
    auto& roll = region().pianoRoll;
    const auto lowest = keyboard.getLowestVisibleKey();
    roll.mouseWheelMove (eventAt (roll, { 100.0f, 100.0f }), wheel (0.3f));
    EXPECT_GT (keyboard.getLowestVisibleKey(), lowest);
    EXPECT_EQ (region().getPixelsPerSecond(), kPixelsPerSecond);

    // Alt+wheel: taller rows, the pitch under the mouse kept (to a row).
    const auto keyStart = [&keyboard] (int note) { return keyboard.getKeyStartPosition (note); };
    const auto rollHeight = static_cast<float> (roll.getHeight());
    const float y = 120.0f;
    const auto noteBefore = view::noteAtY (y, rollHeight, keyStart, keyboard.getKeyWidth());
    const auto widthBefore = keyboard.getKeyWidth();
    roll.mouseWheelMove (eventAt (roll, { 100.0f, y }, juce::ModifierKeys::altModifier), wheel (0.4f));
    EXPECT_GT (keyboard.getKeyWidth(), widthBefore);
    EXPECT_NEAR (view::noteAtY (y, rollHeight, keyStart, keyboard.getKeyWidth()), noteBefore, 1);
    EXPECT_NEAR (processor().getViewState().rowHeight, view::rowHeightOfKeyWidth (keyboard.getKeyWidth()), 1e-6);
    // Rows and keys stay aligned at the new size.
    for (int note : { 60, 61, 67 })
    {
        const auto key = keyboard.getRectangleForKey (note);
        if (! key.isEmpty())
            EXPECT_TRUE (key.contains (2.0f, roll.rowOf (note).getCentreY())) << note;
    }
}

TEST_F (ZoomTest, OverviewBoxShowsTheViewAndDraggingItScrolls)
{
    loadLongExample();
    auto& overview = visualization().overview;
    auto& viewport = visualization().viewport;
    region().setTimeWindow ({ 200.0, 0.0 });
    const double stripWidth = overview.getWidth();
    const auto box = overview.getVisibleBox();
    EXPECT_NEAR (box.start, 0.0, 1e-6);
    EXPECT_NEAR (box.length, viewport.getMaximumVisibleWidth() / 200.0 / duration() * stripWidth, 1e-6);

    // Grab the box in its middle and drag it by 100 pixels: the view moves by 100 strip pixels' worth of time.
    const auto grab = static_cast<float> (box.start + box.length / 2.0);
    overview.mouseDown (eventAt (overview, { grab, 10.0f }));
    EXPECT_NEAR (timeUnder (0.0), 0.0, 1e-9); // a press on the box does not jump
    overview.mouseDrag (eventAt (overview, { grab + 100.0f, 10.0f }));
    EXPECT_NEAR (timeUnder (0.0), 100.0 / stripWidth * duration(), 0.01);
    region().followPlayhead();
    EXPECT_NEAR (processor().getViewState().scrollSeconds, timeUnder (0.0), 1e-9);
    EXPECT_NEAR (overview.getVisibleBox().start, 100.0, 1.0);

    // A press beside the box centres it there; a drag far past the end stops at the end.
    overview.mouseDown (eventAt (overview, { static_cast<float> (stripWidth) - 20.0f, 10.0f }));
    overview.mouseDrag (eventAt (overview, { static_cast<float> (stripWidth) + 400.0f, 10.0f }));
    EXPECT_EQ (viewport.getViewPositionX() + viewport.getMaximumVisibleWidth(), region().getWidth());
    savePicture (snapshot(), "overview-at-end");

    // A double-click shows the whole take.
    overview.mouseDoubleClick (eventAt (overview, { 50.0f, 10.0f }));
    EXPECT_EQ (region().getWidth(), viewport.getMaximumVisibleWidth());
}

TEST_F (ZoomTest, FollowingPlaybackKeepsAZoomedInPlayheadCentredAndTheViewOutlivesTheWindow)
{
    loadLongExample();
    region().setTimeWindow ({ 1000.0, 0.0 });
    auto& viewport = visualization().viewport;
    click (view().getPlayPauseButton());
    harness->process (juce::AudioBuffer<float> (2, 44100 * 6));
    region().followPlayhead();
    const auto playheadX = view::xOfTime (processor().getPlayer().getPositionSeconds(), 1000.0);
    EXPECT_NEAR (viewport.getViewPositionX() + viewport.getMaximumVisibleWidth() / 2, playheadX, 2.0);
    click (view().getPlayPauseButton());

    // The view state lives in the processor: a new window shows the same stretch at the same zoom.
    const auto scroll = processor().getViewState().scrollSeconds;
    click (view().getCentreButton());
    EXPECT_FALSE (processor().getViewState().followPlayback);
    editor.reset (dynamic_cast<TonescribeEditor*> (processor().createEditor()));
    EXPECT_EQ (visualization().region.getPixelsPerSecond(), 1000.0);
    EXPECT_NEAR (visualization().viewport.getViewPositionX(), view::xOfTime (scroll, 1000.0), 1.0);
    EXPECT_FALSE (view().getCentreButton().getToggleState());
}

TEST_F (ZoomTest, TheWindowScalesWithAFixedShapeBetweenThreeQuartersAndTwice)
{
    loadLongExample();
    struct Case
    {
        juce::Rectangle<int> asked;
        int width, height;
    };
    // What a host or a window manager asks for, and what the window takes.
    for (const auto& c : { Case { { 0, 0, 300, 200 }, 750, 480 }, Case { { 0, 0, 4000, 3000 }, 2000, 1280 },
                           Case { { 0, 0, 1250, 800 }, 1250, 800 } })
    {
        editor->setBoundsConstrained (c.asked);
        EXPECT_EQ (editor->getWidth(), c.width) << c.asked.toString();
        EXPECT_EQ (editor->getHeight(), c.height) << c.asked.toString();
        EXPECT_NEAR (processor().getViewState().windowScale, c.width / 1000.0, 1e-9);
        // The main view keeps its layout and is drawn through the scale.
        EXPECT_EQ (view().getBounds(), juce::Rectangle<int> (0, 0, 1000, 640));
        EXPECT_EQ (view().getBoundsInParent().getWidth(), c.width);
    }
    // A stretched shape comes back to the design's proportions.
    editor->setBoundsConstrained ({ 0, 0, 1500, 700 });
    EXPECT_NEAR (static_cast<double> (editor->getWidth()) / editor->getHeight(), 1000.0 / 640.0, 0.01);

    // The menu's scales, and the scale remembered by the next window.
    const auto wholeTake = [this] { region().setTimeWindow ({ 0.0, 0.0 }); };
    const auto oneBar = [this] { region().setTimeWindow ({ view::pixelsPerSecondForSpan (2.4, duration(), 592.0), 2.4 }); };
    for (const auto scale : { 0.75, 1.0, 2.0 })
    {
        view().getScaleMenu().choose (scale);
        EXPECT_EQ (editor->getWidth(), juce::roundToInt (1000 * scale));
        EXPECT_EQ (view().getScaleMenu().getButtonText(), juce::String (juce::roundToInt (scale * 100)) + " %");
        const auto name = juce::String (juce::roundToInt (scale * 100));
        wholeTake();
        const auto whole = snapshot();
        EXPECT_EQ (whole.getWidth(), juce::roundToInt (1000 * scale));
        savePicture (whole, "scale-" + name + "-whole-take");
        oneBar();
        savePicture (snapshot(), "scale-" + name + "-one-bar");
    }
    editor.reset (dynamic_cast<TonescribeEditor*> (processor().createEditor()));
    EXPECT_EQ (editor->getWidth(), juce::jmin (2000, editor->getWidth()));
    EXPECT_NEAR (processor().getViewState().windowScale, editor->getWidth() / 1000.0, 1e-9);
}

TEST_F (ZoomTest, KeysReachTheWindowOnceItIsClickedAndOthersGoToTheHost)
{
    loadLongExample();
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);
    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);
    pumpMessages (50);

    // A click on the roll gives the window the keys, even from the tempo field that had them.
    visualization().tempoField.grabKeyboardFocus();
    EXPECT_TRUE (visualization().tempoField.hasKeyboardFocus (false));
    auto& roll = region().pianoRoll;
    const auto inPeer = editor->getLocalPoint (&roll, juce::Point<float> (30.0f, 30.0f));
    const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
    const auto now = juce::Time::currentTimeMillis();
    peer->handleMouseEvent (mouse, inPeer, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, now);
    peer->handleMouseEvent (mouse, inPeer, juce::ModifierKeys(), 0.0f, 0.0f, now + 20);
    pumpMessages (20);
    EXPECT_TRUE (view().hasKeyboardFocus (true));

    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_TRUE (processor().getPlayer().isPlaying());
    EXPECT_TRUE (view().getPlayPauseButton().getToggleState());
    harness->process (juce::AudioBuffer<float> (2, 44100));
    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_FALSE (processor().getPlayer().isPlaying());
    EXPECT_GT (processor().getPlayer().getPositionSeconds(), 0.5); // paused, not rewound

    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::endKey)));
    EXPECT_NEAR (processor().getPlayer().getPositionSeconds(), duration(), 0.01);
    auto& viewport = visualization().viewport;
    EXPECT_EQ (viewport.getViewPositionX() + viewport.getMaximumVisibleWidth(), region().getWidth());
    for (const auto key : { juce::KeyPress::homeKey, juce::KeyPress::returnKey })
    {
        EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::endKey)));
        EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (key)));
        EXPECT_EQ (processor().getPlayer().getPositionSeconds(), 0.0) << key;
        EXPECT_EQ (viewport.getViewPositionX(), 0) << key;
    }
    // Keys the window does not use are left to the host.
    EXPECT_FALSE (peer->handleKeyPress (juce::KeyPress ('q')));
    EXPECT_FALSE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::F5Key)));
    EXPECT_FALSE (peer->handleKeyPress (juce::KeyPress ('s', juce::ModifierKeys::ctrlModifier, 's')));
    editor->removeFromDesktop();
}

TEST_F (ZoomTest, TranscribingShowsProgressAndATakeWithoutNotesSaysSo)
{
    // A range that keeps none of the example's notes leaves the take without notes.
    dropExampleAndWait();
    auto& strip = visualization().midiFileDrag;
    view().timerCallback();
    EXPECT_TRUE (strip.isEnabled());
    view().getNoteOptionsView().noteRange.getSlider().setMinAndMaxValues (21.0, 22.0, juce::sendNotificationSync);
    processor().finishPendingRebuilds();
    ASSERT_TRUE (processor().getFinalNotes().empty());
    view().timerCallback();
    EXPECT_FALSE (strip.isEnabled());
    const auto image = snapshot();
    savePicture (image, "no-notes-found");
    // The message is a light box in the middle of the dark roll.
    auto& roll = region().pianoRoll;
    const auto middle = roll.getLocalPoint (&visualization().viewport, visualization().viewport.getLocalBounds().getCentre());
    const auto rollCentre = editor->getLocalPoint (&roll, juce::Point<int> (middle.x, roll.getHeight() / 2));
    EXPECT_GT (image.getPixelAt (rollCentre.x, rollCentre.y).getBrightness(), 0.85f);
    EXPECT_LT (image.getPixelAt (rollCentre.x, rollCentre.y + 60).getBrightness(), 0.8f);

    // While a job runs, the audio region says so with its progress.
    processor().setState (ProcessorState::Transcribing);
    const auto busy = snapshot();
    savePicture (busy, "transcribing-progress");
    const auto audioCentre = editor->getLocalPoint (&region().audio, juce::Point<int> (middle.x, 42));
    EXPECT_GT (busy.getPixelAt (audioCentre.x - 60, audioCentre.y - 10).getBrightness(), 0.85f);
    processor().setState (ProcessorState::Transcribed);

    // Notes back: the strip is enabled again.
    view().getNoteOptionsView().noteRange.getSlider().setMinAndMaxValues (21.0, 108.0, juce::sendNotificationSync);
    processor().finishPendingRebuilds();
    view().timerCallback();
    EXPECT_TRUE (strip.isEnabled());
}

TEST_F (EditorTest, EveryControlHasATooltip)
{
    dropExampleAndWait();
    int controls = 0;
    std::function<void (juce::Component&)> visit = [&] (juce::Component& component)
    {
        const bool isControl =
            dynamic_cast<juce::Button*> (&component) != nullptr || dynamic_cast<juce::Slider*> (&component) != nullptr ||
            dynamic_cast<juce::ComboBox*> (&component) != nullptr || dynamic_cast<juce::TextEditor*> (&component) != nullptr ||
            &component == &visualization().midiFileDrag || &component == &visualization().overview;
        if (isControl)
        {
            ++controls;
            auto* client = dynamic_cast<juce::TooltipClient*> (&component);
            EXPECT_TRUE (client != nullptr && client->getTooltip().isNotEmpty())
                << component.getName() << " " << typeid (component).name();
            return; // the parts inside a control (a slider's text box) share its tooltip
        }
        if (&component == &visualization().keyboard)
            return; // its scroll arrows
        for (auto* child : component.getChildren())
            visit (*child);
    };
    visit (view());
    EXPECT_GE (controls, 20);
}

TEST (StandaloneInput, TheMutedBannerIsFoundOnlyWhileShown)
{
    juce::Component window, content, inner;
    juce::Label banner ("notification", "Audio input is muted to avoid feedback loop"), other ("other", "Something else");
    window.setVisible (true);
    content.setVisible (true);
    inner.setVisible (true);
    window.addAndMakeVisible (content);
    content.addAndMakeVisible (other);
    content.addAndMakeVisible (inner);
    EXPECT_FALSE (showsMutedInputBanner (inner));
    window.addAndMakeVisible (banner);
    EXPECT_TRUE (showsMutedInputBanner (inner));
    banner.setVisible (false); // unmuted: the framework hides its banner
    EXPECT_FALSE (showsMutedInputBanner (inner));
}
