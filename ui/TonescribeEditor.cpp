#include "TonescribeEditor.h"

#include "../plugin/TonescribeAudioProcessor.h"

namespace tonescribe
{
TonescribeEditor::TonescribeEditor (TonescribeAudioProcessor& owner) : juce::AudioProcessorEditor (owner)
{
    setSize (1000, 640);
}

TonescribeEditor::~TonescribeEditor() = default;

void TonescribeEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xFFFFFDF6));
}

void TonescribeEditor::resized() {}
} // namespace tonescribe
