// The plug-in's window as a host shows it: the editor of the built bundle on the X display,
// in each state of the processor, read back from the screen and saved as pictures.
#include "HostTestSupport.h"
#include "ScreenGrab.h"

#include "plugin/TonescribeRemote.h"
#include "support/AudioFixtures.h"
#include "support/TestEnvironment.h"
#include "tools/headless_host/HeadlessHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tonescribe;
using namespace tonescribe::host;
using namespace tonescribe::testing;

namespace
{
const juce::File kExample = exampleFile();
const juce::File kPictures (TONESCRIBE_PICTURES_DIR);

bool hasDisplay()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

/** The plug-in window on the desktop at the screen's origin. */
struct OpenWindow
{
    explicit OpenWindow (HeadlessHost& host) : editor (host.plugin().createEditorIfNeeded())
    {
        if (editor == nullptr)
            return;
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
        HeadlessHost::pumpMessages (400);
    }

    /** What the screen shows of the window now, saved as `name`.png. */
    juce::Image picture (const juce::String& name)
    {
        HeadlessHost::pumpMessages (300);
        auto image = grabScreen ({ 0, 0, 1000, 640 });
        if (image.isValid())
        {
            kPictures.createDirectory();
            const auto file = kPictures.getChildFile (name + ".png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat().writeImageToStream (image, out);
        }
        return image;
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

float brightnessAt (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getBrightness();
}

/** The title square of an option panel: filled when the panel is enabled, outlined when not. */
bool panelLooksEnabled (const juce::Image& image, int panelX, int panelY)
{
    return brightnessAt (image, panelX + 8, panelY + 8) < 0.3f;
}

/** Pixels over the piano roll in the colours of notes (strongly saturated). */
int notePixels (const juce::Image& image)
{
    int count = 0;
    for (int y = 230; y < 605; y += 2)
        for (int x = 380; x < 965; x += 2)
        {
            const auto c = image.getPixelAt (x, y);
            count += c.getSaturation() > 0.6f && c.getBrightness() > 0.3f ? 1 : 0;
        }
    return count;
}

} // namespace

TEST (HostedEditor, ShowsEachStateOnTheScreen)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no X display";
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    auto& remote = *host->remote();
    OpenWindow window (*host);
    ASSERT_NE (window.editor, nullptr);
    EXPECT_EQ (window.editor->getWidth(), 1000);
    EXPECT_EQ (window.editor->getHeight(), 640);

    // Empty: the cream prompt, every option panel greyed.
    const auto empty = window.picture ("hosted-empty");
    ASSERT_TRUE (empty.isValid());
    EXPECT_GT (brightnessAt (empty, 400, 130), 0.8f);
    EXPECT_FALSE (panelLooksEnabled (empty, 29, 120));
    EXPECT_FALSE (panelLooksEnabled (empty, 29, 491));

    // Recording: the record button lights its red centre.
    ASSERT_EQ (remote.startRecording(), 0);
    host->process (makeTone (2, 44100 * 3, 44100.0), true);
    const auto recording = window.picture ("hosted-recording");
    const auto recordCentre = recording.getPixelAt (537 + 17, 43 + 17);
    EXPECT_GT (recordCentre.getRed(), 200);
    EXPECT_LT (recordCentre.getGreen(), 120);
    EXPECT_LT (empty.getPixelAt (537 + 17, 43 + 17).getRed(), 100);
    remote.stopRecording();
    ASSERT_TRUE (waitUntilTranscribed (remote));
    remote.clear();

    // Transcribing: a long file keeps the job busy for a while; everything but mute is off.
    const auto longFile = useTemporaryHome().getChildFile ("long.wav");
    ASSERT_TRUE (writeAudioFile (longFile, "wav", makeTone (1, 44100 * 240, 44100.0), 44100.0));
    ASSERT_EQ (remote.loadAudioFile (longFile.getFullPathName().toRawUTF8()), 0);
    const auto transcribing = window.picture ("hosted-transcribing");
    if (remote.getState() == 2)
    {
        EXPECT_FALSE (panelLooksEnabled (transcribing, 29, 120));
        EXPECT_FALSE (panelLooksEnabled (transcribing, 29, 334));
    }
    ASSERT_TRUE (waitUntilTranscribed (remote));

    // Transcribed from a file: notes in colour, all three panels on (the rhythm is found in the file).
    ASSERT_EQ (remote.loadAudioFile (kExample.getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (waitUntilTranscribed (remote));
    const auto transcribed = window.picture ("hosted-transcribed");
    EXPECT_GT (notePixels (transcribed), 200);
    EXPECT_TRUE (panelLooksEnabled (transcribed, 29, 120));
    EXPECT_TRUE (panelLooksEnabled (transcribed, 29, 334));
    EXPECT_TRUE (panelLooksEnabled (transcribed, 29, 491));

    // Edited: four notes selected and moved up a tone, the window saying that the notes hold edits.
    const std::int32_t chosen[] = { 0, 1, 2, 3 };
    ASSERT_EQ (remote.selectNotes (chosen, 4), 0);
    ASSERT_EQ (remote.moveSelectedNotes (0.0, 2), 0);
    EXPECT_EQ (remote.getValue (RemoteValue::hasEdits), 1.0);
    const auto edited = window.picture ("hosted-edited");
    EXPECT_GT (notePixels (edited), 200);
    EXPECT_NE (edited.getPixelAt (edited.getWidth() - 200, 232), transcribed.getPixelAt (transcribed.getWidth() - 200, 232))
        << "no notice of the edits over the roll";
    remote.clear();

    // Transcribed from a recording on a playing host: the rhythm panel too, and the beat grid.
    host->playHead.transport = fullTransport (120.0, 4, 4, 0.0, 0.0, true);
    ASSERT_EQ (remote.startRecording(), 0);
    host->process (exampleStereo(), true);
    remote.stopRecording();
    ASSERT_TRUE (waitUntilTranscribed (remote));
    const auto quantizable = window.picture ("hosted-transcribed-recording");
    EXPECT_TRUE (panelLooksEnabled (quantizable, 29, 491));
    EXPECT_GT (notePixels (quantizable), 200);

    window.editor.reset();
}

TEST (HostedEditor, OpensAndClosesWhileAudioRunsAndDiesWithThePlugin)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no X display";
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    ASSERT_EQ (host->remote()->loadAudioFile (kExample.getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (waitUntilTranscribed (*host->remote()));
    host->remote()->setPlaying (1);

    std::atomic<bool> running { true };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> block (2, 512);
            juce::MidiBuffer midi;
            while (running)
            {
                block.clear();
                {
                    const juce::ScopedLock lock (host->plugin().getCallbackLock());
                    host->plugin().processBlock (block, midi);
                }
                juce::Thread::sleep (2);
            }
        });
    for (int i = 0; i < 12; ++i)
    {
        OpenWindow window (*host);
        ASSERT_NE (window.editor, nullptr);
        HeadlessHost::pumpMessages (50);
    }

    // The plug-in is removed while its window is open and the audio runs: the host closes the
    // window, stops the audio and destroys the plug-in at once, before the window's pending
    // messages (timers, repaints, change messages) could run.
    OpenWindow last (*host);
    ASSERT_NE (last.editor, nullptr);
    last.editor.reset();
    running = false;
    audio.join();
    host.reset();
    HeadlessHost::pumpMessages (100);
}
