// The Standalone application: the framework's plug-in window in an application of its own, which
// answers --help and --version without a display and says so, instead of crashing, when there
// is no display to open its window on.
#include "transcription/ProgramTelemetry.h"

#include <BinaryData.h>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <cstdio>
#include <memory>

namespace tonescribe
{
namespace
{
constexpr const char* kProgramName = "tonescribe-standalone";

juce::String usageText()
{
    return juce::String ("Usage: ") + kProgramName + " [--help | --version]\n\n" +
           "Tonescribe as an application of its own: record from an audio input, or drop an\n"
           "audio file on the window, and drag the transcribed notes out as a MIDI file.\n"
           "The audio and MIDI device settings are kept in ~/.config/" +
           JucePlugin_Name +
           ".settings.\n\n"
           "  --help     show this text and exit\n"
           "  --version  show the version and exit\n\n"
           "The window needs a display (an X server, named by DISPLAY).\n";
}

class StandaloneApp final : public juce::JUCEApplication
{
public:
    // Made in main(), before any thread starts.
    StandaloneApp()
    {
        switchRuntimeTelemetryOffAtProgramStart();

        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#endif
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override
    {
        return juce::CharPointer_UTF8 (JucePlugin_Name);
    }
    const juce::String getApplicationVersion() override
    {
        return JucePlugin_VersionString;
    }
    bool moreThanOneInstanceAllowed() override
    {
        return true;
    }
    void anotherInstanceStarted (const juce::String&) override {}

    /** Message thread: answers the command line, or opens the window when there is a display. */
    void initialise (const juce::String&) override
    {
        const auto arguments = getCommandLineParameterArray();
        if (arguments.contains ("--help") || arguments.contains ("-h"))
            return finishWith (0, stdout, usageText());
        if (arguments.contains ("--version"))
            return finishWith (0, stdout, getApplicationName() + " " + getApplicationVersion() + "\n");

        // Without a display the framework's window would crash on its first use of it.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        {
            const auto name = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
            return finishWith (1, stderr,
                               juce::String (kProgramName) + ": no display to open the window on (" +
                                   (name.isEmpty() ? juce::String ("DISPLAY is not set") : "cannot connect to DISPLAY " + name) +
                                   "); start it in a graphical session.\n");
        }

        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            appProperties.getUserSettings(), false);
        mainWindow->setVisible (true);
        // The logo as the window's icon, for the window manager's task bar and switcher.
        const auto logo = juce::ImageCache::getFromMemory (BinaryData::logo_png, BinaryData::logo_pngSize);
        if (auto* peer = mainWindow->getPeer(); peer != nullptr && logo.isValid())
            peer->setIcon (logo.rescaled (128, 128, juce::Graphics::highResamplingQuality));
    }

    void shutdown() override
    {
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100,
                                         []
                                         {
                                             if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                 app->systemRequestedQuit();
                                         });
        }
        else
        {
            quit();
        }
    }

private:
    void finishWith (int exitCode, std::FILE* stream, const juce::String& text)
    {
        std::fputs (text.toRawUTF8(), stream);
        std::fflush (stream);
        setApplicationReturnValue (exitCode);
        quit();
    }

    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};
} // namespace
} // namespace tonescribe

// The framework's Standalone wrapper creates the application through this.
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new tonescribe::StandaloneApp();
}
