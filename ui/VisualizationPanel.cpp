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
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00FFFFFF));
    slider.setVisible (false);
}

juce::Rectangle<int> audioHoverZone (int w)
{
    return { 50, 0, w - 50, CombinedAudioMidiRegion::kAudioHeight };
}

juce::Rectangle<int> midiHoverZone (int w, int h)
{
    return { 50, CombinedAudioMidiRegion::kPianoRollTop, w - 50, h - CombinedAudioMidiRegion::kPianoRollTop };
}
} // namespace

std::array<juce::Component*, 4> VisualizationPanel::hoverWatched() noexcept
{
    return { &region.audio, &region.pianoRoll, &audioLevel, &midiLevel };
}

VisualizationPanel::VisualizationPanel (TonescribeAudioProcessor& owner)
    : region (owner, keyboard), midiFileDrag (owner), processor (owner)
{
    viewport.setViewedComponent (&region, false);
    viewport.setScrollBarsShown (false, true);
    region.setViewport (&viewport);

    setUpLevelSlider (audioLevel);
    setUpLevelSlider (midiLevel);
    audioLevelAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (owner.parameters, "AUDIO_LEVEL_DB", audioLevel);
    midiLevelAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (owner.parameters, "MIDI_LEVEL_DB", midiLevel);

    tempoField.setMultiLine (false);
    tempoField.setReadOnly (false);
    tempoField.setInputRestrictions (0, "0123456789.");
    tempoField.setFont (LABEL_FONT());
    tempoField.setJustification (juce::Justification::centred);
    tempoField.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00FFFFFF));
    tempoField.setColour (juce::TextEditor::textColourId, BLACK);
    tempoField.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xFFD3D3D3));
    tempoField.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xFF808080));
    tempoField.setText (view::tempoFieldText (owner.getTranscriptionTempoBpm()), juce::dontSendNotification);
    tempoField.onTextChange = [this] { tempoTextChanged(); };
    tempoField.onReturnKey = [this] { tempoField.giveAwayKeyboardFocus(); };
    tempoField.onEscapeKey = [this] { tempoField.giveAwayKeyboardFocus(); };
    tempoField.onFocusLost = [this] { tempoFocusLost(); };

    midiFileDrag.setVisible (false);
    tempoField.setVisible (false);

    addAndMakeVisible (keyboard);
    addAndMakeVisible (viewport);
    addChildComponent (midiFileDrag);
    addChildComponent (audioLevel);
    addChildComponent (midiLevel);
    addChildComponent (tempoField);

    for (auto* watched : hoverWatched())
        watched->addMouseListener (this, true);
}

VisualizationPanel::~VisualizationPanel()
{
    for (auto* watched : hoverWatched())
        watched->removeMouseListener (this);
    viewport.setViewedComponent (nullptr, false);
}

void VisualizationPanel::resized()
{
    const auto w = getWidth(), h = getHeight();
    keyboard.setBounds (0, CombinedAudioMidiRegion::kPianoRollTop, 50, h - CombinedAudioMidiRegion::kPianoRollTop);
    viewport.setBounds (50, 0, w - 50, h);
    region.setBaseWidth (w - 50);
    region.setBounds (region.getX(), region.getY(), w - 50, h);
    region.updateWidth();
    midiFileDrag.setBounds (0, 95, w, 13);
    tempoField.setBounds (6, 55, 40, 17);
    audioLevel.setBounds (w - 205, 3, 200, 20);
    midiLevel.setBounds (w - 205, 111, 200, 20);
}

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
    if (show && ! tempoField.isVisible())
    {
        tempoInField = processor.getTranscriptionTempoBpm();
        tempoField.setText (view::tempoFieldText (tempoInField), juce::dontSendNotification);
    }
    midiFileDrag.setVisible (show);
    tempoField.setVisible (show);
    repaint();
}

void VisualizationPanel::resetRegionWidth()
{
    region.setBounds (region.getX(), region.getY(), getWidth() - 50, getHeight());
}

void VisualizationPanel::mouseEnter (const juce::MouseEvent& event)
{
    if (processor.getState() != ProcessorState::Transcribed)
        return;
    if (event.eventComponent == &region.audio)
        audioLevel.setVisible (true);
    else if (event.eventComponent == &region.pianoRoll)
        midiLevel.setVisible (true);
}

void VisualizationPanel::mouseExit (const juce::MouseEvent&)
{
    const auto mouse = getMouseXYRelative();
    if (audioLevel.isVisible() && ! audioHoverZone (getWidth()).contains (mouse))
        audioLevel.setVisible (false);
    if (midiLevel.isVisible() && ! midiHoverZone (getWidth(), getHeight()).contains (mouse))
        midiLevel.setVisible (false);
}

void VisualizationPanel::tempoTextChanged()
{
    processor.setTranscriptionTempoBpm (view::tempoFromText (tempoField.getText().toStdString()));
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
    if (bpm == tempoInField)
        return;
    tempoInField = bpm;
    tempoField.setText (view::tempoFieldText (bpm), juce::dontSendNotification);
}

void VisualizationPanel::tempoFocusLost()
{
    const auto bpm = view::tempoFromText (tempoField.getText().toStdString());
    tempoField.setText (view::tempoFieldText (bpm), true);
    processor.setTranscriptionTempoBpm (bpm);
    tempoInField = processor.getTranscriptionTempoBpm();
}
} // namespace tonescribe
