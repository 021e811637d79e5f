// GoogleTest entry point for the tests that host the built bundle.
#include "support/TestEnvironment.h"
#include "tools/headless_host/XErrorGuard.h"

#include <cstdlib>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    // Before the plug-in is loaded: its recordings and ONNX Runtime must see the temporary home.
    tonescribe::testing::useTemporaryHome();
    // ONNX Runtime reads its telemetry switch only from the environment, which a plug-in must not
    // change inside a host's process: a host (as this one) or its user switches it off.
#if defined(_WIN32)
    _putenv_s ("ORT_DISABLE_TELEMETRY", "1");
#else
    setenv ("ORT_DISABLE_TELEMETRY", "1", 0);
#endif
    tonescribe::host::installNonFatalXErrorHandler();
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    const int result = RUN_ALL_TESTS();
    tonescribe::testing::useTemporaryHome().deleteRecursively();
    return result;
}
