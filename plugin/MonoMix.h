#pragma once

#include "Downsampler.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace tonescribe
{
/** The mean of all channels of `source` in one channel, as recordings are mixed. Throws std::bad_alloc. */
juce::AudioBuffer<float> mixToMono (const juce::AudioBuffer<float>& source);

/** Sets non-finite samples to 0 and clamps the others to +-kMaxSampleMagnitude; returns how many changed. */
std::int64_t mendSamples (juce::AudioBuffer<float>& buffer);
} // namespace tonescribe
