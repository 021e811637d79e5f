/*
 * Drives a real editor on top of a processor harness, with the test's own thread running the
 * message loop. The helpers act as a user would, through the drop handler or posted clicks, and
 * then pump messages until the processor reaches the wanted state. Timers and posted clicks arrive
 * only while messages are pumped, so a test that depends on them has to pump first.
 */
#include "EditorFixture.h"

#include "support/AudioFixtures.h"

namespace juce
{
// The framework's own step of its message loop (modal loops are off in this build).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace tonescribe::testing
{
void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (milliseconds);
    while (juce::Time::getMillisecondCounter() < end)
    {
        // Passing true makes the call return at once on an empty queue; the short sleep then keeps
        // the wait from spinning.
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
}

juce::File exampleFile()
{
    return juce::File (juce::String (TONESCRIBE_EXAMPLES_DIR) + "/example.ogg");
}

juce::AudioBuffer<float> exampleAudio()
{
    return readStereo (exampleFile());
}

juce::Colour pixelAt (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y);
}

int colourDistance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
}

void EditorTest::SetUp()
{
    harness = std::make_unique<ProcessorHarness>();
    editor.reset (dynamic_cast<TonescribeEditor*> (harness->processor->createEditor()));
    ASSERT_NE (editor, nullptr);
}

void EditorTest::TearDown()
{
    // The editor goes first because it was created by the processor that the harness holds.
    editor.reset();
    harness.reset();
}

bool EditorTest::waitForState (ProcessorState wanted, int timeoutMs)
{
    // Counts nominal 10 ms steps, not measured time, so the default limit allows 6000 rounds.
    for (int waited = 0; waited < timeoutMs && processor().getState() != wanted; waited += 10)
        pumpMessages (10);
    // Ticks the view by hand, so its controls match the state even if its own timer has not fired
    // since the change.
    view().timerCallback();
    return processor().getState() == wanted;
}

void EditorTest::dropExampleAndWait()
{
    visualization().region.filesDropped (juce::StringArray (exampleFile().getFullPathName()), 1, 1);
    ASSERT_TRUE (waitForState (ProcessorState::Transcribed));
}

void EditorTest::recordExampleAndWait (const HostTransport& transport)
{
    harness->playHead.transport = transport;
    click (view().getRecordButton());
    ASSERT_EQ (processor().getState(), ProcessorState::Recording);
    harness->process (exampleAudio());
    click (view().getRecordButton());
    ASSERT_TRUE (waitForState (ProcessorState::Transcribed));
}

juce::Image EditorTest::snapshot()
{
    pumpMessages (20);
    return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
}

void EditorTest::savePicture (const juce::Image& image, const juce::String& name)
{
    const juce::File folder (TONESCRIBE_PICTURES_DIR);
    folder.createDirectory();
    const auto file = folder.getChildFile (name + ".png");
    // A JUCE FileOutputStream appends to an existing file, so an older picture has to go first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

void EditorTest::click (juce::Button& button)
{
    ASSERT_TRUE (button.isEnabled()) << button.getName();
    button.triggerClick();
    // triggerClick posts the click; let it arrive.
    pumpMessages (5);
}
} // namespace tonescribe::testing
