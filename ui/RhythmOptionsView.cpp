#include "RhythmOptionsView.h"

#include "Fonts.h"
#include "OptionComboBox.h"

#include "notes/JuceHostPosition.h"
#include "plugin/TonescribeAudioProcessor.h"

namespace tonescribe
{
RhythmOptionsView::RhythmOptionsView (TonescribeAudioProcessor& owner)
    : OptionPanel (owner, "TIME QUANTIZE", 210), force (owner.getRhythmOptions().quantizeForce, [this] (float) { rerun (true); })
{
    setUpOptionComboBox (timeDivision, "TimeDivisionDropDown", TIME_DIVISION_NAMES, juce::Justification::centredRight,
                         owner.getRhythmOptions().timeDivisionIndex, [this] { rerun (true); });
    captions.push_back ({ "TIME DIVISION", { 19, 37, 120, 17 } });
    captions.push_back ({ "FORCE", { 19, 94, 37, 17 } });
    timeDivision.setTooltip ("Grid the note starts are pulled towards (a recording with the host's tempo)");
    force.getSlider().setTooltip ("How far the notes move towards the grid: 0 none, 100 onto it");

    addAndMakeVisible (timeDivision);
    addAndMakeVisible (force);
    force.setAlpha (isEnabled() ? 1.0f : 0.5f);
}

void RhythmOptionsView::resized()
{
    timeDivision.setBounds (125, 37, 75, 17);
    force.setBounds (94, 94, 156, 17);
}

void RhythmOptionsView::enablementChanged()
{
    force.setAlpha (isEnabled() ? 1.0f : 0.5f);
    repaint();
}

juce::String RhythmOptionsView::tempoLine() const
{
    return "TEMPO  " +
           juce::String (tempoText (hostPositionFrom (processor.getRecordingStartPosition()), processor.getHostTempoBpm()));
}

juce::String RhythmOptionsView::signatureLine() const
{
    return "TIME SIGNATURE  " + processor.getTimeSignatureText();
}

void RhythmOptionsView::refreshHostTexts()
{
    if (tempoLine() != shownTempo || signatureLine() != shownSignature)
        repaint();
}

void RhythmOptionsView::paintContents (juce::Graphics& g, juce::Colour ink)
{
    OptionPanel::paintContents (g, ink);
    shownTempo = tempoLine();
    shownSignature = signatureLine();
    g.setFont (LABEL_FONT());
    g.drawText (shownTempo, juce::Rectangle<int> (19, 71, 75, 10), juce::Justification::centredLeft, true);
    g.drawText (shownSignature, juce::Rectangle<int> (122, 71, 130, 10), juce::Justification::centredRight, true);
}
} // namespace tonescribe
