#pragma once

#include "Downsampler.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace tonescribe
{
/** Index of the last path separator in `path`, or -1: '\' and '/' on Windows, '/' elsewhere. */
int lastPathSeparator (const juce::String& path);

/** File name without folder and extension, as the loaded file's name is shown and exported. */
juce::String baseNameOfPath (const juce::String& path);

/** More channels than any recording we are given has; a header that claims more is damaged. */
constexpr int kMaxFileChannels = 64;

/** Decoded audio beyond this many samples (all channels, 4 GiB of floats) is refused as too long:
    a few bytes of FLAC can claim and decode to far more than any machine holds. */
constexpr std::int64_t kMaxDecodedSamples = std::int64_t { 1 } << 30;

/** Sample rates outside this range are refused: resampling from them would be absurd. */
constexpr double kMinFileSampleRate = 1000.0;
constexpr double kMaxFileSampleRate = 1536000.0;

/** How reading a file ended. */
enum class AudioReadStatus
{
    ok,
    /** The file ends before the length its header claims: what was there has been read. */
    truncated,
    /** No such file, a folder, or a dangling link. */
    missing,
    /** The file exists but cannot be opened (`detail` says why). */
    cannotOpen,
    /** None of the readers knows the data, or it holds no audio at all. */
    notAudio,
    /** The header claims no channels or more than kMaxFileChannels. */
    badChannelCount,
    /** The header claims a sample rate outside the accepted range. */
    badSampleRate,
    /** The header is inconsistent in another way (`detail` says how): chunks beyond the file, a
        sample size no reader supports. JUCE's readers would hang or allocate without bound. */
    damagedHeader,
    /** More sample frames than one buffer can hold. */
    tooLong,
    /** Memory ran out while reading. */
    outOfMemory,
    /** The caller asked the read to stop. */
    stopped
};

/** Asked between the steps of a read: true stops it (AudioReadStatus::stopped). Called on the reading thread. */
using ReadStopCheck = std::function<bool()>;

/** What readAudioFileChecked() found, for the user's message. */
struct AudioReadResult
{
    AudioReadStatus status = AudioReadStatus::notAudio;
    /** The operating system's reason when a file cannot be opened; the claimed count for bad headers. */
    juce::String detail;
    /** Sample frames the header promised, and how many were read. */
    std::int64_t framesClaimed = 0;
    std::int64_t framesRead = 0;
    /** Samples that were NaN or infinite (set to 0) or beyond kMaxSampleMagnitude (clamped). */
    std::int64_t numMendedSamples = 0;

    /** True when there is audio in the buffer to go on with (ok, or truncated after some frames). */
    bool usable() const noexcept
    {
        return status == AudioReadStatus::ok || (status == AudioReadStatus::truncated && framesRead > 0);
    }

    /** One line for the user ("the file ends early: ..."), empty for ok. */
    juce::String describe() const;
};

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
    once shouldStop says so. Any thread.
*/
AudioReadResult readAudioFileAtTwoRates (const juce::String& path, double monoRate, juce::AudioBuffer<float>& mono,
                                         double channelsRate, juce::AudioBuffer<float>* channels, double& sourceRate,
                                         std::int64_t maxSamples = kMaxDecodedSamples, const ReadStopCheck& shouldStop = nullptr);

/** readAudioFileChecked() reduced to whether there is audio to go on with. */
bool readAudioFile (const juce::String& path, juce::AudioBuffer<float>& destination, double& sampleRate);

/** Fills `destination` with every channel of `source` converted from sourceRate to destinationRate.
    Throws std::bad_alloc when the destination cannot be allocated. */
void resampleBuffer (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& destination, double sourceRate,
                     double destinationRate);

/** The mean of all channels of `source` in one channel, as recordings are mixed. Throws std::bad_alloc. */
juce::AudioBuffer<float> mixToMono (const juce::AudioBuffer<float>& source);

/** Sets non-finite samples to 0 and clamps the others to +-kMaxSampleMagnitude; returns how many changed. */
std::int64_t mendSamples (juce::AudioBuffer<float>& buffer);
} // namespace tonescribe
