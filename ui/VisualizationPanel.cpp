/*
 * Lays out the panel, binds the two level sliders to processor parameters and keeps a typed tempo
 * in step with the processor. The constructor wires the children and registers the panel as mouse
 * listener on several of them, so entering the waveform or roll reveals a slider and a pointer
 * outside its zone hides it. Tempo edits reach the processor while the user types and are settled
 * when the field loses focus; refreshTempoField brings in changes made elsewhere. Two stored
 * values support this: tempoInField detects outside changes, and lastGoodTempo is the fallback for
 * unreadable text.
 */
#include "VisualizationPanel.h"

#include "Fonts.h"
#include "Palette.h"
#include "ViewMath.h"

#include "plugin/TonescribeAudioProcessor.h"

namespace tonescribe
{
namespace
{
void setUpLevelSlider (juce::Slider& slider)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 40, 20);
    slider.setTextValueSuffix (" dB");
    slider.setColour (juce::Slider::textBoxTextColourId, BLACK);
    // Zero alpha: the text box has no visible outline.
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00FFFFFF));
    slider.setVisible (false);
}

void setUpLevelCaption (juce::Label& caption, const juce::String& text)
{
    caption.setText (text, juce::dontSendNotification);
    caption.setFont (LABEL_FONT());
    caption.setJustificationType (juce::Justification::centredRight);
    caption.setColour (juce::Label::textColourId, BLACK);
    caption.setColour (juce::Label::backgroundColourId, WHITE_70);
    // The mouse passes through to what lies behind, so the caption doesn't interrupt hovering or
    // dragging there.
    caption.setInterceptsMouseClicks (false, false);
    caption.setVisible (false);
}

// In panel coordinates, right of the 50 pixel keyboard column: a panel 850 wide gives x from 50 to
// 850.
juce::Rectangle<int> audioHoverZone (int w)
{
    return { 50, 0, w - 50, CombinedAudioMidiRegion::kAudioHeight };
}

juce::Rectangle<int> midiHoverZone (int w, int h)
{
    return { 50, CombinedAudioMidiRegion::kPianoRollTop, w - 50, h - CombinedAudioMidiRegion::kPianoRollTop };
}
} // namespace

// The sliders belong in the list because they lie over the region once shown: a pointer leaving
// the panel from a slider sends its exit event from there. Constructor and destructor share the
// list, so each listener added is also removed.
std::array<juce::Component*, 6> VisualizationPanel::hoverWatched() noexcept
{
    return { &region.audio, &region.pianoRoll, &audioLevel, &midiLevel, &audioLevelCaption, &midiLevelCaption };
}

VisualizationPanel::VisualizationPanel (TonescribeAudioProcessor& owner)
    : region (owner, keyboard), overview (owner, region), midiFileDrag (owner), processor (owner)
{
    // False leaves ownership here: the region is a member, and the viewport must not delete it.
    viewport.setViewedComponent (&region, false);
    viewport.setScrollBarsShown (false, true);
    // Its scroll keys would take Home, End and the arrows from the window.
    viewport.setWantsKeyboardFocus (false);
    // The viewport is declared before the region, so this pointer stays valid for the region's
    // whole life.
    region.setViewport (&viewport);

    setUpLevelSlider (audioLevel);
    setUpLevelSlider (midiLevel);
    setUpLevelCaption (audioLevelCaption, "SOURCE LEVEL");
    setUpLevelCaption (midiLevelCaption, "SYNTH LEVEL");
    audioLevel.setTooltip ("Level of the source audio in the preview (-36 dB is silent)");
    midiLevel.setTooltip ("Level of the built-in synthesiser that plays the notes (-36 dB is silent)");
    tempoField.setTooltip ("Tempo written into the dragged MIDI file, 5 to 900 bpm");
    keyboard.setTooltip ("Wheel over the roll: scroll the pitches; Alt+wheel: taller or shorter rows");
    // The attachment takes the slider's range and value from the parameter, which is why no range
    // is set here. Both attachments are declared after the sliders and so are destroyed before
    // them.
    audioLevelAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (owner.parameters, "AUDIO_LEVEL_DB", audioLevel);
    midiLevelAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (owner.parameters, "MIDI_LEVEL_DB", midiLevel);

    tempoField.setMultiLine (false);
    tempoField.setReadOnly (false);
    // Zero means no length limit; only digits and the point can be entered.
    tempoField.setInputRestrictions (0, "0123456789.");
    tempoField.setFont (LABEL_FONT());
    tempoField.setJustification (juce::Justification::centred);
    tempoField.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00FFFFFF));
    tempoField.setColour (juce::TextEditor::textColourId, BLACK);
    tempoField.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xFFD3D3D3));
    tempoField.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xFF808080));
    lastGoodTempo = owner.getTranscriptionTempoBpm();
    tempoField.setText (view::tempoFieldText (lastGoodTempo), juce::dontSendNotification);
    tempoField.onTextChange = [this] { tempoTextChanged(); };
    // Return and Escape just drop the focus, and tempoFocusLost does the rest. Escape therefore
    // keeps a readable edit instead of undoing it.
    tempoField.onReturnKey = [this] { tempoField.giveAwayKeyboardFocus(); };
    tempoField.onEscapeKey = [this] { tempoField.giveAwayKeyboardFocus(); };
    tempoField.onFocusLost = [this] { tempoFocusLost(); };

    midiFileDrag.setVisible (false);
    tempoField.setVisible (false);

    addAndMakeVisible (keyboard);
    addAndMakeVisible (viewport);
    addAndMakeVisible (overview);
    // Added after the viewport, these lie in front of it; addChildComponent leaves them hidden
    // until they are needed.
    addChildComponent (midiFileDrag);
    addChildComponent (audioLevelCaption);
    addChildComponent (midiLevelCaption);
    addChildComponent (audioLevel);
    addChildComponent (midiLevel);
    addChildComponent (tempoField);

    // True also delivers events from nested children, such as a slider's text box.
    for (auto* watched : hoverWatched())
        watched->addMouseListener (this, true);
}

VisualizationPanel::~VisualizationPanel()
{
    for (auto* watched : hoverWatched())
        watched->removeMouseListener (this);
    // The region is destroyed before the viewport, so it is detached first.
    viewport.setViewedComponent (nullptr, false);
}

void VisualizationPanel::resized()
{
    const auto w = getWidth(), h = getHeight();
    // The time line ends above the overview, and its content above the scroll bar, so that the
    // bar covers no row of the roll.
    const auto viewportHeight = h - kOverviewHeight - kOverviewGap;
    // With a height of 600 the viewport gets 600 - 26 - 4 = 570; a bar 8 thick would leave 562 for
    // the region. The keyboard ends at the same height, which keeps its keys level with the rows.
    const auto regionHeight = viewportHeight - viewport.getScrollBarThickness();
    keyboard.setBounds (0, CombinedAudioMidiRegion::kPianoRollTop, 50, regionHeight - CombinedAudioMidiRegion::kPianoRollTop);
    viewport.setBounds (50, 0, w - 50, viewportHeight);
    overview.setBounds (50, h - kOverviewHeight, w - 50, kOverviewHeight);
    region.setBaseWidth (w - 50);
    region.setBounds (region.getX(), region.getY(), w - 50, regionHeight);
    // The view as the processor remembers it (a reopened window shows the same stretch).
    const auto& state = processor.getViewState();
    region.setTimeWindow ({ state.pixelsPerSecond, state.scrollSeconds });
    midiFileDrag.setBounds (0, 95, w, 13);
    tempoField.setBounds (6, 55, 40, 17);
    // At a width of 850 the slider spans 645 to 845 and its caption 560 to 645, so the two touch.
    audioLevel.setBounds (w - 205, 3, 200, 20);
    audioLevelCaption.setBounds (w - 290, 3, 85, 20);
    midiLevel.setBounds (w - 205, 111, 200, 20);
    midiLevelCaption.setBounds (w - 290, 111, 85, 20);
}

void VisualizationPanel::showLevel (juce::Slider& slider, juce::Label& caption, bool show)
{
    slider.setVisible (show);
    caption.setVisible (show);
}

// Draws the backing for the tempo field, whose own background is transparent. The text takes the
// top 55 pixels and the field starts right below.
void VisualizationPanel::paint (juce::Graphics& g)
{
    if (! midiFileDrag.isVisible())
        return;
    g.setColour (WHITE_70);
    g.fillRoundedRectangle (0.0f, 0.0f, 50.0f, 85.0f, 4.0f);
    g.setColour (BLACK);
    g.setFont (LABEL_FONT());
    g.drawFittedText ("MIDI\nFILE\nTEMPO", juce::Rectangle<int> (0, 0, 50, 55), juce::Justification::centred, 3);
}

void VisualizationPanel::showTranscriptionControls (bool show)
{
    // Only the change from hidden to shown loads the text, so a repeated call with true doesn't
    // overwrite an edit in progress.
    if (show && ! tempoField.isVisible())
    {
        lastGoodTempo = processor.getTranscriptionTempoBpm();
        tempoInField = lastGoodTempo;
        tempoField.setText (view::tempoFieldText (lastGoodTempo), juce::dontSendNotification);
    }
    midiFileDrag.setVisible (show);
    tempoField.setVisible (show);
    // The backing in paint depends on the strip's visibility.
    repaint();
}

// Returns to the default scale at time zero; the height stays as resized left it.
void VisualizationPanel::resetRegionWidth()
{
    region.setTimeWindow ({ kPixelsPerSecond, 0.0 });
    region.setBounds (region.getX(), region.getY(), getWidth() - 50, region.getHeight());
}

void VisualizationPanel::mouseEnter (const juce::MouseEvent& event)
{
    // Levels are offered only once a transcription exists. mouseExit has no such test, so a slider
    // already showing can still be hidden after the state changes.
    if (processor.getState() != ProcessorState::Transcribed)
        return;
    if (event.eventComponent == &region.audio)
        showLevel (audioLevel, audioLevelCaption, true);
    else if (event.eventComponent == &region.pianoRoll)
        showLevel (midiLevel, midiLevelCaption, true);
}

// Goes by the pointer's position, not by which component was left: moving from the waveform onto
// its slider is an exit too, but inside the zone the slider stays.
void VisualizationPanel::mouseExit (const juce::MouseEvent&)
{
    const auto mouse = getMouseXYRelative();
    if (audioLevel.isVisible() && ! audioHoverZone (getWidth()).contains (mouse))
        showLevel (audioLevel, audioLevelCaption, false);
    // The viewport's bottom limits the zone, so the overview strip doesn't count as part of the
    // roll.
    if (midiLevel.isVisible() && ! midiHoverZone (getWidth(), viewport.getBottom()).contains (mouse))
        showLevel (midiLevel, midiLevelCaption, false);
}

// Leaves lastGoodTempo alone, so tempoFocusLost can still go back to the tempo from before the
// edit.
void VisualizationPanel::tempoTextChanged()
{
    // A text that is no tempo (yet) leaves the tempo as it was.
    if (const auto bpm = view::tempoFromText (tempoField.getText().toStdString()))
        processor.setTranscriptionTempoBpm (*bpm);
    // The field's own text stands until the tempo changes elsewhere.
    tempoInField = processor.getTranscriptionTempoBpm();
    // The tempo is the beat grid's as well.
    region.pianoRoll.repaint();
}

void VisualizationPanel::refreshTempoField()
{
    // A tempo changed elsewhere (a new file, halved, doubled) replaces the text; what the user
    // typed is left alone, and nothing changes while they type.
    if (! tempoField.isVisible() || tempoField.hasKeyboardFocus (true))
        return;
    const double bpm = processor.getTranscriptionTempoBpm();
    // Exact comparison works because both values come from the same getter; equal means nothing
    // changed since the last sync.
    if (bpm == tempoInField)
        return;
    tempoInField = bpm;
    lastGoodTempo = bpm;
    tempoField.setText (view::tempoFieldText (bpm), juce::dontSendNotification);
}

// Suppose the field held 120 and the user typed 90, then made the text unreadable. The processor
// already has 90, but lastGoodTempo is still 120, so field and processor both return to 120.
void VisualizationPanel::tempoFocusLost()
{
    // Unreadable text gives back the tempo the field held before this edit.
    const auto bpm = view::tempoFromText (tempoField.getText().toStdString()).value_or (lastGoodTempo);
    lastGoodTempo = bpm;
    // Unlike the other setText calls this one notifies, so a changed text also runs
    // tempoTextChanged, which repaints the beat grid.
    tempoField.setText (view::tempoFieldText (bpm), true);
    processor.setTranscriptionTempoBpm (bpm);
    // Read back rather than copied from bpm, so refreshTempoField compares against what the
    // processor really holds.
    tempoInField = processor.getTranscriptionTempoBpm();
}
} // namespace tonescribe
