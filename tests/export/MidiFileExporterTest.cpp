/*
 * Writes note lists to MIDI files in a temporary folder and reads them back with mido, an
 * independent parser, to check what other programs would see. The tests build notes with times in
 * seconds and, where needed, a host position, pass both through one export helper and compare the
 * resulting ticks, velocities and wheel values. Tick arithmetic rests on 960 ticks per quarter, so
 * at the 120 bpm used in nearly all cases a second is 1920 ticks. Raw bytes are compared where the
 * encoding itself matters.
 */
#include "support/MidoReader.h"

#include "notes/MidiFileExporter.h"
#include "support/TestEnvironment.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cmath>

namespace tonescribe
{
namespace
{
using testing::MidoEvent;
using testing::MidoFile;

constexpr int kNoBends = 0;
constexpr int kBends = 1;

// The frame range keeps its default values, so the ticks expected in these tests follow from the
// times in seconds.
NoteEvent note (double timeBegin, double timeEnd, int midiNote, double amplitude = 0.5, std::vector<std::int32_t> bendBins = {})
{
    NoteEvent event;
    event.timeBegin = timeBegin;
    event.timeEnd = timeEnd;
    event.midiNote = midiNote;
    event.amplitude = amplitude;
    event.bendBins = std::move (bendBins);
    return event;
}

// Describes a running transport. The distance ppq - barStartPpq, in quarters, is what can shift
// the exported notes: 4.5 against 4.0 is half a quarter, 480 ticks.
HostPosition playingAt (double bpm, double ppq, double barStartPpq)
{
    HostPosition position;
    position.bpm = bpm;
    position.ppqPositionOfLastBarStart = barStartPpq;
    position.ppqPosition = ppq;
    position.isPlaying = true;
    return position;
}

/** The channel messages of a track, meta events left out. */
std::vector<MidoEvent> channelEvents (const std::vector<MidoEvent>& track)
{
    std::vector<MidoEvent> result;
    for (const auto& event : track)
        if (event.type == "note_on" || event.type == "note_off" || event.type == "pitchwheel")
            result.push_back (event);
    return result;
}

// Gives one line per event for SCOPED_TRACE, so a failed check shows the whole sequence and not
// just the one index that differed.
std::string describe (const std::vector<MidoEvent>& events)
{
    std::string text;
    for (const auto& e : events)
        text += e.type + "@" + std::to_string (e.tick) + " n" + std::to_string (e.note) + " v" + std::to_string (e.velocity) +
                " w" + std::to_string (e.wheel) + "\n";
    return text;
}

class MidiFileExporterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = tonescribe::testing::makeUniqueTemporaryFolder ("tonescribe-export");
        // A fatal failure in SetUp() keeps the test body from running, so no test writes to a
        // folder that does not exist.
        ASSERT_TRUE (folder.isDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    /** Writes the notes and reads the file back with mido; the file must be a format 1 file of one track at 960 ticks. */
    MidoFile exportAndRead (const std::vector<NoteEvent>& notes, const std::optional<HostPosition>& start, double tempoBpm,
                            int bendMode, const char* name = "out.mid")
    {
        const auto target = folder.getChildFile (name);
        // EXPECT is used throughout because gtest's ASSERT macros return without a value and do
        // not compile in a function that returns one. The helper therefore carries on after a
        // failure.
        EXPECT_TRUE (MidiFileExporter().writeMidiFile (notes, target, start, tempoBpm, bendMode));
        auto parsed = testing::readWithMido (target);
        EXPECT_TRUE (parsed.parsed) << parsed.error;
        EXPECT_EQ (parsed.type, 1);
        EXPECT_EQ (parsed.ticksPerBeat, 960);
        EXPECT_EQ (parsed.tracks.size(), 1u);
        if (parsed.tracks.empty())
            parsed.tracks.emplace_back();
        return parsed;
    }

    juce::File folder;
};
} // namespace

TEST (PitchWheelPosition, FourSemitoneRangeClampedAtBothEnds)
{
    // Three bins make a semitone and the range is 4 semitones, so 12 bins reach the end. Above the
    // centre at 8192 there are 8191 steps, below it 8192, and fractions are cut off: 3 bins give
    // 8192 + 8191 / 4 = 10239.75, so 10239, while -3 bins give exactly 6144. Larger bends stay at
    // 0 or 16383.
    const std::vector<std::pair<int, int>> cases {
        { 3, 10239 }, { -3, 6144 },  { 0, 8192 }, { 12, 16383 }, { -12, 0 }, { 1, 8874 },
        { -1, 7509 }, { 13, 16383 }, { -13, 0 },  { 25, 16383 }, { -25, 0 },
    };
    for (const auto& [bins, wheel] : cases)
        EXPECT_EQ (pitchWheelPosition (static_cast<float> (bins) / 3.0f), wheel) << bins << " bins";

    // Inside the range the result is JUCE's own conversion.
    for (int bins = -12; bins <= 12; ++bins)
    {
        const float semitones = static_cast<float> (bins) / 3.0f;
        EXPECT_EQ (pitchWheelPosition (semitones), juce::MidiMessage::pitchbendToPitchwheelPos (semitones, 4.0f)) << bins;
    }
}

TEST_F (MidiFileExporterTest, EmptyListGivesTempoAndFourFourOnly)
{
    const auto parsed = exportAndRead ({}, std::nullopt, 120.0, kBends);

    juce::MemoryBlock bytes;
    ASSERT_TRUE (folder.getChildFile ("out.mid").loadFileAsData (bytes));
    // After the chunk name come the length 6, format 1, one track and the division 0x03C0, which
    // is 960 ticks per quarter; all are big-endian.
    const std::vector<std::uint8_t> header { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0x03, 0xC0 };
    ASSERT_GE (bytes.getSize(), header.size());
    EXPECT_EQ (std::vector<std::uint8_t> (static_cast<const std::uint8_t*> (bytes.getData()),
                                          static_cast<const std::uint8_t*> (bytes.getData()) + header.size()),
               header);

    const auto& track = parsed.tracks[0];
    ASSERT_EQ (track.size(), 3u);
    EXPECT_EQ (track[0].type, "set_tempo");
    EXPECT_EQ (track[0].tick, 0);
    EXPECT_EQ (track[0].tempo, 500000);
    // The three data bytes 0x07A120 are 500000 microseconds per quarter, which is 120 bpm.
    EXPECT_EQ (track[0].bytes, (std::vector<int> { 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20 }));
    EXPECT_EQ (track[1].type, "time_signature");
    EXPECT_EQ (track[1].tick, 0);
    // The denominator is stored as a power of two, so the 2 after the numerator 4 means quarters.
    EXPECT_EQ (track[1].bytes, (std::vector<int> { 0xFF, 0x58, 0x04, 0x04, 0x02, 0x01, 0x60 }));
    EXPECT_EQ (track[2].type, "end_of_track");
}

TEST_F (MidiFileExporterTest, TempoAndTimeSignature)
{
    struct Case
    {
        const char* name;
        double tempoBpm;
        std::optional<std::pair<std::int32_t, std::int32_t>> signature;
        int microsPerQuarter;
        std::vector<int> signatureBytes;
    };
    // Microseconds per quarter are 60000000 / bpm, rounded to nearest: 90 bpm gives 666666.67, so
    // 666667, and 140 bpm gives 428571.43, so 428571. The slow 5 bpm case needs 12000000, which
    // still fits the three bytes of the tempo event. Denominators 8 and 16 are written as the
    // exponents 3 and 4.
    const std::vector<Case> cases {
        { "120 bpm, none reported", 120.0, std::nullopt, 500000, { 0xFF, 0x58, 0x04, 4, 2, 1, 96 } },
        { "90 bpm rounds up, 3/4", 90.0, std::pair { 3, 4 }, 666667, { 0xFF, 0x58, 0x04, 3, 2, 1, 96 } },
        { "140 bpm rounds down, 6/8", 140.0, std::pair { 6, 8 }, 428571, { 0xFF, 0x58, 0x04, 6, 3, 1, 96 } },
        { "5 bpm, 7/16", 5.0, std::pair { 7, 16 }, 12000000, { 0xFF, 0x58, 0x04, 7, 4, 1, 96 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The signature counts even with the transport stopped.
        HostPosition start;
        start.timeSignature = c.signature;
        const auto parsed = exportAndRead ({ note (0.0, 1.0, 60) }, start, c.tempoBpm, kNoBends);
        const auto& track = parsed.tracks[0];
        ASSERT_GE (track.size(), 2u);
        EXPECT_EQ (track[0].type, "set_tempo");
        EXPECT_EQ (track[0].tempo, c.microsPerQuarter);
        EXPECT_EQ (track[1].bytes, c.signatureBytes);
    }
}

TEST_F (MidiFileExporterTest, NotesOnChannelOneWithTheirVelocitiesAndTicks)
{
    // At 120 bpm one second is 1920 ticks.
    const auto parsed = exportAndRead ({ note (0.0, 0.5, 60, 0.5), note (1.0, 1.25, 64, 0.3), note (1.5, 2.0, 67, 1.0) },
                                       std::nullopt, 120.0, kBends);
    const auto events = channelEvents (parsed.tracks[0]);
    SCOPED_TRACE (describe (events));

    struct Expected
    {
        const char* type;
        int tick;
        int note;
        int velocity;
    };
    // Velocity is amplitude x 127, rounded: 0.5 gives 63.5 and so 64, 0.3 gives 38.1 and so 38.
    // The note ending at 1.25 s has its note-off at 1.25 x 1920 = 2400.
    const std::vector<Expected> expected {
        { "note_on", 0, 60, 64 },    { "note_off", 960, 60, 0 },   { "note_on", 1920, 64, 38 },
        { "note_off", 2400, 64, 0 }, { "note_on", 2880, 67, 127 }, { "note_off", 3840, 67, 0 },
    };
    ASSERT_EQ (events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (events[i].type, expected[i].type) << i;
        EXPECT_EQ (events[i].tick, expected[i].tick) << i;
        EXPECT_EQ (events[i].note, expected[i].note) << i;
        EXPECT_EQ (events[i].velocity, expected[i].velocity) << i;
        // mido counts channels from 0, so this is MIDI channel 1.
        EXPECT_EQ (events[i].channel, 0) << i;
    }
    // The status byte 0x80 shows a real note-off. A note-on with velocity 0, which MIDI also
    // allows as an ending, would start with 0x90.
    EXPECT_EQ (events[1].bytes, (std::vector<int> { 0x80, 60, 0 }));
    EXPECT_EQ (parsed.tracks[0].back().type, "end_of_track");
}

TEST_F (MidiFileExporterTest, OneWheelMessagePerFrameClampedBeyondFourSemitones)
{
    // The list ends with bends beyond 12 bins in both directions, so 13 and 25 must give the same
    // wheel value as 12, and -25 the same as -12.
    const std::vector<std::int32_t> bends { 3, -3, 0, 12, -12, 13, -25, 25 };
    const std::vector<int> wheels { 10239, 6144, 8192, 16383, 0, 16383, 0, 16383 };
    // 1920 + k x 256 / 22050 s x 1920 ticks/s, rounded.
    const std::vector<int> ticks { 1920, 1942, 1965, 1987, 2009, 2031, 2054, 2076 };

    const auto parsed = exportAndRead ({ note (1.0, 1.1, 62, 0.5, bends) }, std::nullopt, 120.0, kBends);
    const auto events = channelEvents (parsed.tracks[0]);
    SCOPED_TRACE (describe (events));

    // The two extra events are the note-on and the note-off. The first bend shares the tick of the
    // note-on and must follow it.
    ASSERT_EQ (events.size(), bends.size() + 2);
    EXPECT_EQ (events.front().type, "note_on");
    EXPECT_EQ (events.front().tick, 1920);
    for (std::size_t k = 0; k < bends.size(); ++k)
    {
        EXPECT_EQ (events[k + 1].type, "pitchwheel") << k;
        EXPECT_EQ (events[k + 1].wheel, wheels[k]) << k;
        EXPECT_EQ (events[k + 1].tick, ticks[k]) << k;
        EXPECT_EQ (events[k + 1].channel, 0) << k;
    }
    EXPECT_EQ (events.back().type, "note_off");
    // 1.1 s is tick 2112, after the last bend at 2076.
    EXPECT_EQ (events.back().tick, 2112);

    // The same bends with the mode off must leave no wheel message at all. The file gets its own
    // name beside the first export.
    const auto withoutBends = exportAndRead ({ note (1.0, 1.1, 62, 0.5, bends) }, std::nullopt, 120.0, kNoBends, "plain.mid");
    const auto plain = channelEvents (withoutBends.tracks[0]);
    ASSERT_EQ (plain.size(), 2u);
    EXPECT_EQ (plain[0].type, "note_on");
    EXPECT_EQ (plain[1].type, "note_off");
}

TEST_F (MidiFileExporterTest, WheelReturnsToTheCentreBeforeAnUnbentNote)
{
    struct Case
    {
        const char* name;
        std::vector<std::int32_t> firstBends;
        bool centred;
    };
    // What counts is the last wheel value sent, not whether the note had bends: { 3, 0 } already
    // ends on 8192 and needs no reset, while { 0, 3 } ends on 10239 and would leave the next note
    // detuned.
    const std::vector<Case> cases {
        { "last bend up", { 0, 3 }, true },
        { "last bend down", { -1 }, true },
        { "last bend back at zero", { 3, 0 }, false },
        { "no bends before", {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto parsed = exportAndRead ({ note (0.0, 0.5, 60, 0.5, c.firstBends), note (1.0, 1.5, 64), note (2.0, 2.5, 67) },
                                           std::nullopt, 120.0, kBends);
        const auto all = channelEvents (parsed.tracks[0]);
        SCOPED_TRACE (describe (all));
        std::vector<MidoEvent> later;
        for (const auto& event : all)
            if (event.tick >= 1920)
                later.push_back (event);

        // note-on 64, [centre], note-off 64, note-on 67, note-off 67: the centre comes once.
        ASSERT_EQ (later.size(), c.centred ? 5u : 4u);
        EXPECT_EQ (later[0].type, "note_on");
        EXPECT_EQ (later[0].note, 64);
        if (c.centred)
        {
            EXPECT_EQ (later[1].type, "pitchwheel");
            EXPECT_EQ (later[1].wheel, 8192);
            // The centre comes after the note-on in the file but at the same tick, so no time
            // passes with the old bend.
            EXPECT_EQ (later[1].tick, 1920);
        }
        EXPECT_EQ (later.back().type, "note_off");
        EXPECT_EQ (later.back().note, 67);
    }
}

TEST_F (MidiFileExporterTest, NoteOffComesBeforeTheNextNoteOnAtTheSameTick)
{
    // The touching pairs repeat a pitch, rise and fall. For the repeated 60, a note-on written
    // before the note-off at tick 960 would be ended at once by the old note's note-off. With the
    // fall from 64 to 62, an order by note number alone would give the wrong sequence.
    const auto parsed = exportAndRead ({ note (0.0, 0.5, 60), note (0.5, 1.0, 60), note (1.0, 1.5, 64), note (1.5, 2.0, 62) },
                                       std::nullopt, 120.0, kBends);
    const auto events = channelEvents (parsed.tracks[0]);
    SCOPED_TRACE (describe (events));

    const std::vector<std::pair<std::string, int>> expected {
        { "note_on", 60 }, { "note_off", 60 }, { "note_on", 60 }, { "note_off", 60 },
        { "note_on", 64 }, { "note_off", 64 }, { "note_on", 62 }, { "note_off", 62 },
    };
    const std::vector<int> ticks { 0, 960, 960, 1920, 1920, 2880, 2880, 3840 };
    ASSERT_EQ (events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (events[i].type, expected[i].first) << i;
        EXPECT_EQ (events[i].note, expected[i].second) << i;
        EXPECT_EQ (events[i].tick, ticks[i]) << i;
    }
}

TEST_F (MidiFileExporterTest, TickZeroIsTheBarLineOnlyForAPlayingStartAtTheSameTempo)
{
    struct Case
    {
        const char* name;
        std::optional<HostPosition> start;
        int firstTick;
    };
    // Each of these variants lacks exactly one condition for the shift, so each condition is
    // tested by itself against the same position.
    auto stopped = playingAt (120.0, 4.5, 4.0);
    stopped.isPlaying = false;
    auto noBar = playingAt (120.0, 4.5, 4.0);
    noBar.ppqPositionOfLastBarStart.reset();
    auto noTempo = playingAt (120.0, 4.5, 4.0);
    noTempo.bpm.reset();

    const std::vector<Case> cases {
        { "loaded file", std::nullopt, 0 },
        { "half a quarter after the bar line", playingAt (120.0, 4.5, 4.0), 480 },
        { "a quarter after the bar line", playingAt (120.0, 7.0, 6.0), 960 },
        { "tempo one step of a double away", playingAt (std::nextafter (120.0, 200.0), 4.5, 4.0), 480 },
        { "transport stopped", stopped, 0 },
        { "no bar start", noBar, 0 },
        { "no tempo", noTempo, 0 },
        { "tempo changed since", playingAt (100.0, 4.5, 4.0), 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto parsed = exportAndRead ({ note (0.0, 0.5, 60) }, c.start, 120.0, kBends);
        const auto events = channelEvents (parsed.tracks[0]);
        ASSERT_EQ (events.size(), 2u);
        EXPECT_EQ (events[0].tick, c.firstTick);
        // The note-off moves along with the note-on, so the length stays at 0.5 s, which is 960
        // ticks.
        EXPECT_EQ (events[1].tick, c.firstTick + 960);
    }
}

TEST_F (MidiFileExporterTest, NothingComesBeforeTickZeroAndNothingElseMoves)
{
    // A start pulled to the bar line before the recording, exported at another tempo than the
    // captured one: offset 0, so its time lies before tick 0.
    const auto parsed =
        exportAndRead ({ note (-0.1, 0.4, 60, 0.5, { 3, 3 }), note (1.0, 1.5, 62) }, playingAt (100.0, 4.2, 4.0), 120.0, kBends);
    const auto& track = parsed.tracks[0];
    ASSERT_GE (track.size(), 2u);
    EXPECT_EQ (track[0].type, "set_tempo");
    EXPECT_EQ (track[0].tick, 0);
    EXPECT_EQ (track[1].type, "time_signature");
    EXPECT_EQ (track[1].tick, 0);

    const auto events = channelEvents (track);
    SCOPED_TRACE (describe (events));
    struct Expected
    {
        const char* type;
        int tick;
        int note;
    };
    // The bends of the first note: frame 0 at -192 ticks, frame 1 at -192 + 22.3 ticks.
    const std::vector<Expected> expected { { "note_on", 0, 60 },    { "pitchwheel", 0, -1 }, { "pitchwheel", 0, -1 },
                                           { "note_off", 768, 60 }, { "note_on", 1920, 62 }, { "pitchwheel", 1920, -1 },
                                           { "note_off", 2880, 62 } };
    ASSERT_EQ (events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (events[i].type, expected[i].type) << i;
        EXPECT_EQ (events[i].tick, expected[i].tick) << i;
        if (expected[i].note >= 0)
        {
            EXPECT_EQ (events[i].note, expected[i].note) << i;
        }
    }
}

TEST_F (MidiFileExporterTest, BendsFollowTheBarOffset)
{
    const auto parsed = exportAndRead ({ note (0.0, 0.5, 60, 0.5, { 3, 3 }) }, playingAt (120.0, 4.5, 4.0), 120.0, kBends);
    const auto events = channelEvents (parsed.tracks[0]);
    ASSERT_EQ (events.size(), 4u);
    EXPECT_EQ (events[1].tick, 480);
    // The second bend is one frame later, 480 + 22.29, rounded to 502. Bends left without the
    // offset would land at 0 and 22, before their own note-on.
    EXPECT_EQ (events[2].tick, 502);
}

TEST_F (MidiFileExporterTest, ReplacesEveryByteOfAnExistingFile)
{
    const auto target = folder.getChildFile ("old.mid");
    // The old content is far longer than the new file. Writing over its start without truncating
    // would leave a tail of 0xAA bytes and break the comparison with the fresh export.
    juce::MemoryBlock junk (50000);
    junk.fillWith (0xAA);
    ASSERT_TRUE (target.replaceWithData (junk.getData(), junk.getSize()));

    const std::vector<NoteEvent> notes { note (0.0, 0.5, 60) };
    exportAndRead (notes, std::nullopt, 120.0, kBends, "old.mid");
    exportAndRead (notes, std::nullopt, 120.0, kBends, "fresh.mid");

    juce::MemoryBlock replaced, fresh;
    ASSERT_TRUE (target.loadFileAsData (replaced));
    ASSERT_TRUE (folder.getChildFile ("fresh.mid").loadFileAsData (fresh));
    EXPECT_EQ (replaced, fresh);
}

TEST_F (MidiFileExporterTest, UnwritableTargetsReturnFalse)
{
    const auto regularFile = folder.getChildFile ("plain.txt");
    ASSERT_TRUE (regularFile.replaceWithText ("x"));

    // One target is a directory, the other lies below a regular file that cannot serve as a
    // folder. Both failures must come back as false.
    for (const auto& target : { folder, regularFile.getChildFile ("inside.mid") })
    {
        SCOPED_TRACE (target.getFullPathName().toStdString());
        EXPECT_FALSE (MidiFileExporter().writeMidiFile ({ note (0.0, 0.5, 60) }, target, std::nullopt, 120.0, kBends));
    }
    // The failed export must not have replaced the file that stood in the way with a folder or
    // changed its content.
    EXPECT_EQ (regularFile.loadFileAsString(), "x");
}
} // namespace tonescribe
