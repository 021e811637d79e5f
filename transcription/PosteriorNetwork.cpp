/*
 * Feeds one feature frame per call through four streaming models and hands out contour, note and
 * onset rows that describe the same earlier frame. The contour output goes into the note model
 * within the call, while onset features wait in a ring until the note activity of their frame
 * exists. Three rings of past outputs, each with its own write index, even out the different model
 * delays, so frames must arrive in order.
 */
#include "PosteriorNetwork.h"

#include "Int8Calibration.h"
#include "ModelJsonLoader.h"

#include <algorithm>

namespace tonescribe
{
PosteriorNetwork::PosteriorNetwork (std::string_view contourJson, std::string_view noteJson, std::string_view firstOnsetJson,
                                    std::string_view secondOnsetJson, std::string_view int8CalibrationJson)
{
    // Kept as named documents because the float and 8-bit models below both load from them; the
    // second onset model has a single reader.
    const auto contourDocument = parseModelJson (contourJson);
    const auto noteDocument = parseModelJson (noteJson);
    const auto firstOnsetDocument = parseModelJson (firstOnsetJson);
    loadModelJson (contourModel, contourDocument);
    loadModelJson (noteModel, noteDocument);
    loadModelJson (firstOnsetModel, firstOnsetDocument);
    loadModelJson (secondOnsetModel, parseModelJson (secondOnsetJson));

    loadModelJson (contourModelInt8, contourDocument);
    loadModelJson (firstOnsetModelInt8, firstOnsetDocument);
    if (const auto calibration =
            Int8Calibration::parse (int8CalibrationJson, modelTextsHash (contourJson, noteJson, firstOnsetJson, secondOnsetJson)))
    {
        contourModelInt8.stage<0>().layer.setInputQuantization (calibration->contour);
        firstOnsetModelInt8.stage<0>().layer.setInputQuantization (calibration->firstOnset);
        int8Calibrated = true;
    }
    // Must follow the calibration step: setEngine() reads int8Calibrated, and would settle on
    // floats if called earlier.
    setEngine (kDefaultNetworkEngine);
}

void PosteriorNetwork::reset()
{
    // Zeros matter because the rings are read before they fill: the first seven calls return zero
    // contour rows from here.
    for (auto& slot : contourDelayLine)
        slot.fill (0.0f);
    for (auto& slot : noteDelayLine)
        slot.fill (0.0f);
    for (auto& slot : onsetFeatureDelayLine)
        slot.fill (0.0f);

    // Both engines' models are cleared, whichever is active, so a later setEngine() finds no
    // leftovers of an older signal.
    contourModel.reset();
    noteModel.reset();
    firstOnsetModel.reset();
    secondOnsetModel.reset();
    contourModelInt8.reset();
    firstOnsetModelInt8.reset();

    contourIndex = 0;
    noteIndex = 0;
    onsetIndex = 0;
}

void PosteriorNetwork::processFrame (const float* frame, std::vector<float>& contour, std::vector<float>& note,
                                     std::vector<float>& onset)
{
    if (activeEngine == NetworkEngine::int8)
        run (contourModelInt8, firstOnsetModelInt8, frame, contour, note, onset);
    else
        run (contourModel, firstOnsetModel, frame, contour, note, onset);
}

template <typename Contour, typename FirstOnset>
void PosteriorNetwork::run (Contour& contourNet, FirstOnset& firstOnsetNet, const float* frame, std::vector<float>& contour,
                            std::vector<float>& note, std::vector<float>& onset)
{
    // Each model writes straight into its ring slot; the later stages read the slots.
    float* onsetFeatures = onsetFeatureDelayLine[onsetIndex].data();
    firstOnsetNet.forwardTo (frame, onsetFeatures);

    // The note model reads this call's contour output, not the delayed row.
    float* contourOut = contourDelayLine[contourIndex].data();
    contourNet.forwardTo (frame, contourOut);
    float* noteOut = noteDelayLine[noteIndex].data();
    noteModel.forwardTo (contourOut, noteOut);

    // The second onset model's input, channel-major as its layer reads it: channel 0 the note activity,
    // channels 1 ... 32 the onset features of the next slot of the ring = the oldest, stored seven
    // calls ago, two frames behind the note activity of this call in model delay, so both describe
    // the same frame.
    auto& secondOnset = secondOnsetModel.stage<0>();
    std::copy_n (noteOut, kNoteBins, secondOnset.layer.stagedChannel (0));
    const float* delayedFeatures = onsetFeatureDelayLine[(onsetIndex + 1) % kOnsetDelaySlots].data();
    for (int c = 0; c < kOnsetFeatureChannels; ++c)
    {
        float* row = secondOnset.layer.stagedChannel (c + 1);
        // Turns feature-major storage into one row per channel: feature 2 of channel 5 sits at 2 *
        // 32 + 5 = 69 and lands in row 6, position 2.
        for (int f = 0; f < kNoteBins; ++f)
            row[f] = delayedFeatures[f * kOnsetFeatureChannels + c];
    }
    // Needs no ring of its own: 3 + 6 + 1 frames of model delay already make 10.
    secondOnset.forwardStagedTo (onset.data());

    // With two slots, the next one holds the previous call's row: 3 + 6 + 1 = 10 frames.
    std::copy_n (noteDelayLine[(noteIndex + 1) % kNoteDelaySlots].data(), kNoteBins, note.data());
    std::copy_n (contourDelayLine[(contourIndex + 1) % kContourDelaySlots].data(), kContourBins, contour.data());

    // Advanced only after every read above, since the reads count from the slot just written;
    // index 7 wraps to 0.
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
    contourModelInt8.setSimdPath (path);
    firstOnsetModelInt8.setSimdPath (path);
}

void PosteriorNetwork::setEngine (NetworkEngine requested)
{
    // An unavailable request falls back to floats without an error; engine() tells which one runs.
    activeEngine = requested == NetworkEngine::int8 && int8Available() ? NetworkEngine::int8 : NetworkEngine::fp32;
}

bool PosteriorNetwork::int8Available() const noexcept
{
    // Asks what the processor offers, not what setSimdPath() chose, so forcing the baseline loops
    // leaves this answer unchanged.
    return int8Calibrated && bestSimdPath() == SimdPath::avx2;
}
} // namespace tonescribe
