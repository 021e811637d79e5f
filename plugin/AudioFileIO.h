#pragma once

#include "AudioFilePaths.h"
#include "AudioReadResult.h"
#include "HeldAudio.h"
#include "BufferResampler.h"
#include "MonoMix.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <optional>

namespace tonescribe
{
/**
    Reads a whole audio file into `destination`, all channels, and reports its rate and how the
    read went. The extension ".mp3" (any case) is decoded with minimp3; WAV, AIFF, FLAC and Ogg
    Vorbis go through JUCE's readers. Headers are checked before anything is allocated, memory
    grows only with data that was really decoded, a file that ends early yields what it held,
    and non-finite or absurdly loud samples are mended. More than `maxSamples` samples (all
    channels) is refused as too long. Allocation failure is reported, not thrown. When the
    result is not usable(), `destination` is left empty. Any thread.
*/
AudioReadResult readAudioFileChecked (const juce::String& path, juce::AudioBuffer<float>& destination, double& sampleRate,
                                      std::int64_t maxSamples = kMaxDecodedSamples, const ReadStopCheck& shouldStop = nullptr);

/** The length in seconds that the file's header claims (for MP3, its size at 128 kbit/s), without
    decoding; none when no reader knows the file. Any thread. */
std::optional<double> claimedDurationSeconds (const juce::String& path);

/**
    readAudioFileChecked(), then mixToMono() and resampleBuffer() to `rate`, with the same samples bit
    for bit, but the file is mended, mixed and resampled chunk by chunk as it is decoded: its own
    samples are never held whole. `sourceRate` receives the file's rate. Any thread.
*/
AudioReadResult readAudioFileAsMono (const juce::String& path, double rate, juce::AudioBuffer<float>& destination,
                                     double& sourceRate, std::int64_t maxSamples = kMaxDecodedSamples);

/**
    readAudioFileAsMono() into `mono` at monoRate and, when `channels` is given, at the same time
    every channel resampled to channelsRate, as resampleBuffer() over the whole file gives them, bit
    for bit: the file's own samples are never held whole. Stops between read steps
    once shouldStop says so. A monoRate of 0 only mends the samples (`mono` stays empty); a
    channelsRate of 0 keeps the file's own rate. With `channelsHeld` the channels go to its files instead, and
    `channels` stays empty unless they failed (then it holds them all, the writer being failed).
    Any thread.
*/
AudioReadResult readAudioFileAtTwoRates (const juce::String& path, double monoRate, juce::AudioBuffer<float>& mono,
                                         double channelsRate, juce::AudioBuffer<float>* channels, double& sourceRate,
                                         std::int64_t maxSamples = kMaxDecodedSamples, const ReadStopCheck& shouldStop = nullptr,
                                         HeldAudioWriter* channelsHeld = nullptr);

/** readAudioFileChecked() reduced to whether there is audio to go on with. */
bool readAudioFile (const juce::String& path, juce::AudioBuffer<float>& destination, double& sampleRate);
} // namespace tonescribe
