/*
 * Checks the path from audio samples to rows per frame (contour, notes, onsets) and on to note
 * events. Most tests feed a synthetic signal to transcribe(), copy the results into a Snapshot and
 * require a later run with other threads, engine, memory limit or settings to match it bit for
 * bit. A plain pass through one network and golden files serve as separate references. The
 * fixture's tests share one engine, cleared before each of them, so state left by one test must
 * not reach the next. Other tests cover progress, option conversion, failure, cancelling and the
 * error text for users.
 */
#include "engine/GoldenData.h"

#include "transcription/FeatureExtractor.h"
#include "transcription/PosteriorNetwork.h"
#include "transcription/TranscriptionEngine.h"

#include "notes/NoteEventBuilder.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace tonescribe
{
namespace
{
/** Two tones over faint noise, so that every stream sees varied input. */
std::vector<float> testSignal (int numSamples, double frequencyHz)
{
    std::vector<float> samples (static_cast<std::size_t> (numSamples));
    // The generator starts from the same seed on each call, so equal arguments give equal samples
    // and a failing run can be repeated.
    unsigned state = 777u;
    for (std::size_t i = 0; i < samples.size(); ++i)
    {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on; with a signed type
        // the overflow would be undefined behaviour.
        state = state * 1664525u + 1013904223u;
        const double t = static_cast<double> (i) / 22050.0;
        // The upper 24 bits of state divided by 2^24 lie in [0, 1); less 0.5 and times 0.01 this
        // is noise of at most 0.005 either way. With tones of 0.4 and 0.2 the sum stays within
        // 0.605, so the signal never reaches full scale.
        samples[i] = static_cast<float> (0.4 * std::sin (2.0 * M_PI * frequencyHz * t) +
                                         0.2 * std::sin (2.0 * M_PI * 1.5 * frequencyHz * t) +
                                         0.01 * (static_cast<double> (state >> 8) / (1u << 24) - 0.5));
    }
    return samples;
}

// Holds copies of an engine's results, so it stays valid while the engine overwrites or clears its
// own rows in a later run.
struct Snapshot
{
    Posteriorgram contour, notes, onsets;
    std::size_t frames = 0;
    std::vector<NoteEvent> events;
};

Snapshot snapshotOf (const TranscriptionEngine& engine)
{
    // The values fill Snapshot by position. The three posteriorgrams share one type, so two
    // swapped entries would still compile and mix up the streams.
    return { engine.contourPosteriorgram(), engine.notePosteriorgram(), engine.onsetPosteriorgram(), engine.frameCount(),
             engine.noteEvents() };
}

// Events must agree in number, order and exact amplitude, with no tolerance. Times in seconds are
// left out; the begin and end frames are compared instead.
bool sameEvents (const std::vector<NoteEvent>& a, const std::vector<NoteEvent>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].frameBegin != b[i].frameBegin || a[i].frameEnd != b[i].frameEnd || a[i].midiNote != b[i].midiNote ||
            a[i].amplitude != b[i].amplitude || a[i].bendBins != b[i].bendBins)
            return false;
    return true;
}

// Comparing with == inside EXPECT_TRUE names the stream that differs without printing its rows.
// The checks are non-fatal, so one call reports every part that differs.
void expectSame (const Snapshot& actual, const Snapshot& expected)
{
    EXPECT_EQ (actual.frames, expected.frames);
    EXPECT_TRUE (actual.contour == expected.contour);
    EXPECT_TRUE (actual.notes == expected.notes);
    EXPECT_TRUE (actual.onsets == expected.onsets);
    EXPECT_TRUE (sameEvents (actual.events, expected.events));
}

// One engine serves the whole suite, which spares each test the cost of building its own. SetUp()
// drops the previous transcription before each test; tests that need an engine nobody has used
// create their own.
class TranscriptionEngineTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { sharedEngine = std::make_unique<TranscriptionEngine>(); }
    static void TearDownTestSuite() { sharedEngine.reset(); }
    void SetUp() override { sharedEngine->clear(); }

    // Bound anew for each test, because GoogleTest constructs a fixture object per test.
    // SetUpTestSuite() has already run by then, so the pointer is not null here.
    TranscriptionEngine& engine = *sharedEngine;
    static inline std::unique_ptr<TranscriptionEngine> sharedEngine;
};

// One row is made per 256 samples, plus one: 22050 / 256 = 86 in whole numbers, so 87 rows. The
// widths are written as plain numbers, so a changed bin constant shows up as a failure.
TEST_F (TranscriptionEngineTest, OneSecondGives87RowsOfEachWidth)
{
    const auto samples = testSignal (22050, 440.0);
    engine.transcribe (samples.data(), static_cast<int> (samples.size()));

    EXPECT_EQ (engine.frameCount(), 87u);
    struct Case
    {
        const Posteriorgram& rows;
        std::size_t width;
    };
    for (const auto& c : { Case { engine.contourPosteriorgram(), 264 }, Case { engine.notePosteriorgram(), 88 },
                           Case { engine.onsetPosteriorgram(), 88 } })
    {
        // A wrong row count ends the test here, before the loop over the rows, which would pass
        // without checking anything if there were none.
        ASSERT_EQ (c.rows.size(), 87u);
        for (const auto& row : c.rows)
            EXPECT_EQ (row.size(), c.width);
    }
}

TEST_F (TranscriptionEngineTest, ProgressRisesFromZeroToOne)
{
    const auto samples = testSignal (20 * 22050, 440.0);
    std::vector<double> reports;
    // The callback appends without a lock, so this test relies on progress being reported by one
    // thread at a time.
    engine.transcribe (samples.data(), static_cast<int> (samples.size()), [&reports] (double done) { reports.push_back (done); });

    // Three reports mean at least one between the first and the last. is_sorted() accepts equal
    // neighbours, so a repeated value is allowed but a step back is not.
    ASSERT_GE (reports.size(), 3u);
    EXPECT_EQ (reports.front(), 0.0);
    EXPECT_EQ (reports.back(), 1.0);
    EXPECT_TRUE (std::is_sorted (reports.begin(), reports.end()));
}

// Both thresholds are one minus the sensibility: a note sensibility of 0.7 gives a frame threshold
// of 0.3, and a split sensibility of 0.95 an onset threshold of 0.05. The minimum length becomes
// frames of 256 samples at 22050 Hz, rounded to nearest: 125 ms * 22050 / 256 / 1000 = 10.77, so
// 11. The cases of 87 ms (7.49, so 7) and 88 ms (7.58, so 8) rule out both rounding up and cutting
// off.
TEST (TranscriptionOptionsTest, SettingsBecomeBuilderParameters)
{
    struct Case
    {
        float noteSensibility, splitSensibility, minNoteMs;
        float frameThreshold, onsetThreshold;
        int minNoteFrames;
    };
    const Case cases[] = {
        { 0.7f, 0.5f, 35.0f, 0.3f, 0.5f, 3 },       // 3.01 frames
        { 0.7f, 0.5f, 125.0f, 0.3f, 0.5f, 11 },     // 10.77
        { 0.05f, 0.95f, 580.0f, 0.95f, 0.05f, 50 }, // 49.96
        { 0.95f, 0.05f, 87.0f, 0.05f, 0.95f, 7 },   // 7.49
        { 0.5f, 0.5f, 88.0f, 0.5f, 0.5f, 8 },       // 7.58
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.minNoteMs);
        TranscriptionOptions options;
        options.noteSensibility = c.noteSensibility;
        options.splitSensibility = c.splitSensibility;
        options.minNoteDurationMs = c.minNoteMs;
        options.pitchBendMode = 1;

        // These starting values differ from what is expected below where the conversion must set a
        // field: both flags have to turn true. The 900 Hz limit has no matching option and must
        // come through unchanged.
        NoteBuilderParams start;
        start.deriveOnsets = false;
        start.secondPass = false;
        start.maxFrequencyHz = 900.0f;
        const auto params = noteBuilderParamsFor (options, start);

        // The tolerance absorbs float rounding: 1.0f - 0.95f is about 0.05000001, which is not the
        // same float as 0.05f.
        EXPECT_NEAR (params.frameThreshold, c.frameThreshold, 1e-6);
        EXPECT_NEAR (params.onsetThreshold, c.onsetThreshold, 1e-6);
        EXPECT_EQ (params.minNoteFrames, c.minNoteFrames);
        EXPECT_TRUE (params.deriveOnsets);
        EXPECT_TRUE (params.secondPass);
        // The two mode numbers are not the same scale: option value 1 set above becomes builder
        // mode 2.
        EXPECT_EQ (params.bendMode, 2);
        EXPECT_EQ (params.maxFrequencyHz, 900.0f);
        EXPECT_EQ (params.minFrequencyHz, -1.0f);
        EXPECT_EQ (params.gapToleranceFrames, 11);
    }
}

TEST_F (TranscriptionEngineTest, ParametersStartAtTheirInitialValues)
{
    // Uses its own engine, since earlier tests may have called setOptions() on the shared one.
    TranscriptionEngine fresh;
    const auto& params = fresh.builderParams();
    EXPECT_EQ (params.onsetThreshold, 0.3f);
    EXPECT_EQ (params.frameThreshold, 0.5f);
    EXPECT_EQ (params.minNoteFrames, 11);
    EXPECT_EQ (params.bendMode, 0);
    EXPECT_EQ (fresh.frameCount(), 0u);
}

// Rows kept from the longer run are overwritten; the result equals a fresh engine's, bit for bit.
TEST_F (TranscriptionEngineTest, ShorterAfterLongerLeavesOnlyTheShorterTranscription)
{
    const auto longer = testSignal (3 * 22050, 330.0);
    const auto shorter = testSignal (22050 + 700, 523.0);

    // The reference comes from an engine that has never seen the longer signal, so no leftover of
    // that run can be in it.
    TranscriptionEngine fresh;
    fresh.transcribe (shorter.data(), static_cast<int> (shorter.size()));
    const auto expected = snapshotOf (fresh);

    engine.transcribe (longer.data(), static_cast<int> (longer.size()));
    // 66150 samples give 258 + 1 = 259 rows and the shorter 22750 give 88 + 1 = 89. So 170 rows of
    // the longer run have to disappear, and this check makes sure they were there first.
    ASSERT_EQ (engine.frameCount(), 259u);
    engine.transcribe (shorter.data(), static_cast<int> (shorter.size()));

    EXPECT_EQ (engine.frameCount(), 89u);
    expectSame (snapshotOf (engine), expected);
}

// The network carries state from frame to frame, so the second run matches only if nothing of the
// first run's state is left when it starts.
TEST_F (TranscriptionEngineTest, SameSamplesGiveIdenticalTranscriptions)
{
    const auto samples = testSignal (2 * 22050, 440.0);
    engine.transcribe (samples.data(), static_cast<int> (samples.size()));
    const auto first = snapshotOf (engine);
    engine.transcribe (samples.data(), static_cast<int> (samples.size()));
    expectSame (snapshotOf (engine), first);
}

// The network runs on parts of the recording at once, each warmed up on the frames before it:
// every row and every note is that of one pass on one thread.
TEST_F (TranscriptionEngineTest, NetworkThreadsGiveTheTranscriptionOfOnePass)
{
    const auto samples = testSignal (30 * 22050, 330.0);
    TranscriptionOptions options;
    options.networkThreads = 1;
    engine.setOptions (options);
    // Stops if the engine did not take the setting; otherwise the reference would itself come from
    // several threads and prove nothing.
    ASSERT_EQ (engine.networkThreadCount(), 1);
    engine.transcribe (samples.data(), static_cast<int> (samples.size()));
    const auto onePass = snapshotOf (engine);
    // Without any notes the event comparisons below would hold for two empty lists.
    ASSERT_FALSE (onePass.events.empty());

    // The signal has 661500 / 256 + 1 = 2584 frames, which neither 3 nor 7 divides evenly, so
    // uneven splits are covered too.
    for (const int threads : { 2, 3, 7, kMaxNetworkThreads })
    {
        SCOPED_TRACE (threads);
        options.networkThreads = threads;
        engine.setOptions (options);
        engine.transcribe (samples.data(), static_cast<int> (samples.size()));
        expectSame (snapshotOf (engine), onePass);
    }
    // Zero leaves the number of threads to the engine. The result depends on the machine, so only
    // its bounds are checked.
    options.networkThreads = 0;
    engine.setOptions (options);
    EXPECT_GE (engine.networkThreadCount(), 1);
    EXPECT_LE (engine.networkThreadCount(), kMaxNetworkThreads);
}

// The engine choice reaches every copy of the network: int8 rows on several threads are those of one
// int8 pass, copies made for an fp32 run included, and differ from the fp32 rows, which come back
// exactly when fp32 is chosen again.
TEST_F (TranscriptionEngineTest, NetworkEngineReachesEveryThreadsNetwork)
{
    if (bestSimdPath() != SimdPath::avx2)
        GTEST_SKIP() << "the int8 engine needs AVX2";
    const auto samples = testSignal (30 * 22050, 330.0);
    // Starts from default options on each call, so two runs differ in nothing but engine and
    // thread count.
    const auto run = [&] (NetworkEngine networkEngine, int threads)
    {
        TranscriptionOptions options;
        options.networkThreads = threads;
        options.networkEngine = static_cast<std::int32_t> (networkEngine);
        engine.setOptions (options);
        engine.transcribe (samples.data(), static_cast<int> (samples.size()));
        return snapshotOf (engine);
    };
    // The order matters. Three threads on fp32 come first, so that the int8 run on three threads
    // below meets network copies already used for fp32 and has to switch them.
    const auto floats = run (NetworkEngine::fp32, 3);
    const auto integersOnePass = run (NetworkEngine::int8, 1);
    expectSame (run (NetworkEngine::int8, 3), integersOnePass);
    // If the choice were ignored, all runs would be equal and the comparisons above would still
    // pass; these two checks make sure int8 gives rows of its own.
    EXPECT_NE (integersOnePass.notes, floats.notes);
    EXPECT_NE (integersOnePass.onsets, floats.onsets);
    expectSame (run (NetworkEngine::fp32, 3), floats);
    // The next test gets the same engine, so it is not left at three threads.
    engine.setOptions (TranscriptionOptions {});
}

/** The transcription of one plain pass: the whole spectrum at once, then every frame through one network. */
Snapshot onePassTranscription (const std::vector<float>& samples, const NoteBuilderParams& params)
{
    FeatureExtractor extractor;
    Snapshot result;
    // Sets result.frames as well; the row buffers and the loop below are sized from it, so this
    // call has to come first.
    const float* spectrum = extractor.extractSpectrum (samples.data(), static_cast<int> (samples.size()), result.frames);
    const auto text = [] (const char* data, int size) { return std::string_view (data, static_cast<std::size_t> (size)); };
    // The four model texts share one type, so their order (contour, note, first onset, second
    // onset) is not checked by the compiler.
    auto network =
        std::make_unique<PosteriorNetwork> (text (BinaryData::cnn_contour_model_json, BinaryData::cnn_contour_model_jsonSize),
                                            text (BinaryData::cnn_note_model_json, BinaryData::cnn_note_model_jsonSize),
                                            text (BinaryData::cnn_onset_1_model_json, BinaryData::cnn_onset_1_model_jsonSize),
                                            text (BinaryData::cnn_onset_2_model_json, BinaryData::cnn_onset_2_model_jsonSize));
    result.contour.assign (result.frames, std::vector<float> (kContourBins));
    result.notes.assign (result.frames, std::vector<float> (kNoteBins));
    result.onsets.assign (result.frames, std::vector<float> (kNoteBins));
    std::vector<float> contour (kContourBins), note (kNoteBins), onset (kNoteBins), frame (kFeatureFrameSize);
    const std::vector<float> zero (kFeatureFrameSize, 0.0f);
    // Output lags input by kNetworkDelayFrames, and as many zero frames are fed before and after
    // the recording. With a delay of 2 and 3 frames there would be 7 calls: zeros at 0 and 1,
    // frames 0 to 2 at calls 2 to 4, zeros at 5 and 6. Rows 0 to 2 are then taken from calls 4 to
    // 6.
    for (std::size_t call = 0; call < result.frames + 2 * kNetworkDelayFrames; ++call)
    {
        const bool isFrame = call >= kNetworkDelayFrames && call < result.frames + kNetworkDelayFrames;
        if (isFrame)
            FeatureExtractor::stackFrame (spectrum + (call - kNetworkDelayFrames) * kSpectrumBins, frame.data());
        // The first outputs belong to no frame of the recording and go to scratch buffers. The
        // calls must still be made, because they advance the network's state.
        if (call < 2 * kNetworkDelayFrames)
            network->processFrame (isFrame ? frame.data() : zero.data(), contour, note, onset);
        else
        {
            // Cannot wrap below zero, as this branch runs only from call 2 * kNetworkDelayFrames
            // on. The loop's limit keeps the row below result.frames.
            const auto row = call - 2 * kNetworkDelayFrames;
            network->processFrame (isFrame ? frame.data() : zero.data(), result.contour[row], result.notes[row],
                                   result.onsets[row]);
        }
    }
    // Notes come first here and the contour last, unlike the order of the fields in Snapshot.
    result.events = buildNoteEvents (result.notes, result.onsets, result.contour, params);
    return result;
}

// A recording longer than one feature run, its spectrum held or streamed through the network group
// by group of feature parts: the rows and notes are those of one plain pass, on one thread or several.
TEST_F (TranscriptionEngineTest, LongRecordingStreamsToTheRowsOfOnePass)
{
    const int numSamples = 2 * FeatureExtractor::kPartSamples + 3 * FeatureExtractor::kPartContextSamples + 777;
    const auto samples = testSignal (numSamples, 261.6);
    // Built with default options; the engine below departs from them only in its thread count,
    // which must not change the result.
    const auto expected = onePassTranscription (samples, noteBuilderParamsFor (TranscriptionOptions {}));
    ASSERT_FALSE (expected.events.empty());

    TranscriptionOptions options;
    for (const int threads : { 1, 5 })
    {
        SCOPED_TRACE (threads);
        options.networkThreads = threads;
        engine.setOptions (options);
        // A limit of 0 frames is the streamed case. The larger limit comes last, so the shared
        // engine does not stay at 0 for later tests.
        for (const std::size_t held : { std::size_t { 0 }, TranscriptionEngine::kMaxHeldSpectrumFrames })
        {
            engine.setMaxHeldSpectrumFrames (held);
            engine.transcribe (samples.data(), numSamples);
            expectSame (snapshotOf (engine), expected);
        }
    }
    engine.setOptions (TranscriptionOptions {});
}

// Without the contour rows the engine keeps only each key's bend per frame: the same notes, bends
// included, from a transcription and from a rebuild with other settings.
TEST_F (TranscriptionEngineTest, WithoutTheContourTheNotesAndBendsStayTheSame)
{
    const auto samples = testSignal (20 * 22050, 415.0);
    TranscriptionOptions options;
    TranscriptionOptions loose;
    loose.noteSensibility = 0.9f;
    loose.minNoteDurationMs = 40.0f;
    engine.setOptions (options);
    engine.transcribe (samples.data(), static_cast<int> (samples.size()));
    const auto withContour = snapshotOf (engine);
    engine.setOptions (loose);
    engine.rebuildNotes();
    // This is a copy, because the engine replaces its own events in the next transcribe() or
    // rebuildNotes().
    const auto looseEvents = engine.noteEvents();
    // Both guards are needed: front() on an empty list is undefined, and events without bends
    // would make the bend comparison below meaningless.
    ASSERT_FALSE (withContour.events.empty());
    ASSERT_FALSE (withContour.events.front().bendBins.empty());

    options.keepContour = false;
    loose.keepContour = false;
    engine.setOptions (options);
    // The recording is transcribed again with keepContour off, so the rows and bends compared
    // below come from a run that never offered the contour.
    engine.transcribe (samples.data(), static_cast<int> (samples.size()));
    EXPECT_TRUE (engine.contourPosteriorgram().empty());
    EXPECT_EQ (engine.frameCount(), withContour.frames);
    EXPECT_TRUE (engine.notePosteriorgram() == withContour.notes);
    EXPECT_TRUE (engine.onsetPosteriorgram() == withContour.onsets);
    EXPECT_TRUE (sameEvents (engine.noteEvents(), withContour.events));
    engine.setOptions (loose);
    // No contour rows exist at this point, so the bends of the looser notes must come from what
    // the engine kept per key and frame.
    engine.rebuildNotes();
    EXPECT_TRUE (sameEvents (engine.noteEvents(), looseEvents));
    engine.setOptions (TranscriptionOptions {});
}

// The settings are very permissive: thresholds of 0.05 and a minimum of 3 frames. Rows surviving
// clear() would therefore be likely to show up as notes in the rebuild, which must also cope with
// having no rows at all.
TEST_F (TranscriptionEngineTest, ClearForgetsEverythingAndRebuildFindsNoNotes)
{
    const auto samples = testSignal (22050, 440.0);
    TranscriptionOptions options;
    options.noteSensibility = 0.95f;
    options.splitSensibility = 0.95f;
    options.minNoteDurationMs = 35.0f;
    engine.setOptions (options);
    engine.transcribe (samples.data(), static_cast<int> (samples.size()));

    engine.clear();
    engine.rebuildNotes();

    EXPECT_EQ (engine.frameCount(), 0u);
    EXPECT_TRUE (engine.contourPosteriorgram().empty());
    EXPECT_TRUE (engine.notePosteriorgram().empty());
    EXPECT_TRUE (engine.onsetPosteriorgram().empty());
    EXPECT_TRUE (engine.noteEvents().empty());
    engine.setOptions (TranscriptionOptions {});
}

// Rebuilding with other settings changes only the notes, never the posteriorgrams.
TEST_F (TranscriptionEngineTest, RebuildKeepsThePosteriorgrams)
{
    const auto samples = testSignal (22050, 440.0);
    engine.transcribe (samples.data(), static_cast<int> (samples.size()));
    const auto before = snapshotOf (engine);

    TranscriptionOptions loose;
    loose.noteSensibility = 0.95f;
    loose.splitSensibility = 0.95f;
    loose.minNoteDurationMs = 35.0f;
    engine.setOptions (loose);
    engine.rebuildNotes();
    // Taken before the options are reset, so it shows the state straight after the rebuild.
    const auto after = snapshotOf (engine);
    engine.setOptions (TranscriptionOptions {});

    EXPECT_TRUE (after.contour == before.contour && after.notes == before.notes && after.onsets == before.onsets);
    EXPECT_EQ (after.frames, before.frames);
}

// A run that fails in the feature model must leave rows and events as they were, in contrast to
// one cancelled while the network runs, which leaves the engine empty.
TEST_F (TranscriptionEngineTest, FailedModelRunKeepsThePreviousTranscription)
{
    const auto samples = testSignal (22050, 440.0);
    engine.transcribe (samples.data(), static_cast<int> (samples.size()));
    const auto before = snapshotOf (engine);

    // An empty input makes the feature model's run fail inside ONNX Runtime.
    EXPECT_THROW (engine.transcribe (samples.data(), 0), Ort::Exception);

    expectSame (snapshotOf (engine), before);
    // Building the notes again from the kept rows shows that these are still usable, not just the
    // stored events.
    engine.rebuildNotes();
    EXPECT_TRUE (sameEvents (engine.noteEvents(), before.events));
}

// The fixture's audio through the embedded models gives the reference posteriorgrams.
TEST_F (TranscriptionEngineTest, MatchesGoldenPosteriorgrams)
{
    const auto input = testing::readGoldenFloats ("input.f32");
    // An empty input would make transcribe() throw, as the test above shows, so the test stops
    // here with a clearer failure.
    ASSERT_FALSE (input.empty());
    engine.transcribe (input.data(), static_cast<int> (input.size()));
    const auto frames = input.size() / 256 + 1;
    ASSERT_EQ (engine.frameCount(), frames);

    struct Case
    {
        const char* file;
        const Posteriorgram& rows;
        std::size_t width;
    };
    for (const auto& c :
         { Case { "contour.f32", engine.contourPosteriorgram(), 264 }, Case { "note.f32", engine.notePosteriorgram(), 88 },
           Case { "onset.f32", engine.onsetPosteriorgram(), 88 } })
    {
        SCOPED_TRACE (c.file);
        const auto expected = testing::readGoldenFloats (c.file);
        // The golden file is one flat list, frame after frame: bin b of frame t sits at t * width
        // + b, so bin 5 of frame 2 in an 88-wide stream is value 181. The size check keeps that
        // index inside the list.
        ASSERT_EQ (expected.size(), frames * c.width);
        ASSERT_EQ (c.rows.size(), frames);
        double maxError = 0.0;
        for (std::size_t t = 0; t < frames; ++t)
            for (std::size_t b = 0; b < c.width; ++b)
                maxError = std::max (maxError, static_cast<double> (std::abs (c.rows[t][b] - expected[t * c.width + b])));
        // One check per stream on its largest error. Unlike the run-to-run comparisons, this one
        // allows a small difference.
        EXPECT_LE (maxError, 1e-5);
    }
}
} // namespace
// cancel() stops a transcription from another thread between network frames, long before
// its end, and the engine is usable again after resumeAfterCancel().
TEST_F (TranscriptionEngineTest, CancelStopsARunningTranscriptionAndTheEngineRecovers)
{
    const auto reference = testSignal (22050 * 2, 330.0);
    engine.transcribe (reference.data(), static_cast<int> (reference.size()));
    const auto before = snapshotOf (engine);

    // Cancelled before it starts: the previous transcription stays.
    engine.cancel();
    // The request outlasts the call to cancel(): a transcription started afterwards throws too,
    // until resumeAfterCancel() is called.
    EXPECT_THROW (engine.transcribe (reference.data(), static_cast<int> (reference.size())), TranscriptionCancelled);
    expectSame (snapshotOf (engine), before);

    // Cancelled once the network runs: no half-overwritten rows are left.
    engine.resumeAfterCancel();
    const auto longSignal = testSignal (22050 * 120, 440.0);
    // Written by the progress callback and read by the cancelling thread, hence atomic.
    std::atomic<bool> networkStarted { false };
    double lastProgress = -1.0;
    bool cancelled = false;
    std::chrono::steady_clock::time_point cancelledAt;
    std::thread canceller (
        [&]
        {
            // Waits for the first progress report, so the test depends on transcribe() making at
            // least one.
            while (! networkStarted.load())
                std::this_thread::yield();
            cancelledAt = std::chrono::steady_clock::now();
            engine.cancel();
        });
    try
    {
        engine.transcribe (longSignal.data(), static_cast<int> (longSignal.size()),
                           [&] (double done)
                           {
                               lastProgress = done;
                               networkStarted = true;
                           });
    }
    catch (const TranscriptionCancelled&)
    {
        cancelled = true;
    }
    // Taken before join(), so the time spent waiting for the other thread is not counted.
    const auto returnedAt = std::chrono::steady_clock::now();
    // Must come before cancelledAt is read, since that is a plain variable written by the other
    // thread. A std::thread destroyed while still joinable would also end the program.
    canceller.join();
    EXPECT_TRUE (cancelled);
    EXPECT_LT (lastProgress, 1.0);
    // The reference transcription is gone as well: its rows were already being replaced, so empty
    // is the only consistent state left.
    EXPECT_EQ (engine.frameCount(), 0u);
    EXPECT_TRUE (engine.noteEvents().empty());
    // The delay is printed but not checked, as it depends on the machine.
    std::printf ("cancel() to return from transcribe(): %.1f ms\n",
                 std::chrono::duration<double, std::milli> (returnedAt - cancelledAt).count());

    // Needed for the run below and also for later tests, which share this engine and would
    // otherwise throw.
    engine.resumeAfterCancel();
    engine.transcribe (reference.data(), static_cast<int> (reference.size()));
    expectSame (snapshotOf (engine), before);
}

// Colour codes, the bracketed log or error prefix and everything after the first line are removed.
// A failed allocation is replaced by a fixed sentence, and an empty message becomes "unknown
// error", so the user never sees a blank.
TEST (EngineErrorText, OneCleanLineForTheUser)
{
    struct Case
    {
        const char* raw;
        const char* shown;
    };
    for (const auto& c :
         { Case { "\x1b[1;31m2026-12-22 [E:onnxruntime:, bfc_arena.cc:368 AllocateRawInternal] Failed to allocate "
                  "memory for requested buffer of size 8589934592\x1b[m\nstack",
                  "not enough memory for the transcription" },
           Case { "[ONNXRuntimeError] : 6 : RUNTIME_EXCEPTION : Non-zero status code returned while running "
                  "Conv node.",
                  "Non-zero status code returned while running Conv node." },
           Case { "\x1b[0;93mplain words\x1b[m\nsecond line", "plain words" }, Case { "", "unknown error" } })
        EXPECT_EQ (userTextForEngineError (std::runtime_error (c.raw)), c.shown) << c.raw;
    // The text of std::bad_alloc differs between standard libraries, so this case must give the
    // same sentence without the wording used above.
    EXPECT_EQ (userTextForEngineError (std::bad_alloc()), "not enough memory for the transcription");
}
} // namespace tonescribe
