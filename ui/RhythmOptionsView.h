#pragma once

#include "OptionPanel.h"
#include "QuantizeForceSlider.h"

namespace tonescribe
{
/** "TIME QUANTIZE": grid step and force, with the recording's tempo and time signature. */
class RhythmOptionsView : public OptionPanel
{
public:
    /** Message thread. */
    explicit RhythmOptionsView (TonescribeAudioProcessor& processor);

    void resized() override;
    void enablementChanged() override;

    /** Message thread, from the main view's timer: repaints when the tempo or time-signature text changed. */
    void refreshHostTexts();

    /** The two lines the panel shows: "TEMPO  120" and "TIME SIGNATURE  4 / 4". */
    juce::String tempoLine() const;
    juce::String signatureLine() const;

    juce::ComboBox timeDivision;
    QuantizeForceSlider force;

protected:
    void paintContents (juce::Graphics& g, juce::Colour ink) override;

private:
    juce::String shownTempo, shownSignature;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RhythmOptionsView)
};
} // namespace tonescribe
