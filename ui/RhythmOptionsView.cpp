/*
 * Turns the panel's tempo, time-signature and bar-line controls into calls of the processor's
 * setRhythm(), and shows the processor's rhythm in return. Each correction takes the current
 * rhythm, replaces one value and goes through changeRhythm(), which then updates the texts and the
 * piano roll. In the other direction refreshHostTexts() fills the box without a notification, so a
 * rhythm coming from the processor is not taken for a choice by the user. hasRhythm() decides
 * between the editable rhythm and the host's plain texts.
 */
#include "RhythmOptionsView.h"

#include "Fonts.h"
#include "OptionComboBox.h"
#include "TonescribeMainView.h"

#include "notes/JuceHostPosition.h"
#include "plugin/TonescribeAudioProcessor.h"

#include <algorithm>
#include <cmath>

namespace tonescribe
{
RhythmOptionsView::RhythmOptionsView (TonescribeAudioProcessor& owner)
    : OptionPanel (owner, "TIME QUANTIZE", 210), force (owner.getRhythmOptions().quantizeForce, [this] (float) { rerun (true); })
{
    setUpOptionComboBox (timeDivision, "TimeDivisionDropDown", TIME_DIVISION_NAMES, juce::Justification::centredRight,
                         owner.getRhythmOptions().timeDivisionIndex, [this] { rerun (true); });
    captions.push_back ({ "TIME DIVISION", { 19, 37, 120, 17 } });
    captions.push_back ({ "FORCE", { 19, 94, 37, 17 } });
    timeDivision.setTooltip ("Grid the note starts are pulled towards: the host's rhythm, or the one found in the take");
    force.getSlider().setTooltip ("How far the notes move towards the grid: 0 none, 100 onto it");

    timeSignature.setName ("TimeSignatureDropDown");
    // ComboBox ids start at 1 because 0 stands for no selection. The rest of the code uses the
    // item index, which counts from 0 like TIME_SIGNATURE_CHOICES.
    int id = 1;
    for (const auto* text : TIME_SIGNATURE_CHOICES)
        timeSignature.addItem (text, id++);
    timeSignature.setJustificationType (juce::Justification::centredRight);
    timeSignature.setTooltip ("Time signature of the grid and the MIDI file");
    timeSignature.onChange = [this] { timeSignatureChosen(); };

    halveTempo.setTooltip ("Halve the tempo");
    doubleTempo.setTooltip ("Double the tempo");
    barAtPlayhead.setTooltip ("Put a bar line at the playhead");
    halveTempo.onClick = [this] { scaleTempo (0.5); };
    doubleTempo.onClick = [this] { scaleTempo (2.0); };
    barAtPlayhead.onClick = [this] { moveBarToPlayhead(); };

    // The time-signature box is made visible with the others; refreshHostTexts() at the end hides
    // it again when there is no rhythm.
    for (auto* child : std::initializer_list<juce::Component*> { &timeDivision, &force, &halveTempo, &doubleTempo, &timeSignature,
                                                                 &barAtPlayhead })
        addAndMakeVisible (child);
    force.setAlpha (isEnabled() ? 1.0f : 0.5f);
    // A reopened window shows the rhythm at once, not after the first tick of the timer.
    refreshHostTexts();
}

void RhythmOptionsView::resized()
{
    timeDivision.setBounds (125, 37, 75, 17);
    barAtPlayhead.setBounds (204, 37, 56, 17);
    halveTempo.setBounds (80, 67, 30, 17);
    doubleTempo.setBounds (112, 67, 30, 17);
    timeSignature.setBounds (204, 67, 56, 17);
    force.setBounds (94, 94, 156, 17);
}

void RhythmOptionsView::enablementChanged()
{
    force.setAlpha (isEnabled() ? 1.0f : 0.5f);
    repaint();
}

bool RhythmOptionsView::hasRhythm() const
{
    return processor.getState() == ProcessorState::Transcribed && processor.getHostRhythmInfo().quantizable;
}

// With a grid the tempo is rounded for display only: 119.6 reads "TEMPO  120", while scaleTempo()
// multiplies the unrounded value.
juce::String RhythmOptionsView::tempoLine() const
{
    // With a grid the panel shows its tempo, which is also the MIDI file's.
    if (hasRhythm())
        return "TEMPO  " + juce::String (std::llround (processor.getTranscriptionTempoBpm()));
    return "TEMPO  " +
           juce::String (tempoText (hostPositionFrom (processor.getRecordingStartPosition()), processor.getHostTempoBpm()));
}

juce::String RhythmOptionsView::signatureLine() const
{
    return "TIME SIGNATURE  " + processor.getTimeSignatureText();
}

void RhythmOptionsView::refreshHostTexts()
{
    // This runs on each tick of the main view's timer, so a repaint is asked for only when a text
    // differs from the one last painted.
    if (tempoLine() != shownTempo || signatureLine() != shownSignature)
        repaint();
    // Without a grid the panel writes the host's time signature where the choice would stand.
    if (timeSignature.isVisible() != hasRhythm())
    {
        timeSignature.setVisible (hasRhythm());
        repaint();
    }
    const auto& rhythm = processor.getHostRhythmInfo();
    if (hasRhythm() && rhythm.timeSignature)
    {
        // Gives a text such as "6/8", in the same form as the entries of TIME_SIGNATURE_CHOICES,
        // so the two can be compared.
        const auto text = juce::String (rhythm.timeSignature->first) + "/" + juce::String (rhythm.timeSignature->second);
        if (timeSignature.getText() != text)
        {
            // A signature outside the list, such as 7/8, ends in setText(). The box then has no
            // selected item and its index is -1.
            const auto* match = std::find_if (TIME_SIGNATURE_CHOICES.begin(), TIME_SIGNATURE_CHOICES.end(),
                                              [&] (const char* choice) { return text == choice; });
            if (match != TIME_SIGNATURE_CHOICES.end())
                timeSignature.setSelectedItemIndex (static_cast<int> (match - TIME_SIGNATURE_CHOICES.begin()),
                                                    juce::dontSendNotification);
            else
                timeSignature.setText (text, juce::dontSendNotification);
        }
    }
    else if (timeSignature.getText().isNotEmpty())
        timeSignature.setText ({}, juce::dontSendNotification);
}

// The common path of the three corrections. The tempo is limited to 5..900 BPM, so doubling 500
// gives 900 and halving 8 gives 5.
void RhythmOptionsView::changeRhythm (double bpm, int numerator, int denominator, double firstBarLine)
{
    processor.setRhythm (juce::jlimit (5.0, 900.0, bpm), numerator, denominator, firstBarLine);
    // Shows the new values at once instead of at the next timer tick.
    refreshHostTexts();
    if (auto* mainView = findParentComponentOfClass<TonescribeMainView>())
        mainView->repaintPianoRoll();
}

void RhythmOptionsView::scaleTempo (double factor)
{
    if (! hasRhythm())
        return;
    const auto& rhythm = processor.getHostRhythmInfo();
    // The first bar line is read from the current rhythm and passed back, so it stays in place
    // while 120 BPM becomes 60 or 240.
    changeRhythm (processor.getTranscriptionTempoBpm() * factor, rhythm.timeSignature->first, rhythm.timeSignature->second,
                  firstBarLineSeconds (rhythm));
}

void RhythmOptionsView::timeSignatureChosen()
{
    // The index is -1 while the box shows a signature from outside the list; there is then nothing
    // to apply.
    const auto index = timeSignature.getSelectedItemIndex();
    if (! hasRhythm() || index < 0)
        return;
    const auto text = juce::String (TIME_SIGNATURE_CHOICES[static_cast<std::size_t> (index)]);
    const auto& rhythm = processor.getHostRhythmInfo();
    // "12/8" is split at the slash into numerator 12 and denominator 8.
    changeRhythm (processor.getTranscriptionTempoBpm(), text.upToFirstOccurrenceOf ("/", false, false).getIntValue(),
                  text.fromFirstOccurrenceOf ("/", false, false).getIntValue(), firstBarLineSeconds (rhythm));
}

void RhythmOptionsView::moveBarToPlayhead()
{
    if (! hasRhythm())
        return;
    const auto& rhythm = processor.getHostRhythmInfo();
    // Only the bar line is new here: the player's position in seconds takes its place.
    changeRhythm (processor.getTranscriptionTempoBpm(), rhythm.timeSignature->first, rhythm.timeSignature->second,
                  processor.getPlayer().getPositionSeconds());
}

void RhythmOptionsView::paintContents (juce::Graphics& g, juce::Colour ink)
{
    OptionPanel::paintContents (g, ink);
    // Stored while painting, whatever caused the repaint, so refreshHostTexts() compares with what
    // is on screen.
    shownTempo = tempoLine();
    shownSignature = signatureLine();
    g.setFont (LABEL_FONT());
    g.drawText (shownTempo, juce::Rectangle<int> (19, 71, hasRhythm() ? 60 : 75, 10), juce::Justification::centredLeft, true);
    // With a grid its time signature is in the box; without one the text stands alone.
    if (hasRhythm())
        g.drawText ("TIME SIG.", juce::Rectangle<int> (144, 71, 56, 10), juce::Justification::centredRight, true);
    else
        g.drawText (shownSignature, juce::Rectangle<int> (122, 71, 130, 10), juce::Justification::centredRight, true);
}
} // namespace tonescribe
