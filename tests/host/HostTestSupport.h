#pragma once

// What the hosted tests share: the built bundle loaded as a DAW loads it, waiting for a
// transcription, and the bundled example as a host would feed it.
#include "plugin/TonescribeRemote.h"
#include "support/AudioFixtures.h"
#include "tools/headless_host/HeadlessHost.h"

#include <gtest/gtest.h>

#include <memory>

namespace tonescribe::host
{
/** The plug-in of the built bundle, prepared at `rate` and `block`; a failed load fails the test. */
inline std::unique_ptr<HeadlessHost> loadPlugin (double rate = 44100.0, int block = 512)
{
    juce::String error;
    auto host = HeadlessHost::load (juce::File (TONESCRIBE_VST3_BUNDLE), rate, block, error);
    EXPECT_NE (host, nullptr) << error;
    return host;
}

/** Pumps the message loop until the plug-in leaves Transcribing; true when it reached Transcribed. */
inline bool waitUntilTranscribed (TonescribeRemote& remote, int timeoutMs = 60000)
{
    for (int waited = 0; waited < timeoutMs && remote.getState() == 2; waited += 20)
        HeadlessHost::pumpMessages (20);
    return remote.getState() == 3;
}
/** The bundled example, a short 44.1 kHz piano piece. */
inline juce::File exampleFile()
{
    return juce::File (juce::String (TONESCRIBE_EXAMPLES_DIR) + "/example.ogg");
}

/** The bundled example on both channels, as a host feeds a stereo track to the plug-in. */
inline juce::AudioBuffer<float> exampleStereo()
{
    return testing::readStereo (exampleFile());
}
} // namespace tonescribe::host
