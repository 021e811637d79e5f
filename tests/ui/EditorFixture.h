#pragma once

#include "support/ProcessorHarness.h"
#include "ui/TonescribeEditor.h"

#include <gtest/gtest.h>

#include <memory>

namespace tonescribe::testing
{
/** Runs the message loop for about `milliseconds`: timers, async updates and change messages. */
void pumpMessages (int milliseconds);

/** The bundled example (a short piano piece), 44.1 kHz stereo. */
juce::AudioBuffer<float> exampleAudio();
juce::File exampleFile();

/** Pixel of a snapshot at (x, y) in editor coordinates. */
juce::Colour pixelAt (const juce::Image& image, int x, int y);

/** Sum of |r-r'| + |g-g'| + |b-b'|. */
int colourDistance (juce::Colour a, juce::Colour b);

/** A processor with its editor open, as a host shows it. */
class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    TonescribeMainView& view() { return editor->getMainView(); }
    VisualizationPanel& visualization() { return view().getVisualization(); }

    /** Loads the example through the drop handler and waits until it is transcribed. */
    void dropExampleAndWait();

    /** Records the example with the play head's transport; waits until it is transcribed. */
    void recordExampleAndWait (const HostTransport& transport);

    /** Lets the job finish and the main view's timer see the new state. */
    bool waitForState (ProcessorState wanted, int timeoutMs = 60000);

    /** The editor as it would be drawn now. */
    juce::Image snapshot();

    /** Saves a snapshot as a PNG in the build's pictures folder. */
    void savePicture (const juce::Image& image, const juce::String& name);

    /** Clicks a button as the mouse would (press and release inside it). */
    static void click (juce::Button& button);

    std::unique_ptr<ProcessorHarness> harness;
    std::unique_ptr<TonescribeEditor> editor;
    TonescribeAudioProcessor& processor() { return *harness->processor; }
};
} // namespace tonescribe::testing
