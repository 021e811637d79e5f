#pragma once

#include "notes/MidiFileExporter.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tonescribe
{
class TonescribeAudioProcessor;

/** The strip the transcription is dragged from: a press writes the MIDI file and starts an external file drag. */
class MidiFileDrag : public juce::Component, public juce::SettableTooltipClient
{
public:
    /** Message thread. */
    explicit MidiFileDrag (TonescribeAudioProcessor& processor);

    void paint (juce::Graphics& g) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;

    /** The file a press writes now: "<source name>_TSTranscription.mid", or "TSTranscription.mid" without a name. */
    juce::File getTargetFile() const;

    /** Writes the current transcription into getTargetFile() (whole or not at all); false, after
        telling the user why, when the temporary directory is unusable or the file cannot be written. */
    bool writeFile();

private:
    TonescribeAudioProcessor& processor;
    juce::File temporaryDirectory;
    MidiFileExporter exporter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiFileDrag)
};
} // namespace tonescribe
