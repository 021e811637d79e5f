#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

namespace tonescribe
{
/** More channels than any recording we are given has; a header that claims more is damaged. */
constexpr int kMaxFileChannels = 64;

/** Decoded audio beyond this many samples (all channels, 4 GiB of floats) is refused as too long:
    a few bytes of FLAC can claim and decode to far more than any machine holds. */
constexpr std::int64_t kMaxDecodedSamples = std::int64_t { 1 } << 30;

/** Sample rates outside this range are refused: resampling from them would be absurd. */
constexpr double kMinFileSampleRate = 1000.0;
constexpr double kMaxFileSampleRate = 1536000.0;

/** Sample frames read per step: memory grows only with audio that was really decoded. A FLAC file
    cut short loses the step in which its decoder ran dry, so its steps are shorter. */
constexpr int kReadChunkFrames = 1 << 15;
constexpr int kFlacReadChunkFrames = 1 << 12;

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
} // namespace tonescribe
