#pragma once

#include "OptionPanel.h"
#include "QuantizeForceSlider.h"

#include <array>

namespace tonescribe
{
/** The time signatures the panel offers; another one (from the host) is shown as the box's text. */
inline constexpr std::array<const char*, 5> TIME_SIGNATURE_CHOICES { "2/4", "3/4", "4/4", "6/8", "12/8" };

/**
    "TIME QUANTIZE": grid step and force, with the rhythm's tempo and time signature (the host's
    for a recording made while it played, else the one found in the take), and the corrections:
    halve or double the tempo, another time signature, the first bar line at the playhead.
*/
class RhythmOptionsView : public OptionPanel
{
public:
    /** Message thread. */
    explicit RhythmOptionsView (TonescribeAudioProcessor& processor);

    void resized() override;
    void enablementChanged() override;

    /** Message thread, from the main view's timer: repaints when the tempo or time-signature text
        changed, and shows the rhythm's time signature in its box. */
    void refreshHostTexts();

    /** The tempo line the panel shows: "TEMPO  120". */
    juce::String tempoLine() const;
    /** The time signature as the panel shows it without a rhythm: "TIME SIGNATURE  4 / 4". */
    juce::String signatureLine() const;

    juce::ComboBox timeDivision;
    QuantizeForceSlider force;
    /** Halve and double the tempo; the first bar line stays. */
    juce::TextButton halveTempo { "/2" }, doubleTempo { "x2" };
    /** "TimeSignatureDropDown": the rhythm's time signature; the first bar line stays. */
    juce::ComboBox timeSignature;
    /** Puts the first bar line at the playhead. */
    juce::TextButton barAtPlayhead { "BAR HERE" };

protected:
    void paintContents (juce::Graphics& g, juce::Colour ink) override;

private:
    /** Sets the rhythm with one value changed and repaints the piano roll. */
    void changeRhythm (double bpm, int numerator, int denominator, double firstBarLine);
    void scaleTempo (double factor);
    void timeSignatureChosen();
    void moveBarToPlayhead();
    /** Whether the processor has a rhythm to correct (Transcribed with a grid). */
    bool hasRhythm() const;

    juce::String shownTempo, shownSignature;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RhythmOptionsView)
};
} // namespace tonescribe
