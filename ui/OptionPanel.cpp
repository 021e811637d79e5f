/*
 * Draws the frame that option panels share and passes a changed option on to the notes. paint()
 * lays down body, title and light, then hands the same ink to paintContents(), whose base version
 * draws the captions. rerun() asks the processor for new notes and then repaints the piano roll.
 */
#include "OptionPanel.h"

#include "Fonts.h"
#include "Palette.h"
#include "TonescribeMainView.h"

#include "plugin/TonescribeAudioProcessor.h"

namespace tonescribe
{
OptionPanel::OptionPanel (TonescribeAudioProcessor& owner, juce::String panelTitle, int width)
    : processor (owner), title (std::move (panelTitle)), titleWidth (width)
{
}

void OptionPanel::rerun (bool noteCreation)
{
    if (processor.getState() != ProcessorState::Transcribed)
        return;
    if (noteCreation)
        processor.rerunNoteCreation();
    else
        processor.rerunPostProcessing();
    // Null while the panel sits outside a main view; the rerun has still been requested, only the
    // repaint is skipped.
    if (auto* mainView = findParentComponentOfClass<TonescribeMainView>())
        mainView->repaintPianoRoll();
}

void OptionPanel::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    g.setColour (WHITE_70);
    g.fillRoundedRectangle (juce::Rectangle<int> (0, 24, w, h - 24).toFloat(), 5.0f);

    const bool enabled = isEnabled();
    // The cast picks the 0..255 overload of withAlpha; a plain int would be ambiguous with the
    // float one.
    const auto ink = BLACK.withAlpha (static_cast<juce::uint8> (enabled ? 255 : 128));
    g.setColour (ink);
    g.setFont (TITLE_FONT());
    g.drawText (title, juce::Rectangle<int> (24, 0, titleWidth, 17), juce::Justification::centredLeft, true);

    // A status light, not a box to tick: lit while the panel's options apply to the take.
    const juce::Rectangle<float> light (3.5f, 3.5f, 10.0f, 10.0f);
    if (enabled)
        g.fillEllipse (light);
    else
        g.drawEllipse (light.reduced (0.5f), 1.0f);

    paintContents (g, ink);
}

void OptionPanel::paintContents (juce::Graphics& g, juce::Colour ink)
{
    g.setColour (ink);
    g.setFont (LABEL_FONT());
    for (const auto& caption : captions)
        g.drawText (caption.text, caption.area, juce::Justification::centredLeft, true);
}
} // namespace tonescribe
