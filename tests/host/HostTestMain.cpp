// GoogleTest entry point for the tests that host the built bundle.
#include "support/TestEnvironment.h"
#include "tools/headless_host/XErrorGuard.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    // Before the plug-in is loaded: its recordings and ONNX Runtime must see the temporary home.
    tonescribe::testing::useTemporaryHome();
    tonescribe::host::installNonFatalXErrorHandler();
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    const int result = RUN_ALL_TESTS();
    tonescribe::testing::useTemporaryHome().deleteRecursively();
    return result;
}
