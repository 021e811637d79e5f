#pragma once

#include "Downsampler.h"
#include "HeldAudio.h"
#include "ResamplePipeline.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tonescribe
{
/** Where a file's reader puts the sample frames it decodes, chunk by chunk, in order. Reading thread. */
class FrameSink
{
public:
    virtual ~FrameSink() = default;
    /** Before any frames: the file's channels and rate, the frames to expect, and the most frames there can be. */
    virtual void begin (int channels, double rate, std::int64_t expectedFrames, std::int64_t maxFrames) = 0;
    /** The first `count` frames of `chunk` follow the frames before them; the sink may change the chunk. */
    virtual void append (juce::AudioBuffer<float>& chunk, int count) = 0;
    /** After the last frames: `framesRead` frames in all. */
    virtual void finish (std::int64_t framesRead) = 0;
    /** Forgets everything: the read failed. */
    virtual void discard() = 0;
};

/** Every channel at the file's own rate, in one buffer. Throws std::bad_alloc. */
class BufferSink final : public FrameSink
{
public:
    explicit BufferSink (juce::AudioBuffer<float>& target) : destination (target) {}

    void begin (int numChannels, double rate, std::int64_t expectedFrames, std::int64_t maxFrames) override;
    void append (juce::AudioBuffer<float>& chunk, int count) override;
    void finish (std::int64_t framesRead) override;
    void discard() override { destination.setSize (0, 0); }

    /** Goes on after `framesWritten` frames that are already in the target, as if appended. */
    void resume (int numChannels, std::int64_t framesWritten, std::int64_t maxFrames);

private:
    juce::AudioBuffer<float>& destination;
    int channels = 0;
    std::int64_t limit = 0;
    std::int64_t written = 0;
};

/**
    The mean of all channels at another rate: each chunk is mended (in place, counted in
    `mendedCount`), mixed and resampled as it comes, exactly as mendSamples(), mixToMono() and
    resampleBuffer() treat the whole file. The resampling runs on threads of its own, a chunk or two
    behind the mixing. At a rate of 0 the chunks are only mended, and the target stays empty. Throws std::bad_alloc (or std::system_error when those threads cannot start).
*/
class MonoSink final : public FrameSink
{
public:
    MonoSink (juce::AudioBuffer<float>& target, double rate, int maxChunkFrames, std::int64_t& mendedCount)
        : destination (target), outputRate (rate), chunkFrames (maxChunkFrames), mended (mendedCount)
    {
    }

    void begin (int numChannels, double rate, std::int64_t expectedFrames, std::int64_t maxFrames) override;
    void append (juce::AudioBuffer<float>& chunk, int count) override;
    void finish (std::int64_t framesRead) override;
    void discard() override;

private:
    juce::AudioBuffer<float>& destination;
    double outputRate;
    int chunkFrames;
    std::int64_t& mended;
    int channels = 0;
    bool resampling = false;
    Downsampler converter;
    juce::AudioBuffer<float> mono;
    int written = 0;
    /** Resamples the mixed chunks while the next ones are decoded; owns converter, destination
        and written while it exists. */
    std::unique_ptr<ResamplePipeline> resampler;
};

/** Every channel at another rate (or at the file's own, copied), each resampled chunk by chunk
    exactly as resampleBuffer() treats the whole file (a rate of 0: copied at the file's own). With a HeldAudioWriter the frames go to its
    files as they come, and the target holds a chunk's at a time (none once finished); when the
    files fail, what they hold is read back and the rest goes to the target as without them.
    Throws std::bad_alloc. */
class ChannelsSink final : public FrameSink
{
public:
    ChannelsSink (juce::AudioBuffer<float>& target, double rate, int maxChunkFrames)
        : destination (target), outputRate (rate), chunkFrames (maxChunkFrames), copier (target)
    {
    }

    /** Before begin(): the frames go to `writer`'s files (opened by begin()). The writer outlives the read. */
    void holdIn (HeldAudioWriter* writer) noexcept { held = writer; }

    void begin (int numChannels, double rate, std::int64_t expectedFrames, std::int64_t maxFramesToRead) override;
    void append (juce::AudioBuffer<float>& chunk, int count) override;
    void finish (std::int64_t framesRead) override;
    void discard() override;

private:
    juce::AudioBuffer<float>& destination;
    double outputRate;
    int chunkFrames;
    BufferSink copier;
    int channels = 0;
    bool resampling = false;
    std::vector<std::unique_ptr<Downsampler>> converters;
    int written = 0;
    /** Null once the files failed (or without them). */
    HeldAudioWriter* held = nullptr;
    std::int64_t heldFrames = 0;
    int expectedOutput = 0;
    std::int64_t maxFrames = 0;

    /** Sends `count` frames from the start of `frames` to the files, or into memory when they fail. */
    void holdFrames (const juce::AudioBuffer<float>& frames, int count);
};

/**
    Every channel of `audio` at `toRate`, as resampleBuffer() gives them, made chunk by chunk into
    files in `folder` and mapped back (see HeldAudioWriter); in memory when the files cannot be
    written. Held audio read here is released chunk by chunk (releaseReadFrames). Null once shouldStop says so (asked between chunks). Any thread. Throws std::bad_alloc.
*/
std::shared_ptr<const juce::AudioBuffer<float>> resampleIntoFiles (const std::shared_ptr<const juce::AudioBuffer<float>>& audio, double fromRate,
                                                                   double toRate, const juce::File& folder,
                                                                   const std::function<bool()>& shouldStop = nullptr);

/** The mean of the channels into one sink (which mends the chunk first), then every channel into another. */
class TwoRateSink final : public FrameSink
{
public:
    TwoRateSink (MonoSink& monoSink, ChannelsSink& channelsSink) : mono (monoSink), all (channelsSink) {}

    void begin (int channels, double rate, std::int64_t expectedFrames, std::int64_t maxFrames) override;
    void append (juce::AudioBuffer<float>& chunk, int count) override;
    void finish (std::int64_t framesRead) override;
    void discard() override;

private:
    MonoSink& mono;
    ChannelsSink& all;
};
} // namespace tonescribe
