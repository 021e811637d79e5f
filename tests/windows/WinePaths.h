#pragma once

#include <juce_core/juce_core.h>

namespace tonescribe::testing
{
/** True when this Windows process runs under Wine. */
bool runsUnderWine();

/** The Unix path behind a Windows path, as Wine maps it; empty when not under Wine. */
juce::String unixPathOf (const juce::File& file);
} // namespace tonescribe::testing
