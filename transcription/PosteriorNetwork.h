#pragma once

#include "NetworkEngine.h"
#include "PosteriorModels.h"

#include <array>
#include <string_view>
#include <vector>

namespace tonescribe
{
/** Four streaming convolutional models that turn feature frames into contour, note and onset rows.

    Each processFrame call consumes one feature frame and writes rows that belong to the frame consumed
    kNetworkDelayFrames calls earlier. The models' own delays differ (contour 3, note 3 + 6, onset
    2 + 1 after a 7-call wait); the delay lines line every stream up at 10. A plain value of fixed size
    (about 600 KB): construct it on the heap or inside an owner, never on a small stack.
    One thread at a time; no locks.
*/
class PosteriorNetwork
{
public:
    /** Frames stored in the contour and onset-feature rings; the note ring holds two. */
    static constexpr int kContourDelaySlots = 8;
    static constexpr int kNoteDelaySlots = 2;
    static constexpr int kOnsetDelaySlots = 8;

    static_assert (ContourModel::delayFrames + kContourDelaySlots - 1 == kNetworkDelayFrames);
    static_assert (ContourModel::delayFrames + NoteModel::delayFrames + kNoteDelaySlots - 1 == kNetworkDelayFrames);
    static_assert (FirstOnsetModel::delayFrames + kOnsetDelaySlots - 1 == ContourModel::delayFrames + NoteModel::delayFrames,
                   "the delayed onset features must pair with the note activity of the same frame");
    static_assert (ContourModel::delayFrames + NoteModel::delayFrames + SecondOnsetModel::delayFrames == kNetworkDelayFrames);

    /** Multiply-adds of one processFrame call, all four models. */
    static constexpr long kMultiplyAddsPerFrame =
        ContourModel::multiplyAdds + NoteModel::multiplyAdds + FirstOnsetModel::multiplyAdds + SecondOnsetModel::multiplyAdds;

    /** Parses and loads the four JSON models, in this order. Malformed text throws
        nlohmann::json::parse_error; a model that does not fit the compiled shapes keeps zero weights
        where it does not fit, unreported. The 8-bit engine gets the same weights and the input ranges
        of int8CalibrationJson (Int8Calibration); without a calibration made for these model texts it
        is not available. Runs on the thread that builds the engine. */
    PosteriorNetwork (std::string_view contourJson, std::string_view noteJson, std::string_view firstOnsetJson,
                      std::string_view secondOnsetJson, std::string_view int8CalibrationJson = {});

    /** Back to the state after construction, weights kept. Job thread, or message thread while no job runs. */
    void reset();

    /** Consumes kFeatureFrameSize floats and writes 264, 88 and 88 floats into the vectors' storage;
        the vectors must already be that long and are not resized. Job thread. Allocates nothing. */
    void processFrame (const float* frame, std::vector<float>& contour, std::vector<float>& note, std::vector<float>& onset);

    /** Picks the loop copy of every layer (benchmarks and tests compare them). */
    void setSimdPath (SimdPath path);

    /** Picks the arithmetic of the next calls. The 8-bit engine runs only when it is calibrated and the
        processor has AVX2; otherwise the floats run. Call reset() before the next frame of a new
        signal. Job thread, between transcriptions. */
    void setEngine (NetworkEngine requested);

    /** The arithmetic that runs. */
    NetworkEngine engine() const noexcept { return activeEngine; }

    /** Whether the 8-bit engine can run here: calibrated for these models, and AVX2. */
    bool int8Available() const noexcept;

private:
    template <typename Contour, typename FirstOnset>
    void run (Contour& contourNet, FirstOnset& firstOnsetNet, const float* frame, std::vector<float>& contour,
              std::vector<float>& note, std::vector<float>& onset);

    alignas (32) std::array<std::array<float, kContourBins>, kContourDelaySlots> contourDelayLine {};
    alignas (32) std::array<std::array<float, kNoteBins>, kNoteDelaySlots> noteDelayLine {};
    alignas (32) std::array<std::array<float, FirstOnsetModel::outSize>, kOnsetDelaySlots> onsetFeatureDelayLine {};
    int contourIndex = 0;
    int noteIndex = 0;
    int onsetIndex = 0;

    ContourModel contourModel;
    NoteModel noteModel;
    FirstOnsetModel firstOnsetModel;
    SecondOnsetModel secondOnsetModel;

    // The 8-bit engine's models; the note and second onset models are shared.
    ContourModelInt8 contourModelInt8;
    FirstOnsetModelInt8 firstOnsetModelInt8;
    bool int8Calibrated = false;
    NetworkEngine activeEngine = NetworkEngine::fp32;
};
} // namespace tonescribe
