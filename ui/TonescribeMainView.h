#pragma once

#include "NoteOptionsView.h"
#include "RhythmOptionsView.h"
#include "ScaleMenu.h"
#include "TranscriptionOptionsView.h"
#include "VisualizationPanel.h"

#include "plugin/ProcessorState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace tonescribe
{
class TonescribeAudioProcessor;

/**
    The whole window: background, transport buttons, the three option panels and the
    visualization. Its 33 ms timer is the one place where the processor's state reaches the
    controls, and it launches a transcription that the processor is waiting for.
*/
class TonescribeMainView : public juce::Component, private juce::Timer, private juce::KeyListener
{
public:
    /** Message thread. */
    explicit TonescribeMainView (TonescribeAudioProcessor& processor);
    ~TonescribeMainView() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /**
        The transport and view keys (Space, Return, Home, End, + and -), and Ctrl+Z to undo, Ctrl+Shift+Z
        and Ctrl+Y to redo wherever the focus is in the window; false leaves a key to the host.
    */
    bool keyPressed (const juce::KeyPress& key) override;

    /** Set by the editor: a scale picked in the scale menu. */
    std::function<void (double)> onScaleChosen;

    /** Reads the state and enables the controls accordingly. */
    void updateEnablements();

    /** After an option change: the notes may have moved. */
    void repaintPianoRoll();

    /** One tick of the timer (public for tests). */
    void timerCallback() override;

    VisualizationPanel& getVisualization() noexcept { return visualization; }
    TranscriptionOptionsView& getTranscriptionOptionsView() noexcept { return transcriptionOptions; }
    NoteOptionsView& getNoteOptionsView() noexcept { return noteOptions; }
    RhythmOptionsView& getRhythmOptionsView() noexcept { return rhythmOptions; }
    juce::DrawableButton& getRecordButton() noexcept { return *recordButton; }
    juce::DrawableButton& getClearButton() noexcept { return *clearButton; }
    juce::DrawableButton& getBackButton() noexcept { return *backButton; }
    juce::DrawableButton& getPlayPauseButton() noexcept { return *playPauseButton; }
    juce::DrawableButton& getCentreButton() noexcept { return *centreButton; }
    juce::TextButton& getMuteButton() noexcept { return *muteButton; }
    ScaleMenu& getScaleMenu() noexcept { return scaleMenu; }

private:
    /** The time line's keys come here before its viewport's scroll keys take Home and End. */
    bool keyPressed (const juce::KeyPress& key, juce::Component*) override { return keyPressed (key); }

    void recordClicked();
    void clearClicked();
    void backClicked();
    void playPauseClicked();
    void endPressed();
    /** The transport and view keys alone. */
    bool viewKeyPressed (const juce::KeyPress& key);
    void updateStripEnablement();
    /** The option controls take the values of the option records (after an undo or redo). */
    void showOptionValues();

    TonescribeAudioProcessor& processor;
    ProcessorState previousState = ProcessorState::Empty;
    VisualizationPanel visualization;
    TranscriptionOptionsView transcriptionOptions;
    NoteOptionsView noteOptions;
    RhythmOptionsView rhythmOptions;
    ScaleMenu scaleMenu;
    std::unique_ptr<juce::TextButton> muteButton;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> muteAttachment;
    std::unique_ptr<juce::DrawableButton> recordButton, clearButton, backButton, playPauseButton, centreButton;
    int stuckTicks = 0;
    int shownNotesRevision = 0, shownOptionsRevision = 0;
    juce::Image background;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TonescribeMainView)
};
} // namespace tonescribe
