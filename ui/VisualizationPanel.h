#pragma once

#include "CombinedAudioMidiRegion.h"
#include "Keyboard.h"
#include "MidiFileDrag.h"
#include "OverviewStrip.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

namespace tonescribe
{
class TonescribeAudioProcessor;

/**
    The right-hand panel: keyboard, the scrolling waveform and piano roll, the overview of the
    whole take, the drag-out strip, the level sliders shown on hover, and the tempo written into
    the MIDI file.
*/
class VisualizationPanel : public juce::Component
{
public:
    /** Height of the overview strip at the bottom and the space above it. */
    static constexpr int kOverviewHeight = 26, kOverviewGap = 4;

    /** Message thread. */
    explicit VisualizationPanel (TonescribeAudioProcessor& processor);
    ~VisualizationPanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;

    /** Shows or hides the drag-out strip and the tempo field (the tempo field then shows the processor's tempo). */
    void showTranscriptionControls (bool show);

    /** Message thread, from the main view's timer: the tempo field shows the tempo the drag-out
        writes (a new file's, a halved one), except while the user edits it. */
    void refreshTempoField();

    /** The clear button's reset: the region back to the viewport's width. */
    void resetRegionWidth();

    Keyboard keyboard;
    juce::Viewport viewport;
    CombinedAudioMidiRegion region;
    OverviewStrip overview;
    MidiFileDrag midiFileDrag;
    juce::Slider audioLevel, midiLevel;
    juce::Label audioLevelCaption, midiLevelCaption;
    juce::TextEditor tempoField;

private:
    /** The components whose mouse events show and hide the level sliders. */
    std::array<juce::Component*, 6> hoverWatched() noexcept;
    void showLevel (juce::Slider& slider, juce::Label& caption, bool show);
    void tempoTextChanged();
    void tempoFocusLost();
    /** The processor's tempo when the field last took it or set it. */
    double tempoInField = 0.0;

    TonescribeAudioProcessor& processor;
    double lastGoodTempo = 120.0;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> audioLevelAttachment, midiLevelAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VisualizationPanel)
};
} // namespace tonescribe
