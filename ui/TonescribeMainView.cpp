/*
 * Builds the window's controls and keeps them in step with the processor. Clicks and keys act on
 * the processor, its source audio and its player, while a timer of about 30 ticks a second polls
 * the state, the player and two revision counters and updates the controls. Toggle buttons link
 * the two directions: a change with sendNotificationSync also runs the button's click handler, one
 * with dontSendNotification changes only the button. Click handlers that change the state call
 * updateEnablements() themselves; the timer catches the other changes.
 */
#include "TonescribeMainView.h"

#include "Fonts.h"
#include "StandaloneInput.h"
#include "ViewKeys.h"

#include "plugin/TonescribeAudioProcessor.h"

#include <BinaryData.h>

namespace tonescribe
{
namespace
{
std::unique_ptr<juce::Drawable> icon (const char* data, int size)
{
    return juce::Drawable::createFromImageData (data, static_cast<size_t> (size));
}

std::unique_ptr<juce::DrawableButton> makeButton (const juce::String& name, const char* offData, int offSize,
                                                  const char* onData = nullptr, int onSize = 0)
{
    auto button = std::make_unique<juce::DrawableButton> (name, juce::DrawableButton::ImageRaw);
    button->setColour (juce::DrawableButton::backgroundColourId, juce::Colour (0x00000000));
    button->setColour (juce::DrawableButton::backgroundOnColourId, juce::Colour (0x00000000));
    // These drawables live only for this call; setImages() keeps its own copies.
    const auto off = icon (offData, offSize);
    const auto on = onData != nullptr ? icon (onData, onSize) : nullptr;
    // Off, over, down, disabled; then the same four when toggled on.
    button->setImages (off.get(), nullptr, nullptr, nullptr, on.get(), nullptr, nullptr, nullptr);
    // A button with an on-image is a toggle, one without is a plain push button: record, play and
    // centre toggle, clear and back do not.
    button->setClickingTogglesState (on != nullptr);
    // The keys belong to the window, not to whichever button was pressed last.
    button->setWantsKeyboardFocus (false);
    return button;
}
} // namespace

TonescribeMainView::TonescribeMainView (TonescribeAudioProcessor& owner)
    : processor (owner), visualization (owner), transcriptionOptions (owner), noteOptions (owner), rhythmOptions (owner),
      scaleMenu (owner,
                 [this] (double scale)
                 {
                     // Checked at the time of the pick, because the editor assigns onScaleChosen
                     // only after this constructor has run.
                     if (onScaleChosen)
                         onScaleChosen (scale);
                 })
{
    // A click anywhere in the window takes the keyboard focus (buttons and the roll pass it up).
    setWantsKeyboardFocus (true);

    recordButton = makeButton ("RecordButton", BinaryData::recordingoff_svg, BinaryData::recordingoff_svgSize,
                               BinaryData::recordingon_svg, BinaryData::recordingon_svgSize);
    // A window opened during a recording starts with the button lit. There is no notification, as
    // it would run recordClicked() and start recording again.
    recordButton->setToggleState (processor.getState() == ProcessorState::Recording, juce::dontSendNotification);
    recordButton->onClick = [this] { recordClicked(); };
    recordButton->setTooltip ("Record the input (press again to stop and transcribe)");
    addAndMakeVisible (*recordButton);

    clearButton = makeButton ("ClearButton", BinaryData::deleteicon_svg, BinaryData::deleteicon_svgSize);
    clearButton->onClick = [this] { clearClicked(); };
    clearButton->setTooltip ("Clear the take and its notes");
    addAndMakeVisible (*clearButton);

    backButton = makeButton ("BackButton", BinaryData::back_svg, BinaryData::back_svgSize);
    backButton->onClick = [this] { backClicked(); };
    backButton->setTooltip ("Back to the start (Return or Home)");
    addAndMakeVisible (*backButton);

    playPauseButton = makeButton ("PlayPauseButton", BinaryData::play_svg, BinaryData::play_svgSize, BinaryData::pause_svg,
                                  BinaryData::pause_svgSize);
    playPauseButton->onClick = [this] { playPauseClicked(); };
    playPauseButton->setTooltip ("Play or pause the source and the notes (Space)");
    addAndMakeVisible (*playPauseButton);

    centreButton = makeButton ("CentreButton", BinaryData::center_off_svg, BinaryData::center_off_svgSize,
                               BinaryData::center_on_svg, BinaryData::center_on_svgSize);
    centreButton->setToggleState (visualization.region.isKeepingPlayheadCentred(), juce::dontSendNotification);
    centreButton->onClick = [this] { visualization.region.setKeepPlayheadCentred (centreButton->getToggleState()); };
    centreButton->setTooltip ("Follow playback: keep the playhead in the middle of the view");
    addAndMakeVisible (*centreButton);

    muteButton = std::make_unique<juce::TextButton> ("");
    muteButton->setName ("MuteButton");
    muteButton->setClickingTogglesState (true);
    muteButton->setWantsKeyboardFocus (false);
    muteButton->setTooltip ("Mute the plug-in's input in its output (the preview still sounds)");
    muteButton->setColour (juce::TextButton::buttonColourId, juce::Colour (0x33FFFFFF));
    muteButton->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xFF0E0E0E));
    // Ties the button to the MUTE parameter in both directions. The attachment refers to the
    // button, so the destructor deletes it first.
    muteAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processor.parameters, "MUTE", *muteButton);
    addAndMakeVisible (*muteButton);

    addAndMakeVisible (visualization);
    addAndMakeVisible (transcriptionOptions);
    addAndMakeVisible (noteOptions);
    addAndMakeVisible (rhythmOptions);
    addAndMakeVisible (scaleMenu);

    background = juce::ImageCache::getFromMemory (BinaryData::background_png, BinaryData::background_pngSize);

    visualization.region.addKeyListener (this);
    // A click anywhere in the window that no control takes gives the window the keys.
    setWantsKeyboardFocus (true);

    // Starting from the current revisions keeps the first tick from taking the existing notes and
    // options for a change.
    shownNotesRevision = processor.getEditableNotes().getRevision();
    shownOptionsRevision = processor.getOptionsRevision();
    startTimer (33);
    updateEnablements();
}

TonescribeMainView::~TonescribeMainView()
{
    // Stopped first, so no tick can reach a button that is already gone.
    stopTimer();
    // The region holds a plain pointer to this view as its listener, so it has to be removed
    // before the view goes.
    visualization.region.removeKeyListener (this);
    // The buttons and the attachment go before the panels.
    centreButton.reset();
    playPauseButton.reset();
    backButton.reset();
    clearButton.reset();
    recordButton.reset();
    muteAttachment.reset();
    muteButton.reset();
}

void TonescribeMainView::resized()
{
    // Positions are in pixels of the unscaled design. The editor keeps this view at that size and
    // scales it through a transform, so nothing here depends on the window's real size.
    recordButton->setBounds (537, 43, 35, 35);
    clearButton->setBounds (589, 43, 35, 35);
    backButton->setBounds (682, 43, 35, 35);
    playPauseButton->setBounds (734, 43, 35, 35);
    centreButton->setBounds (786, 43, 35, 35);
    muteButton->setBounds (943, 38, 24, 24);
    scaleMenu.setBounds (430, 50, 62, 22);
    visualization.setBounds (328, 120, 642, 491);
    transcriptionOptions.setBounds (29, 120, 274, 190);
    noteOptions.setBounds (29, 334, 274, 133);
    rhythmOptions.setBounds (29, 491, 274, 120);
}

void TonescribeMainView::paint (juce::Graphics& g)
{
    g.drawImage (background, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
    g.setFont (LABEL_FONT());
    g.setColour (juce::Colours::black);
    g.drawFittedText ("MUTE OUT", juce::Rectangle<int> (939, 63, 31, 23), juce::Justification::centred, 2);
}

void TonescribeMainView::updateEnablements()
{
    const auto state = processor.getState();
    // Remembered here, so that after a call from a click handler the timer does not repeat the
    // work for the same state.
    previousState = state;
    const bool transcribed = state == ProcessorState::Transcribed;

    // A recording can start only from the empty state; while it runs the button stays enabled so
    // that it can be stopped.
    recordButton->setEnabled (state == ProcessorState::Empty || state == ProcessorState::Recording);
    for (auto* button : { clearButton.get(), playPauseButton.get(), backButton.get(), centreButton.get() })
        button->setEnabled (transcribed);
    transcriptionOptions.setEnabled (transcribed);
    noteOptions.setEnabled (transcribed);
    // Without a grid the tempo and bar-line corrections have nothing to work on, so a
    // transcription alone is not enough.
    rhythmOptions.setEnabled (transcribed && processor.getHostRhythmInfo().quantizable);
    // This method only shows the transcription controls; hiding them is left to clearClicked().
    if (transcribed)
        visualization.showTranscriptionControls (true);
    updateStripEnablement();
    repaint();
}

void TonescribeMainView::updateStripEnablement()
{
    // A take without notes has nothing to drag out.
    auto& strip = visualization.midiFileDrag;
    const bool hasNotes = processor.getState() == ProcessorState::Transcribed && ! processor.getFinalNotes().empty();
    // The timer calls this on each tick, so the strip is touched only when the answer changes.
    if (strip.isEnabled() != hasNotes)
    {
        strip.setEnabled (hasNotes);
        strip.setAlpha (hasNotes ? 1.0f : 0.45f);
    }
}

void TonescribeMainView::repaintPianoRoll()
{
    visualization.region.pianoRoll.repaint();
}

void TonescribeMainView::timerCallback()
{
    const auto state = processor.getState();

    // The recording ended without a click on the button. The notification runs recordClicked()
    // with the button off, so stopRecording() is called as it would be after a click.
    if (recordButton->getToggleState() && state != ProcessorState::Recording)
    {
        recordButton->setToggleState (false, juce::sendNotificationSync);
        updateEnablements();
    }
    else if (! recordButton->getToggleState() && state == ProcessorState::Recording)
    {
        // A recording started from elsewhere (the automation interface): light the button.
        recordButton->setToggleState (true, juce::dontSendNotification);
    }

    const bool playing = processor.getPlayer().isPlaying();
    // Follows a player that started or stopped without the button. The notification runs
    // playPauseClicked(), which hands the same value back to the player, or switches the button
    // off again when no transcription is shown.
    if (playing != playPauseButton->getToggleState())
        playPauseButton->setToggleState (playing, juce::sendNotificationSync);

    // Catches state changes that no click caused, such as the end of a transcription.
    if (state != previousState)
        updateEnablements();

    // The state says transcribing but no job is queued. After 10 such ticks in a row, about a
    // third of a second, the job is started from here. The wait gives a job that is about to be
    // queued time to appear, and a tick with a queued job or another state sets the count back to
    // 0.
    if (state == ProcessorState::Transcribing && processor.getNumQueuedJobs() <= 0)
    {
        if (++stuckTicks >= 10)
            processor.startTranscriptionJob();
    }
    else
    {
        stuckTicks = 0;
    }

    rhythmOptions.refreshHostTexts();
    visualization.refreshTempoField();
    updateStripEnablement();
    if (state == ProcessorState::Transcribing)
        visualization.region.audio.repaint();

    // Edits, undo and rebuilds change the notes; undo and redo of an option change its value.
    if (const auto revision = processor.getEditableNotes().getRevision(); revision != shownNotesRevision)
    {
        shownNotesRevision = revision;
        repaintPianoRoll();
    }
    if (const auto revision = processor.getOptionsRevision(); revision != shownOptionsRevision)
    {
        shownOptionsRevision = revision;
        showOptionValues();
    }
}

bool TonescribeMainView::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const auto code = key.getKeyCode();
    // The command modifier is Cmd on macOS and Ctrl elsewhere. Shift separates the two meanings of
    // Z, undo without it and redo with it, while Y is redo either way.
    const bool undoKey = mods.isCommandDown() && (code == 'Z' || code == 'z') && ! mods.isShiftDown();
    const bool redoKey =
        mods.isCommandDown() && (((code == 'Z' || code == 'z') && mods.isShiftDown()) || code == 'Y' || code == 'y');
    if (! undoKey && ! redoKey)
        return viewKeyPressed (key);
    // With no transcription shown the keys still work as long as a clear can be undone. Otherwise
    // false is returned, so the key is free for others.
    if (processor.getState() != ProcessorState::Transcribed && ! processor.canUndoClear())
        return false;
    // The window's history answers these keys while a transcription is shown, even when it is empty.
    if (undoKey)
        processor.undo();
    else
        processor.redo();
    // Shows the result now; the timer would notice the new revision only at its next tick.
    repaintPianoRoll();
    return true;
}


// Returns whether the key was used. Play, start and end count only while a transcription is shown,
// and the zoom keys are taken in any state.
bool TonescribeMainView::viewKeyPressed (const juce::KeyPress& key)
{
    const auto action = viewKeyAction (key);
    const bool transcribed = processor.getState() == ProcessorState::Transcribed;
    auto& region = visualization.region;
    switch (action)
    {
        case ViewKeyAction::playPause:
            // Toggles the button, not the player, so that the key takes the same path as a click,
            // through playPauseClicked().
            if (transcribed)
                playPauseButton->setToggleState (! playPauseButton->getToggleState(), juce::sendNotificationSync);
            return transcribed;
        case ViewKeyAction::toStart:
            if (transcribed)
                backClicked();
            return transcribed;
        case ViewKeyAction::toEnd:
            if (transcribed)
                endPressed();
            return transcribed;
        case ViewKeyAction::zoomIn:
            region.zoomByKey (1.5);
            return true;
        case ViewKeyAction::zoomOut:
            // The inverse of the zoom-in factor, so one step in and one step out cancel.
            region.zoomByKey (1.0 / 1.5);
            return true;
        case ViewKeyAction::zoomToTake:
            region.setTimeWindow ({ 0.0, 0.0 });
            return true;
        case ViewKeyAction::none:
            break;
    }
    return false;
}

void TonescribeMainView::endPressed()
{
    // The last moment of the take the player accepts, and the view at the end.
    auto& player = processor.getPlayer();
    const auto duration = processor.getSourceAudio().getDurationSeconds();
    // Playback stops before the seek. If the button was lit, switching it off below also runs
    // playPauseClicked(), which passes false to the player once more.
    player.setPlaying (false);
    playPauseButton->setToggleState (false, juce::sendNotificationSync);
    // One millisecond before the end, but not below 0: a take of 12 s seeks to 11.999, one of
    // 0.0005 s to 0.
    player.seek (juce::jmax (0.0, duration - 0.001));
    visualization.region.scrollToTime (duration);
}

void TonescribeMainView::showOptionValues()
{
    const auto& transcription = processor.getTranscriptionOptions();
    const auto& notes = processor.getNoteOptions();
    const auto& rhythm = processor.getRhythmOptions();
    // The values already stand in the options. A notification would make the controls report them
    // as new choices by the user.
    const auto quiet = juce::dontSendNotification;
    transcriptionOptions.noteSensibility.getSlider().setValue (transcription.noteSensibility.load(), quiet);
    transcriptionOptions.splitSensibility.getSlider().setValue (transcription.splitSensibility.load(), quiet);
    transcriptionOptions.minNoteDuration.getSlider().setValue (transcription.minNoteDurationMs.load(), quiet);
    // Both ends are set in one call. Set one after the other, the first could be held back by the
    // old value of the second.
    noteOptions.noteRange.getSlider().setMinAndMaxValues (notes.lowestNote.load(), notes.highestNote.load(), quiet);
    noteOptions.key.setSelectedItemIndex (notes.keyRoot.load(), quiet);
    noteOptions.scale.setSelectedItemIndex (notes.scaleKind.load(), quiet);
    noteOptions.snapMode.setSelectedItemIndex (notes.snapMode.load(), quiet);
    rhythmOptions.timeDivision.setSelectedItemIndex (rhythm.timeDivisionIndex.load(), quiet);
    // The option holds 0..1 and the slider shows 0..100, so 0.35 becomes 35.
    rhythmOptions.force.getSlider().setValue (rhythm.quantizeForce.load() * 100.0, quiet);
    // Also redraws what is painted next to the controls, such as the force's value, which a silent
    // change of the slider does not announce.
    for (juce::Component* panel :
         { static_cast<juce::Component*> (&transcriptionOptions), static_cast<juce::Component*> (&noteOptions),
           static_cast<juce::Component*> (&rhythmOptions) })
        panel->repaint();
}

void TonescribeMainView::recordClicked()
{
    auto& store = processor.getSourceAudio();
    // The click has already flipped the toggle, so its state is the wish: on starts a recording,
    // off stops it.
    if (recordButton->getToggleState())
    {
        // The Standalone application mutes its input until asked: a recording would hold silence.
        if (juce::JUCEApplicationBase::isStandaloneApp() && showsMutedInputBanner (*this))
        {
            // Set back without a notification, which would run this handler again and call
            // stopRecording() for a recording that never began.
            recordButton->setToggleState (false, juce::dontSendNotification);
            processor.showUserMessage ("The input is muted",
                                       "The Standalone application mutes its audio input to avoid a feedback loop, so a "
                                       "recording would be silent. Press \"Settings...\" in the yellow banner and untick \"Mute "
                                       "audio input\", then record again.");
            return;
        }
        visualization.region.setTimeWindow ({ kPixelsPerSecond, 0.0 });
        store.startRecording();
    }
    else
    {
        store.stopRecording();
    }
    updateEnablements();
}

void TonescribeMainView::clearClicked()
{
    // Undoable: Ctrl+Z brings the cleared transcription back, edits and history included.
    processor.clearUndoably();
    visualization.resetRegionWidth();
    visualization.showTranscriptionControls (false);
    updateEnablements();
}

void TonescribeMainView::backClicked()
{
    // The player is reset first; a lit button then goes off through playPauseClicked(), which
    // sends it setPlaying (false) as well.
    processor.getPlayer().reset();
    playPauseButton->setToggleState (false, juce::sendNotificationSync);
    visualization.viewport.setViewPositionProportionately (0.0, 0.0);
}

void TonescribeMainView::playPauseClicked()
{
    // Notifications from the timer can lead here in any state. With no transcription a lit button
    // is switched off, which calls this method a second time; that call finds the button off and
    // returns, so the player is never started.
    if (processor.getState() != ProcessorState::Transcribed)
    {
        if (playPauseButton->getToggleState())
            playPauseButton->setToggleState (false, juce::sendNotificationSync);
        return;
    }
    processor.getPlayer().setPlaying (playPauseButton->getToggleState());
}
} // namespace tonescribe
