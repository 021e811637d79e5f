/*
 * Turns a stream of feature frames into contour, note and onset rows, one of each per call. Four
 * streaming models are chained: contour feeds note, and note activity joined with the first onset
 * model's features feeds the second onset model. Each model lags its input by some frames, so ring
 * buffers hold the earlier results back until the rows line up. Models, rings and indices form one
 * state that must be reset together between recordings.
 */
#include "PosteriorNetwork.h"

#include "ModelJsonLoader.h"

#include <algorithm>

namespace tonescribe
{
// Malformed text throws, but a layer that does not match the compiled geometry is skipped
// silently, as the load reports are dropped.
PosteriorNetwork::PosteriorNetwork (std::string_view contourJson, std::string_view noteJson, std::string_view firstOnsetJson,
                                    std::string_view secondOnsetJson)
{
    loadModelJson (contourModel, parseModelJson (contourJson));
    loadModelJson (noteModel, parseModelJson (noteJson));
    loadModelJson (firstOnsetModel, parseModelJson (firstOnsetJson));
    loadModelJson (secondOnsetModel, parseModelJson (secondOnsetJson));
}

void PosteriorNetwork::reset()
{
    for (auto& slot : contourDelayLine)
        slot.fill (0.0f);
    for (auto& slot : noteDelayLine)
        slot.fill (0.0f);
    for (auto& slot : onsetFeatureDelayLine)
        slot.fill (0.0f);

    contourModel.reset();
    noteModel.reset();
    firstOnsetModel.reset();
    secondOnsetModel.reset();

    contourIndex = 0;
    noteIndex = 0;
    onsetIndex = 0;
    inputFrame.fill (0.0f);
}

// The three vectors must already have their full size, kContourBins for contour and kNoteBins for
// the others, because the copies never resize them.
void PosteriorNetwork::processFrame (const float* frame, std::vector<float>& contour, std::vector<float>& note,
                                     std::vector<float>& onset)
{
    std::copy_n (frame, kFeatureFrameSize, inputFrame.data());

    const float* onsetFeatures = firstOnsetModel.forward (inputFrame.data());
    std::copy_n (onsetFeatures, FirstOnsetModel::outSize, onsetFeatureDelayLine[onsetIndex].data());

    // The note model reads this call's contour output, not the delayed row.
    const float* contourOut = contourModel.forward (inputFrame.data());
    std::copy_n (contourOut, kContourBins, contourDelayLine[contourIndex].data());

    const float* noteOut = noteModel.forward (contourOut);
    std::copy_n (noteOut, kNoteBins, noteDelayLine[noteIndex].data());

    // Next slot of the ring = the oldest: stored seven calls ago, two frames behind the note activity
    // of this call in model delay, so both describe the same frame.
    const auto& delayedFeatures = onsetFeatureDelayLine[(onsetIndex + 1) % kOnsetDelaySlots];
    constexpr int stride = kOnsetFeatureChannels + 1;
    // Interleaves the channels per bin, note activity first: bin 2 puts it at index 66 and its 32
    // features at 67 to 98.
    for (int f = 0; f < kNoteBins; ++f)
    {
        secondOnsetInput[f * stride] = noteOut[f];
        std::copy_n (delayedFeatures.data() + f * kOnsetFeatureChannels, kOnsetFeatureChannels,
                     secondOnsetInput.data() + f * stride + 1);
    }

    const float* onsetOut = secondOnsetModel.forward (secondOnsetInput.data());
    std::copy_n (onsetOut, kNoteBins, onset.data());

    // Onsets lag the input by 3 + 6 + 1 = 10 frames, notes by 9 and contours by 3, so notes wait
    // one more call and contours seven.
    std::copy_n (noteDelayLine[(noteIndex + 1) % kNoteDelaySlots].data(), kNoteBins, note.data());
    std::copy_n (contourDelayLine[(contourIndex + 1) % kContourDelaySlots].data(), kContourBins, contour.data());

    // Advanced only after the reads above, which count from the slot written in this call.
    contourIndex = (contourIndex + 1) % kContourDelaySlots;
    noteIndex = (noteIndex + 1) % kNoteDelaySlots;
    onsetIndex = (onsetIndex + 1) % kOnsetDelaySlots;
}

void PosteriorNetwork::setSimdPath (SimdPath path)
{
    contourModel.setSimdPath (path);
    noteModel.setSimdPath (path);
    firstOnsetModel.setSimdPath (path);
    secondOnsetModel.setSimdPath (path);
}
} // namespace tonescribe
