#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

namespace tonescribe
{
/** Saved audio is kept at this rate at most: above it lies nothing that the source playback needs. */
constexpr double kMaxSavedAudioRate = 48000.0;

/** Asked between chunks of an encoding; true stops it. */
using EncodeStopCheck = std::function<bool()>;

/**
    Encodes `audio` (at most two channels are kept) as 16-bit FLAC at `rate` into `destination`.
    Samples are rounded to the nearest 16-bit step, so audio read from a 16-bit file comes back
    bit for bit. False when stopped or when the encoder fails. `chunkRead` hears of each span of
    frames read (start, count), once it is no longer needed. Any thread.
*/
bool encodeSavedAudio (const juce::AudioBuffer<float>& audio, double rate, juce::MemoryBlock& destination,
                       const EncodeStopCheck& shouldStop = nullptr,
                       const std::function<void (int, int)>& chunkRead = nullptr);

/**
    Decodes saved FLAC into `destination`; false (and `destination` empty) unless the stream
    holds exactly `numChannels` channels and `numFrames` frames at `rate`. Allocates only after
    the stream's own header agrees with those. Any thread.
*/
bool decodeSavedAudio (const void* data, std::size_t size, double rate, int numChannels, std::int64_t numFrames,
                       juce::AudioBuffer<float>& destination);
} // namespace tonescribe
