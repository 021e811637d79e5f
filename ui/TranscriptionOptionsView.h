#pragma once

#include "Knob.h"
#include "OptionPanel.h"

namespace tonescribe
{
/** "TRANSCRIPTION": note and split sensibility, minimum note duration, pitch-bend mode. */
class TranscriptionOptionsView : public OptionPanel
{
public:
    /** Message thread. */
    explicit TranscriptionOptionsView (TonescribeAudioProcessor& processor);

    void resized() override;

    Knob noteSensibility, splitSensibility, minNoteDuration;
    juce::ComboBox pitchBend;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TranscriptionOptionsView)
};
} // namespace tonescribe
