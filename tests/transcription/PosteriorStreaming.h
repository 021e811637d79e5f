#pragma once

#include "transcription/PosteriorNetwork.h"
#include "transcription/TranscriptionConstants.h"

#include <cstddef>
#include <vector>

namespace tonescribe::testing
{
using Rows = std::vector<std::vector<float>>;

struct Posteriorgrams
{
    Rows contour, note, onset;
};

/** Streams T feature frames (T ≥ 10, kFeatureFrameSize floats each) the way the engine does: ten zero
    frames, the frames, ten zero frames, the first twenty outputs discarded, so row t belongs to frame t. */
inline Posteriorgrams streamFrames (PosteriorNetwork& network, const std::vector<float>& frames)
{
    const std::size_t count = frames.size() / kFeatureFrameSize;
    Posteriorgrams rows { Rows (count, std::vector<float> (kContourBins)), Rows (count, std::vector<float> (kNoteBins)),
                          Rows (count, std::vector<float> (kNoteBins)) };
    const std::vector<float> zero (kFeatureFrameSize, 0.0f);
    std::vector<float> scratchContour (kContourBins), scratchNote (kNoteBins), scratchOnset (kNoteBins);

    network.reset();
    for (int i = 0; i < kNetworkDelayFrames; ++i)
        network.processFrame (zero.data(), scratchContour, scratchNote, scratchOnset);
    for (std::size_t t = 0; t < count; ++t)
    {
        const float* frame = frames.data() + t * kFeatureFrameSize;
        if (t < std::size_t (kNetworkDelayFrames))
            network.processFrame (frame, scratchContour, scratchNote, scratchOnset);
        else
        {
            const std::size_t row = t - kNetworkDelayFrames;
            network.processFrame (frame, rows.contour[row], rows.note[row], rows.onset[row]);
        }
    }
    for (std::size_t i = 0; i < std::size_t (kNetworkDelayFrames); ++i)
    {
        const std::size_t row = count - kNetworkDelayFrames + i;
        network.processFrame (zero.data(), rows.contour[row], rows.note[row], rows.onset[row]);
    }
    return rows;
}
} // namespace tonescribe::testing
