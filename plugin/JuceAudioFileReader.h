#pragma once

#include "AudioReadResult.h"
#include "FrameSinks.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>

namespace tonescribe
{
/** The formats JUCE reads for us (MP3 has its own reader). */
void registerFileFormats (juce::AudioFormatManager& formats);

/**
    Reads a WAV, AIFF, FLAC or Ogg Vorbis file with JUCE's readers into `destination`, after its
    chunk layout has been checked: the header's channel count, rate and sample size are checked
    before anything is allocated, and a file cut short yields what it held. Reading thread.
*/
AudioReadResult readWithJuce (const juce::File& file, FrameSink& destination, double& sampleRate, std::int64_t maxSamples,
                              const ReadStopCheck& shouldStop = nullptr);
} // namespace tonescribe
