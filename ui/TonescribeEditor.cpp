#include "TonescribeEditor.h"

#include "Fonts.h"

#include "plugin/TonescribeAudioProcessor.h"

namespace tonescribe
{
TonescribeEditor::TonescribeEditor (TonescribeAudioProcessor& owner) : juce::AudioProcessorEditor (owner)
{
    mainView = std::make_unique<TonescribeMainView> (owner);
    addAndMakeVisible (*mainView);
    setSize (1000, 640);
    // Fonts that name no typeface (the keyboard's labels) resolve through the default look-and-feel.
    getLookAndFeel().setDefaultSansSerifTypeface (EditorFonts::get().regular);
    mainView->setLookAndFeel (&lookAndFeel);
}

TonescribeEditor::~TonescribeEditor()
{
    mainView->setLookAndFeel (nullptr);
    mainView.reset();
}

void TonescribeEditor::resized()
{
    mainView->setBounds (getLocalBounds());
}
} // namespace tonescribe
