/*
 * Builds the panel of note options and ties each control to atomic fields of the processor's
 * options. A change stores the value and then calls rerun; beyond that, the panel lays out its
 * controls and fades the range slider while disabled.
 */
#include "NoteOptionsView.h"

#include "OptionComboBox.h"

#include "plugin/TonescribeAudioProcessor.h"

namespace tonescribe
{
NoteOptionsView::NoteOptionsView (TonescribeAudioProcessor& owner)
    : OptionPanel (owner, "SCALE QUANTIZE", 274),
      noteRange (owner.getNoteOptions().lowestNote, owner.getNoteOptions().highestNote, [this] { rerun (false); })
{
    auto& options = owner.getNoteOptions();
    const auto left = juce::Justification::centredLeft;
    // The item index is the stored value, so the order of the name list matters: picking the third
    // entry writes 2.
    setUpOptionComboBox (key, "KeyRootNoteDropDown", ROOT_NAMES, left, options.keyRoot, [this] { rerun (false); });
    setUpOptionComboBox (scale, "ScaleTypeDropDown", SCALE_NAMES, left, options.scaleKind, [this] { rerun (false); });
    setUpOptionComboBox (snapMode, "SnapModeDropDown", SNAP_MODE_NAMES, left, options.snapMode, [this] { rerun (false); });
    captions.push_back ({ "RANGE", { 19, 41, 80, 17 } });
    captions.push_back ({ "KEY", { 19, 70, 80, 17 } });
    captions.push_back ({ "SNAP MODE", { 19, 99, 80, 17 } });
    noteRange.getSlider().setTooltip ("Lowest and highest note kept");
    key.setTooltip ("Key of the scale the notes snap to");
    scale.setTooltip ("Scale the notes snap to (Chromatic keeps every note)");
    snapMode.setTooltip ("Notes outside the scale: move them to the nearest scale note, or remove them");

    for (auto* child : std::initializer_list<juce::Component*> { &noteRange, &key, &scale, &snapMode })
        addAndMakeVisible (child);
    // enablementChanged reports later changes only, so the starting alpha is set here.
    noteRange.setAlpha (isEnabled() ? 1.0f : 0.5f);
}

void NoteOptionsView::enablementChanged()
{
    // The range slider fades with its panel, like the knobs and the force slider.
    noteRange.setAlpha (isEnabled() ? 1.0f : 0.5f);
    repaint();
}

void NoteOptionsView::resized()
{
    // Controls share the captions' y values and end at x 253: key spans 99 to 154, scale 159 to
    // 253.
    noteRange.setBounds (99, 41, 154, 17);
    key.setBounds (99, 70, 55, 17);
    scale.setBounds (159, 70, 94, 17);
    snapMode.setBounds (99, 99, 154, 17);
}
} // namespace tonescribe
