/*
 * Checks how note starts are pulled to the host's beat. A HostPosition is captured into a
 * HostRhythmInfo, which also carries the chosen division and force, and quantizeTimes then uses
 * that snapshot to shift the notes. A snapshot without a running transport or a full position is
 * marked not quantizable, and the notes pass unchanged. The tempo text shown for a recording is
 * checked as well.
 */
#include "notes/TimeQuantizer.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tonescribe
{
namespace
{
// Indices into the division table; at 120 bpm they give steps of 0.5 s and 0.25 s.
constexpr int kQuarter = 3;
constexpr int kEighth = 5;

// Positions are in quarter notes, so playingAt (120.0, 4.5, 4.0) is half a beat, or 0.25 s, after
// the bar line.
HostPosition playingAt (double bpm, double ppq, double barStartPpq)
{
    HostPosition position;
    position.bpm = bpm;
    position.timeSignature = std::pair<std::int32_t, std::int32_t> { 4, 4 };
    position.ppqPositionOfLastBarStart = barStartPpq;
    position.ppqPosition = ppq;
    position.isPlaying = true;
    return position;
}

// A capture replaces only the host's fields, so division and force could equally be set before it.
HostRhythmInfo capturedRhythm (const HostPosition& position, int timeDivisionIndex, float force)
{
    HostRhythmInfo info;
    captureHostRhythm (info, position);
    info.timeDivisionIndex = timeDivisionIndex;
    info.quantizeForce = force;
    return info;
}

NoteEvent noteFrom (double timeBegin, double duration = 0.4)
{
    NoteEvent event;
    event.timeBegin = timeBegin;
    event.timeEnd = timeBegin + duration;
    event.frameBegin = 17;
    event.frameEnd = 52;
    event.midiNote = 64;
    event.amplitude = 0.7;
    event.bendBins = { 1, -2 };
    return event;
}
} // namespace

TEST (TimeQuantizer, OptionsStartAtEighthsWithoutForce)
{
    // With force 0 quantizing moves nothing, so new options leave the notes' times as they were.
    const RhythmOptions options;
    EXPECT_STREQ (TIME_DIVISION_NAMES[static_cast<std::size_t> (options.timeDivisionIndex.load())], "1/8");
    EXPECT_EQ (options.quantizeForce.load(), 0.0f);
}

TEST (TimeQuantizer, QuantizableOnlyWithAPlayingTransportAndTheFullPosition)
{
    struct Case
    {
        const char* name;
        // Lambdas without captures convert to this plain function pointer. Each one spoils a
        // single field of a complete position, so a failing row points at the condition it breaks.
        void (*change) (HostPosition&);
        bool quantizable;
    };
    const std::vector<Case> cases {
        { "complete and playing", [] (HostPosition&) {}, true },
        { "transport stopped", [] (HostPosition& p) { p.isPlaying = false; }, false },
        { "no tempo", [] (HostPosition& p) { p.bpm.reset(); }, false },
        { "no time signature", [] (HostPosition& p) { p.timeSignature.reset(); }, false },
        { "no bar start", [] (HostPosition& p) { p.ppqPositionOfLastBarStart.reset(); }, false },
        { "no position", [] (HostPosition& p) { p.ppqPosition.reset(); }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto position = playingAt (120.0, 4.5, 4.0);
        c.change (position);
        HostRhythmInfo info;
        captureHostRhythm (info, position);
        // Only the flag tells whether to quantize. The fields below are copied even when it is
        // false, so a stopped host's tempo is still there to read.
        EXPECT_EQ (info.quantizable, c.quantizable);
        EXPECT_EQ (info.hostPlaying, position.isPlaying);
        EXPECT_EQ (info.tempoBpm, position.bpm);
        EXPECT_EQ (info.timeSignature, position.timeSignature);
        EXPECT_EQ (info.barStartPpq, position.ppqPositionOfLastBarStart);
        EXPECT_EQ (info.startPpq, position.ppqPosition);
    }
}

TEST (TimeQuantizer, EachCaptureStartsFromNothingAndKeepsTheOptions)
{
    HostRhythmInfo info;
    info.timeDivisionIndex = 9;
    info.quantizeForce = 0.75f;
    captureHostRhythm (info, playingAt (120.0, 4.5, 4.0));

    // Follows a full capture, so a bar start or time signature left over from it would show up
    // here.
    HostPosition partial;
    partial.bpm = 97.0;
    partial.isPlaying = true;
    captureHostRhythm (info, partial);
    EXPECT_EQ (info.tempoBpm, 97.0);
    EXPECT_FALSE (info.barStartPpq.has_value());
    EXPECT_FALSE (info.startPpq.has_value());
    EXPECT_FALSE (info.timeSignature.has_value());
    EXPECT_FALSE (info.quantizable);

    // Fills every field again; otherwise the quantizable flag would already be false before the
    // empty capture is tried.
    captureHostRhythm (info, playingAt (120.0, 4.5, 4.0));
    captureHostRhythm (info, std::nullopt);
    EXPECT_FALSE (info.tempoBpm.has_value());
    EXPECT_FALSE (info.hostPlaying);
    EXPECT_FALSE (info.quantizable);
    EXPECT_EQ (info.timeDivisionIndex, 9);
    EXPECT_EQ (info.quantizeForce, 0.75f);

    RhythmOptions options;
    options.timeDivisionIndex = 2;
    options.quantizeForce = 0.25f;
    copyRhythmOptions (options, info);
    EXPECT_EQ (info.timeDivisionIndex, 2);
    EXPECT_EQ (info.quantizeForce, 0.25f);
}

// 120 bpm: a beat is 0.5 s, "1/4" a 0.5 s grid and "1/8" a 0.25 s grid. Starting half a
// quarter after the bar line puts the recording's start 0.25 s after it.
TEST (TimeQuantizer, PullsStartsTowardTheBarAlignedGrid)
{
    // Only the bar start varies; the recording always starts at 4.5 quarters. With the bar at 4.0,
    // a note at 0.2 s lies 0.45 s after the bar line, or 0.9 steps of 0.5 s. That rounds to 1, and
    // 0.5 - 0.25 gives 0.25 s in recording time. Force scales the shift: half of 0.05 s gives
    // 0.225. A start of 0.0 lies exactly 0.5 steps in and goes up to 0.25.
    struct Case
    {
        const char* name;
        double barStartPpq;
        int division;
        float force;
        double timeBegin;
        double expected;
    };
    const std::vector<Case> cases {
        { "0.2 s lies past half a step: next line", 4.0, kQuarter, 1.0f, 0.2, 0.25 },
        { "exactly half-way goes to the later line", 4.0, kQuarter, 1.0f, 0.0, 0.25 },
        { "just past a line goes back to it", 4.0, kQuarter, 1.0f, 0.3, 0.25 },
        { "later bar", 4.0, kQuarter, 1.0f, 0.6, 0.75 },
        { "half force goes half-way", 4.0, kQuarter, 0.5f, 0.2, 0.225 },
        { "no force leaves the start", 4.0, kQuarter, 0.0f, 0.2, 0.2 },
        { "recording on the bar line", 4.5, kEighth, 1.0f, 0.1, 0.0 },
        { "half an eighth on the bar line", 4.5, kEighth, 1.0f, 0.125, 0.25 },
        { "whole notes", 4.5, 0, 1.0f, 1.1, 2.0 },
        { "triplet quarters, two thirds of a second", 4.5, 2, 1.0f, 0.4, 2.0 / 3.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto info = capturedRhythm (playingAt (120.0, 4.5, c.barStartPpq), c.division, c.force);
        const auto result = quantizeTimes (info, { noteFrom (c.timeBegin) });
        ASSERT_EQ (result.size(), 1u);
        EXPECT_NEAR (result[0].timeBegin, c.expected, 1e-12);
        // The end moves by the same amount as the start, so the length stays at noteFrom's default
        // of 0.4 s.
        EXPECT_NEAR (result[0].timeEnd - result[0].timeBegin, 0.4, 1e-12);
    }
}

TEST (TimeQuantizer, MovesOnlyTheTimes)
{
    const auto info = capturedRhythm (playingAt (120.0, 4.5, 4.0), kQuarter, 1.0f);
    const std::vector<NoteEvent> input { noteFrom (0.2), noteFrom (0.6, 1.3) };
    // The second note goes from 0.6 to 0.75, and its end moves by the same 0.15 s, from 1.9 to
    // 2.05.
    const auto result = quantizeTimes (info, input);

    ASSERT_EQ (result.size(), 2u);
    EXPECT_NEAR (result[1].timeBegin, 0.75, 1e-12);
    EXPECT_NEAR (result[1].timeEnd, 2.05, 1e-12);
    for (const auto& event : result)
    {
        // Frames still count from the recording as it was played, so after a shift they no longer
        // match the times.
        EXPECT_EQ (event.frameBegin, 17);
        EXPECT_EQ (event.frameEnd, 52);
        EXPECT_EQ (event.midiNote, 64);
        EXPECT_EQ (event.amplitude, 0.7);
        EXPECT_EQ (event.bendBins, (std::vector<std::int32_t> { 1, -2 }));
    }
    EXPECT_EQ (input[0].timeBegin, 0.2);
}

TEST (TimeQuantizer, StoppedTransportPassesNotesEvenWithABadDivision)
{
    auto position = playingAt (120.0, 4.5, 4.0);
    position.isPlaying = false;
    // Index 12 throws when the transport plays. Here the snapshot isn't quantizable, so the notes
    // must be returned before the division matters.
    const auto info = capturedRhythm (position, 12, 1.0f);

    const auto result = quantizeTimes (info, { noteFrom (0.2) });
    ASSERT_EQ (result.size(), 1u);
    EXPECT_EQ (result[0].timeBegin, 0.2);
}

TEST (TimeQuantizer, DivisionOutsideTheTableIsAnError)
{
    for (const int index : { -1, 12 })
    {
        // Capturing accepts the bad index without complaint; the error comes only when notes are
        // quantized.
        const auto info = capturedRhythm (playingAt (120.0, 4.5, 4.0), index, 1.0f);
        EXPECT_THROW (quantizeTimes (info, { noteFrom (0.2) }), std::out_of_range) << index;
    }
}

TEST (TimeQuantizer, TempoTextPrefersTheRecordingStart)
{
    HostPosition withTempo;
    withTempo.bpm = 99.5;
    // A start position without a tempo is not the same as no start position, and both must fall
    // back to the host tempo.
    const HostPosition withoutTempo;

    struct Case
    {
        const char* name;
        std::optional<HostPosition> start;
        double hostTempo;
        const char* expected;
    };
    // A host tempo of 0 or -1 counts as none and gives a dash. Halves round up, so 120.5 becomes
    // 121, where rounding to even would give 120.
    const std::vector<Case> cases {
        { "nothing reported", std::nullopt, -1.0, "-" },
        { "host tempo rounds down", std::nullopt, 120.4, "120" },
        { "host tempo half rounds up", std::nullopt, 120.5, "121" },
        { "recording start wins", withTempo, 120.0, "100" },
        { "start without tempo falls back", withoutTempo, 87.2, "87" },
        { "start without tempo and no host tempo", withoutTempo, 0.0, "-" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (tempoText (c.start, c.hostTempo), c.expected) << c.name;
}
} // namespace tonescribe
