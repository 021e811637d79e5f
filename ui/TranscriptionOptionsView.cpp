/*
 * Builds the transcription option panel: three knobs and a pitch-bend list that take their
 * starting values from the processor's option record. A change to one of them calls rerun (true),
 * and the knob callbacks ignore the value they are handed. Positions are fixed pixels set in
 * resized.
 */
#include "TranscriptionOptionsView.h"

#include "OptionComboBox.h"

#include "plugin/TonescribeAudioProcessor.h"

namespace tonescribe
{
TranscriptionOptionsView::TranscriptionOptionsView (TonescribeAudioProcessor& owner)
    : OptionPanel (owner, "TRANSCRIPTION", 250),
      noteSensibility ({ "NOTE SENSIBILITY", 0.05, 0.95, 0.01, 0.7, {} }, owner.getTranscriptionOptions().noteSensibility,
                       [this] (float) { rerun (true); }),
      splitSensibility ({ "SPLIT SENSIBILITY", 0.05, 0.95, 0.01, 0.5, {} }, owner.getTranscriptionOptions().splitSensibility,
                        [this] (float) { rerun (true); }),
      minNoteDuration ({ "MIN NOTE DURATION", 35.0, 580.0, 1.0, 125.0, " ms" }, owner.getTranscriptionOptions().minNoteDurationMs,
                       [this] (float) { rerun (true); })
{
    setUpOptionComboBox (pitchBend, "PITCH BEND", PITCH_BEND_MODE_NAMES, juce::Justification::centredRight,
                         owner.getTranscriptionOptions().pitchBendMode, [this] { rerun (true); });
    captions.push_back ({ "PITCH BEND", { 19, 153, 67, 17 } });
    // The double-click values in these tooltips are typed by hand, so they must change together
    // with 0.7, 0.5 and 125.0 in the knob set-up above.
    noteSensibility.getSlider().setTooltip ("How sure the model must be of a note: higher finds more notes (double-click: 0.70)");
    splitSensibility.getSlider().setTooltip ("How readily a held note splits into repeated notes (double-click: 0.50)");
    minNoteDuration.getSlider().setTooltip ("Notes shorter than this are dropped (double-click: 125 ms)");
    pitchBend.setTooltip ("Draw and export one pitch bend curve per note, or none");

    // The list type is spelled out because Knob and ComboBox pointers have no common type for auto
    // to deduce.
    for (auto* child :
         std::initializer_list<juce::Component*> { &noteSensibility, &splitSensibility, &minNoteDuration, &pitchBend })
        addAndMakeVisible (child);
}

void TranscriptionOptionsView::resized()
{
    noteSensibility.setBounds (18, 40, 66, 89);
    splitSensibility.setBounds (106, 40, 66, 89);
    minNoteDuration.setBounds (193, 40, 66, 89);
    // Shares y 153 and height 17 with the caption added in the constructor, so move both together.
    pitchBend.setBounds (100, 153, 126, 17);
}
} // namespace tonescribe
