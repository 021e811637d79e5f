#pragma once

#include <juce_core/juce_core.h>

namespace tonescribe::testing
{
/**
    A new, empty folder in the system's temporary folder. Tests run as parallel processes, so
    the name is made unique without racing for it (getNonexistentChildFile would race).
*/
inline juce::File makeUniqueTemporaryFolder (const juce::String& prefix)
{
    const auto unique = juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())
                        + juce::String::toHexString (juce::Time::getHighResolutionTicks());
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (prefix + "-" + unique);
    folder.createDirectory();
    return folder;
}

/**
    Points HOME at a fresh temporary folder for the whole test process, so that
    recordings land in <temp>/.config/Tonescribe and never in the real home.
    Returns that home folder.
*/
inline juce::File useTemporaryHome()
{
    static const juce::File home = []
    {
        auto folder = makeUniqueTemporaryFolder ("tonescribe-test-home");
#if defined(_WIN32)
        _putenv_s ("USERPROFILE", folder.getFullPathName().toRawUTF8());
#else
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
#endif
        return folder;
    }();
    return home;
}
} // namespace tonescribe::testing
