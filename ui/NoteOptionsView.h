#pragma once

#include "MinMaxNoteSlider.h"
#include "OptionPanel.h"

namespace tonescribe
{
/** "SCALE QUANTIZE": note range, key, scale and what happens to notes outside the scale. */
class NoteOptionsView : public OptionPanel
{
public:
    /** Message thread. */
    explicit NoteOptionsView (TonescribeAudioProcessor& processor);

    void resized() override;
    void enablementChanged() override;

    MinMaxNoteSlider noteRange;
    juce::ComboBox key, scale, snapMode;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoteOptionsView)
};
} // namespace tonescribe
