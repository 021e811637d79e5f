// GoogleTest entry point for suites that need the JUCE message manager.
#include "TestEnvironment.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    tonescribe::testing::useTemporaryHome();
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    const int result = RUN_ALL_TESTS();
    tonescribe::testing::useTemporaryHome().deleteRecursively();
    return result;
}
