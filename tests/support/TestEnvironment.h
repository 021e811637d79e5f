#pragma once

#include <juce_core/juce_core.h>

namespace tonescribe::testing
{
/**
    Points HOME at a fresh temporary folder for the whole test process, so that
    recordings land in <temp>/.config/Tonescribe and never in the real home.
    Returns that home folder.
*/
inline juce::File useTemporaryHome()
{
    static const juce::File home = []
    {
        auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("tonescribe-test-home", "", false);
        folder.createDirectory();
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        return folder;
    }();
    return home;
}
} // namespace tonescribe::testing
