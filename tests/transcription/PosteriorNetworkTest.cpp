/*
 * Pins down the timing and state of the streaming network with generated model texts and seeded
 * random frames, so no fixture files are needed. Some tests compare whole streamed runs, where row
 * t belongs to frame t; others call processFrame directly and see the raw delays, or rebuild the
 * network's wiring from separate models and expect equal floats. Most comparisons are exact,
 * because the same arithmetic on the same state must give the same values. A network keeps state
 * between calls, so a test that needs a known start resets it or builds a new one.
 */
#include "ModelJsonWriter.h"
#include "PosteriorStreaming.h"
#include "support/AllocationCounter.h"

#include "transcription/Int8Calibration.h"
#include "transcription/ModelJsonLoader.h"
#include "transcription/PosteriorNetwork.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace tonescribe
{
namespace
{
using testing::makeNetworkTexts;
using testing::NetworkTexts;
using testing::Rows;
using testing::streamFrames;

// A calibration made for these texts: the feature range of the test frames.
std::string calibrationFor (const NetworkTexts& texts)
{
    // Sixteen hexadecimal digits and the terminating zero. The format pads with zeros on the left,
    // so a small hash still fills all sixteen places.
    char hash[17];
    std::snprintf (
        hash, sizeof (hash), "%016llx",
        static_cast<unsigned long long> (modelTextsHash (texts.contour, texts.note, texts.firstOnset, texts.secondOnset)));
    // The range 0 to 1 covers what randomFrames draws and the zero frames that streamFrames adds.
    // Both inputs are needed: a calibration without onset_1 is refused, as a test below shows.
    return std::string (R"({"models_fnv1a64": ")") + hash +
           R"(", "inputs": {"contour": {"min": 0, "max": 1}, "onset_1": {"min": 0, "max": 1}}})";
}

// The engine is a request: where int8 is not available the network stays on fp32. Tests that
// depend on the engine check engine() or take their list from enginesHere.
std::unique_ptr<PosteriorNetwork> makeNetwork (const NetworkTexts& texts, NetworkEngine engine = NetworkEngine::fp32)
{
    auto network = std::make_unique<PosteriorNetwork> (texts.contour, texts.note, texts.firstOnset, texts.secondOnset,
                                                       calibrationFor (texts));
    network->setEngine (engine);
    return network;
}

// The streaming properties hold for both arithmetics (the 8-bit one where the processor has it).
std::vector<NetworkEngine> enginesHere()
{
    if (bestSimdPath() == SimdPath::avx2)
        return { NetworkEngine::fp32, NetworkEngine::int8 };
    return { NetworkEngine::fp32 };
}

// Feature-like values: in [0, 1], like the normalised spectrum.
std::vector<float> randomFrames (int count, unsigned seed)
{
    // The seed fixes the sequence, so equal arguments give equal frames, and a test can compare
    // runs without storing its input.
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> value (0.0f, 1.0f);
    std::vector<float> frames (std::size_t (count) * kFeatureFrameSize);
    for (auto& x : frames)
        x = value (random);
    return frames;
}

// Overwrites the whole of frame k, which must already exist in frames. The seed should differ from
// the one that made them, or the new frame could equal the old one.
void replaceFrame (std::vector<float>& frames, int k, unsigned seed)
{
    const auto other = randomFrames (1, seed);
    std::copy (other.begin(), other.end(), frames.begin() + std::ptrdiff_t (k) * kFeatureFrameSize);
}

TEST (PosteriorNetworkTest, EachStreamReachesExactlyItsSpanAroundAChangedFrame)
{
    constexpr int frameCount = 48;
    for (const auto engine : enginesHere())
    {
        SCOPED_TRACE (NETWORK_ENGINE_NAMES[int (engine)]);
        const auto network = makeNetwork (makeNetworkTexts (21), engine);
        // Without this check a fallback to fp32 would let the int8 pass repeat the float pass
        // unnoticed.
        ASSERT_EQ (network->engine(), engine);
        const auto base = randomFrames (frameCount, 1);
        const auto baseRows = streamFrames (*network, base);

        struct Stream
        {
            const char* name;
            const Rows testing::Posteriorgrams::*rows;
            // The largest distance in frames, to either side, at which an input frame still
            // influences a row.
            int reach;
        };
        const Stream streams[] = { { "contour", &testing::Posteriorgrams::contour, 3 },
                                   { "note", &testing::Posteriorgrams::note, 9 },
                                   { "onset", &testing::Posteriorgrams::onset, 10 } };

        // One frame near each end and one in the middle. For k = 24 the onset rows 14 to 34 may
        // change; for k = 2 only the upper edge, row 12, lies inside the stream, and for k = 45
        // only the lower one, row 35.
        for (const int k : { 2, 24, frameCount - 3 })
        {
            auto changed = base;
            replaceFrame (changed, k, 99);
            const auto changedRows = streamFrames (*network, changed);

            for (const auto& stream : streams)
            {
                const Rows& before = baseRows.*(stream.rows);
                const Rows& after = changedRows.*(stream.rows);
                for (int t = 0; t < frameCount; ++t)
                {
                    const bool inReach = std::abs (t - k) <= stream.reach;
                    // Rows out of reach must be equal, not just close, so a remainder of the
                    // changed frame left in the running state would show. Rows at the edge must
                    // differ, which proves the reach is not smaller. Rows in between are not
                    // checked.
                    if (! inReach)
                    {
                        EXPECT_EQ (before[t], after[t]) << stream.name << " row " << t << " changed by frame " << k;
                    }
                    else if (std::abs (t - k) == stream.reach)
                    {
                        EXPECT_NE (before[t], after[t]) << stream.name << " row " << t << " should reach frame " << k;
                    }
                }
            }
        }
    }
}

TEST (PosteriorNetworkTest, DelayLinesStartFromZeroAfterReset)
{
    for (const auto engine : enginesHere())
    {
        SCOPED_TRACE (NETWORK_ENGINE_NAMES[int (engine)]);
        const auto network = makeNetwork (makeNetworkTexts (5), engine);
        const auto frames = randomFrames (12, 2);
        streamFrames (*network, frames); // leaves state behind
        // streamFrames resets at its start, not at its end, so the state of its last frames is
        // still there and this call has to clear it.
        network->reset();

        // Filled with -1, which neither a zero row nor a sigmoid can give, so a row that
        // processFrame failed to write cannot pass for zeros.
        std::vector<float> contour (kContourBins, -1.0f), note (kNoteBins, -1.0f), onset (kNoteBins, -1.0f);
        const std::vector<float> zeroContour (kContourBins, 0.0f), zeroNote (kNoteBins, 0.0f);
        for (int call = 0; call < 9; ++call)
        {
            network->processFrame (frames.data() + call * kFeatureFrameSize, contour, note, onset);
            // The delays bring the streams into step. A contour row needs frames up to 3 ahead and
            // waits 7 more calls; a note row needs 9 and waits 1. Both then come 10 calls after
            // their frame, like the onset row, which needs 10 ahead. After a reset the waiting
            // rows are zero: contour for calls 0 to 6, note for call 0.
            if (call < 7)
                EXPECT_EQ (contour, zeroContour) << "call " << call;
            else
                EXPECT_NE (contour, zeroContour) << "call " << call;
            if (call == 0)
                EXPECT_EQ (note, zeroNote);
            else
                EXPECT_NE (note, zeroNote) << "call " << call;
        }
    }
}

TEST (PosteriorNetworkTest, ResetGivesIdenticalRowsToAFreshNetwork)
{
    const auto texts = makeNetworkTexts (8);
    const auto frames = randomFrames (30, 3);
    for (const auto engine : enginesHere())
    {
        SCOPED_TRACE (NETWORK_ENGINE_NAMES[int (engine)]);
        const auto fresh = streamFrames (*makeNetwork (texts, engine), frames);

        const auto used = makeNetwork (texts, engine);
        streamFrames (*used, randomFrames (17, 4));
        std::vector<float> contour (kContourBins), note (kNoteBins), onset (kNoteBins);
        for (int call = 0; call < 5; ++call) // stop mid-ring: indices and accumulators not at rest
            used->processFrame (frames.data(), contour, note, onset);

        // The first pass starts from the interrupted state above, the second from the end of a
        // complete stream. Both must match a network that has never run.
        for (int pass = 0; pass < 2; ++pass)
        {
            const auto again = streamFrames (*used, frames);
            EXPECT_EQ (again.contour, fresh.contour) << "pass " << pass;
            EXPECT_EQ (again.note, fresh.note) << "pass " << pass;
            EXPECT_EQ (again.onset, fresh.onset) << "pass " << pass;
        }
    }
}

// The network's note row at call c is the note model's output at call c - 1 on the contour model's
// output of that same call; feeding it the delayed contour row instead would shift it by seven frames.
TEST (PosteriorNetworkTest, NoteModelReadsTheContourOutputOfTheSameCall)
{
    const auto texts = makeNetworkTexts (13);
    const auto network = makeNetwork (texts);
    // Separate copies of the two models, loaded from the same texts, replay the network's wiring
    // outside it. They carry state from frame to frame, so each must see each frame once and in
    // order.
    auto contourModel = std::make_unique<ContourModel>();
    auto noteModel = std::make_unique<NoteModel>();
    loadModelJson (*contourModel, parseModelJson (texts.contour));
    loadModelJson (*noteModel, parseModelJson (texts.note));

    const auto frames = randomFrames (24, 6);
    std::vector<float> contour (kContourBins), note (kNoteBins), onset (kNoteBins), previous (kNoteBins, 0.0f);
    for (int call = 0; call < 24; ++call)
    {
        const float* frame = frames.data() + call * kFeatureFrameSize;
        network->processFrame (frame, contour, note, onset);
        // Compared before previous is updated, so it still holds the output of the call before. At
        // call 0 it holds zeros, which is what the delay gives at the start.
        EXPECT_EQ (note, previous) << "call " << call;
        const float* direct = noteModel->forward (contourModel->forward (frame));
        previous.assign (direct, direct + kNoteBins);
    }
}

// The second onset model sees, per note bin, this call's note activity beside the first onset output
// stored seven calls earlier (zeros for the first seven calls): both describe frame c - 9.
TEST (PosteriorNetworkTest, SecondOnsetInputPairsNoteActivityWithFeaturesFromSevenCallsEarlier)
{
    const auto texts = makeNetworkTexts (14);
    const auto network = makeNetwork (texts);
    auto contourModel = std::make_unique<ContourModel>();
    auto noteModel = std::make_unique<NoteModel>();
    auto firstOnsetModel = std::make_unique<FirstOnsetModel>();
    auto secondOnsetModel = std::make_unique<SecondOnsetModel>();
    loadModelJson (*contourModel, parseModelJson (texts.contour));
    loadModelJson (*noteModel, parseModelJson (texts.note));
    loadModelJson (*firstOnsetModel, parseModelJson (texts.firstOnset));
    loadModelJson (*secondOnsetModel, parseModelJson (texts.secondOnset));

    constexpr int calls = 20;
    const auto frames = randomFrames (calls, 9);
    std::vector<std::vector<float>> onsetFeatures;
    std::vector<float> input (SecondOnsetModel::inSize);
    std::vector<float> contour (kContourBins), note (kNoteBins), onset (kNoteBins);
    for (int call = 0; call < calls; ++call)
    {
        const float* frame = frames.data() + call * kFeatureFrameSize;
        network->processFrame (frame, contour, note, onset);

        // The separate models run on each call, including the first seven, because their state
        // must advance together with the network's.
        const float* features = firstOnsetModel->forward (frame);
        onsetFeatures.emplace_back (features, features + FirstOnsetModel::outSize);
        const float* activity = noteModel->forward (contourModel->forward (frame));
        for (int f = 0; f < kNoteBins; ++f)
        {
            // Each note bin takes 33 consecutive inputs, the activity first and the onset features
            // after it. Bin 2 has its activity at 66 and its features from 67 on. Call 7 is the
            // first to use stored features, those of call 0; call 19 uses those of call 12.
            input[f * 33] = activity[f];
            for (int c = 0; c < kOnsetFeatureChannels; ++c)
                input[f * 33 + 1 + c] = call >= 7 ? onsetFeatures[call - 7][f * kOnsetFeatureChannels + c] : 0.0f;
        }
        const float* expected = secondOnsetModel->forward (input.data());
        // The onset row is compared within the same call, since this stream has no delay after its
        // model.
        EXPECT_EQ (onset, std::vector<float> (expected, expected + kNoteBins)) << "call " << call;
    }
}

TEST (PosteriorNetworkTest, ProcessFrameAndResetAllocateNothing)
{
    for (const auto engine : enginesHere())
    {
        const auto network = makeNetwork (makeNetworkTexts (19), engine);
        const auto frames = randomFrames (4, 10);
        std::vector<float> contour (kContourBins), note (kNoteBins), onset (kNoteBins);

        // Counting starts here, so the network, the frames and the output rows have to be built
        // above this line. Forty calls run well past the ten-frame delay, so the delay lines are
        // exercised after filling as well as during it.
        const testing::ScopedAllocationCounter counter;
        network->reset();
        for (int call = 0; call < 40; ++call)
            network->processFrame (frames.data() + (call % 4) * kFeatureFrameSize, contour, note, onset);
        EXPECT_EQ (counter.count(), 0u) << NETWORK_ENGINE_NAMES[int (engine)];
    }
}

// A calibration that was not made for these model texts, or is not one, leaves only the floats: asked
// for int8, the network runs fp32 and gives its rows exactly.
TEST (PosteriorNetworkTest, CalibrationForOtherModelsLeavesTheFloatEngine)
{
    const auto texts = makeNetworkTexts (23);
    const auto other = makeNetworkTexts (24);
    const auto frames = randomFrames (20, 5);
    const auto reference = streamFrames (*makeNetwork (texts), frames);

    std::string wrongHash = calibrationFor (other);
    std::string missingInput = calibrationFor (texts);
    // The new name has the same length and the hash stays right, so the text is still valid JSON
    // for these models and only the needed input is absent.
    missingInput.replace (missingInput.find ("onset_1"), 7, "onset_9");
    for (const std::string& calibration : { wrongHash, missingInput, std::string ("{"), std::string() })
    {
        SCOPED_TRACE (calibration);
        // Built directly, because makeNetwork would supply a matching calibration.
        auto network =
            std::make_unique<PosteriorNetwork> (texts.contour, texts.note, texts.firstOnset, texts.secondOnset, calibration);
        EXPECT_FALSE (network->int8Available());
        network->setEngine (NetworkEngine::int8);
        EXPECT_EQ (network->engine(), NetworkEngine::fp32);
        const auto rows = streamFrames (*network, frames);
        EXPECT_EQ (rows.contour, reference.contour);
        EXPECT_EQ (rows.note, reference.note);
        EXPECT_EQ (rows.onset, reference.onset);
    }
    // The counterpart: with their own calibration the same texts do offer int8 wherever AVX2 is
    // present, so the refusals above come from the calibration and not from the models.
    EXPECT_EQ (makeNetwork (texts)->int8Available(), bestSimdPath() == SimdPath::avx2);
}

// A model whose "in_shape" does not fit loads no layer, unreported: its stream runs on zero weights
// and settles at sigmoid (0) = 0.5, while the other streams keep their values.
TEST (PosteriorNetworkTest, ModelWithAnotherInputSizeRunsOnZeroWeights)
{
    const auto good = makeNetworkTexts (17);
    // Changes only the declared channel count and leaves the layers as they are, so the load fails
    // on the input size alone.
    auto withInput = [] (const std::string& text, int channels)
    {
        auto document = parseModelJson (text);
        document["in_shape"][3] = channels;
        return document.dump (2);
    };

    struct Case
    {
        const char* name;
        NetworkTexts texts;
        int brokenStream; // 0 contour, 1 note, 2 onset
    };
    const Case cases[] = {
        { "contour", { withInput (good.contour, 9), good.note, good.firstOnset, good.secondOnset }, 0 },
        { "note", { good.contour, withInput (good.note, 2), good.firstOnset, good.secondOnset }, 1 },
        { "second onset", { good.contour, good.note, good.firstOnset, withInput (good.secondOnset, 32) }, 2 },
    };

    const auto frames = randomFrames (30, 7);
    const auto reference = streamFrames (*makeNetwork (good), frames);
    for (const auto& c : cases)
    {
        const auto rows = streamFrames (*makeNetwork (c.texts), frames);
        // The order must follow the numbering of brokenStream, since s indexes both arrays and is
        // compared with it.
        const Rows* streams[] = { &rows.contour, &rows.note, &rows.onset };
        const Rows* expected[] = { &reference.contour, &reference.note, &reference.onset };
        for (int s = 0; s < 3; ++s)
        {
            if (s == c.brokenStream)
            {
                // Exactly 0.5 in each kept row: the zeros that the delay lines give after a reset
                // fall into the first twenty outputs, which streamFrames discards.
                for (const auto& row : *streams[s])
                    for (const float value : row)
                        ASSERT_EQ (value, 0.5f) << c.name;
            }
            else if (s < c.brokenStream || c.brokenStream == 2)
            {
                EXPECT_EQ (*streams[s], *expected[s]) << c.name << " must not disturb stream " << s;
            }
        }
    }
}
} // namespace
} // namespace tonescribe
