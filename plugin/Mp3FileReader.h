#pragma once

#include "AudioReadResult.h"
#include "FrameSinks.h"

#include <juce_core/juce_core.h>

namespace tonescribe
{
/**
    Decodes every frame and hands the sample frames to `destination` chunk by chunk as they come;
    stops where the channel count or rate changes. A leading Xing/Info frame is not audio and is
    skipped; when it gives the encoder delay and padding, these and the decoder's own delay are cut
    off, so the samples line up with the encoded input. More than `maxSamples` samples (all channels)
    is refused as too long: before decoding when the Xing/Info frame gives the frame count, else as
    soon as the decoded frames pass it. Tags after the last frame are cut off first. Reading thread.
*/
AudioReadResult readMp3File (const juce::File& file, FrameSink& destination, double& sampleRate, std::int64_t maxSamples,
                             const ReadStopCheck& shouldStop);
} // namespace tonescribe
