#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace tonescribe
{
/** Fills `destination` with every channel of `source` converted from sourceRate to destinationRate.
    Throws std::bad_alloc when the destination cannot be allocated. */
void resampleBuffer (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& destination, double sourceRate,
                     double destinationRate);
} // namespace tonescribe
