/*
 * Checks the binary project state by writing a fully populated state, reading it back, and then
 * reading damaged or hand-assembled bytes. The small helpers know the byte layout on their own: an
 * 8-byte header, then sections made of a 4-byte tag, an 8-byte size and the payload. That lets a
 * test find one field in the writer's output, overwrite it and predict the reader's status. A
 * change to the layout or to a field's width therefore has to be followed in the helpers and in
 * the offsets the tests add up.
 */
#include "notes/StateFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

using namespace tonescribe;

namespace
{
using Bytes = std::vector<std::uint8_t>;

// Derives the remaining fields from the three arguments so that notes differ in all of them. The
// casts truncate towards zero: 0.1 s gives 8.6 and so frame 8, while -0.01 s gives -0.86 and so
// frame 0. Pitch 60 gets amplitude 0.36.
NoteEvent note (double begin, double end, int pitch, std::vector<std::int32_t> bends = {})
{
    NoteEvent n;
    n.timeBegin = begin;
    n.timeEnd = end;
    n.frameBegin = static_cast<std::int32_t> (begin * 86.0);
    n.frameEnd = static_cast<std::int32_t> (end * 86.0);
    n.midiNote = pitch;
    n.amplitude = 0.3 + pitch / 1000.0;
    n.bendBins = std::move (bends);
    return n;
}

// SavedAudio is given a pointer and a size, so these bytes must outlive every state that
// fullState() returns; a constant at namespace scope does. They are compared as plain bytes and
// never decoded here.
const Bytes kAudioBytes { 'f', 'L', 'a', 'C', 1, 2, 3, 4, 5, 6, 7 };

// Gives nearly every field a value other than its default, because a field that the writer or
// reader dropped would come back as the default and go unnoticed. A field added to the state
// should get such a value here and a check in the round trip.
ProjectState fullState()
{
    ProjectState state;
    state.parameters = { 0.0f, -12.0f, 3.0f };
    state.options.noteSensibility = 0.4f;
    state.options.minNoteDurationMs = 300.0f;
    state.options.pitchBendMode = 1;
    state.options.lowestNote = 40;
    state.options.highestNote = 72;
    state.options.keyRoot = 5;
    state.options.scaleKind = 1;
    state.options.snapMode = 0;
    state.options.timeDivisionIndex = 7;
    state.options.quantizeForce = 0.75f;
    state.options.transcriptionTempoBpm = 97.5;
    state.view = { 250.0, 12.5, 14.0, 84.0, false, 1.5 };
    SavedTake take;
    take.kind = SourceKind::recording;
    take.path = "/home/user/.config/Tonescribe/recorded_audio_2.wav";
    take.durationSeconds = 12.25;
    take.transcribed = true;
    HostPosition start;
    start.bpm = 132.0;
    start.timeSignature = std::make_pair (6, 8);
    start.ppqPositionOfLastBarStart = 12.0;
    start.ppqPosition = 13.5;
    start.isPlaying = true;
    take.recordingStart = start;
    // The rhythm starts as a copy of the recording start and then differs in tempo and time
    // signature, so a reader that mixed up the two positions would fail. The ppq position stays
    // 13.5 in both.
    HostPosition grid = start;
    grid.bpm = 66.0;
    grid.timeSignature = std::make_pair (3, 4);
    take.rhythm = grid;
    take.rhythmFoundInTake = true;
    // Three final notes against two raw ones, with first onsets of 0.1 and 0.12, make swapped
    // lists visible. The bends include negative values, and the last note begins before zero,
    // which must survive too.
    take.finalNotes = { note (0.1, 0.6, 60, { 0, 1, -2, 25, -25 }), note (0.5, 1.0, 64), note (-0.01, 0.2, 21) };
    take.rawNotes = { note (0.12, 0.6, 60, { 0, 1, -2, 25, -25 }), note (0.5, 1.0, 64) };
    // The frame count agrees with the take's duration: 12.25 s at 48000 Hz is 588000 frames.
    take.audio = SavedAudio { 48000.0, 2, 588000, AudioCodec::flac16, kAudioBytes.data(), kAudioBytes.size() };
    state.take = take;
    return state;
}

// Compares doubles exactly, since storing a value must not round it. The size check comes first
// because the loop indexes both lists by the length of the first; when it fails, it leaves this
// helper but not the calling test.
void expectSameNotes (const std::vector<NoteEvent>& a, const std::vector<NoteEvent>& b)
{
    ASSERT_EQ (a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
    {
        EXPECT_EQ (a[i].timeBegin, b[i].timeBegin);
        EXPECT_EQ (a[i].timeEnd, b[i].timeEnd);
        EXPECT_EQ (a[i].frameBegin, b[i].frameBegin);
        EXPECT_EQ (a[i].frameEnd, b[i].frameEnd);
        EXPECT_EQ (a[i].midiNote, b[i].midiNote);
        EXPECT_EQ (a[i].amplitude, b[i].amplitude);
        EXPECT_EQ (a[i].bendBins, b[i].bendBins);
    }
}

// Overwrites four bytes in place, lowest byte first, so 4 becomes 04 00 00 00. The vector does not
// grow: the caller must make sure that at + 4 lies within it.
void put32 (Bytes& bytes, size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<size_t> (i)] = static_cast<std::uint8_t> (value >> (8 * i));
}

// The eight-byte counterpart, used for section sizes and for the bit patterns of doubles.
void put64 (Bytes& bytes, size_t at, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        bytes[at + static_cast<size_t> (i)] = static_cast<std::uint8_t> (value >> (8 * i));
}

/** Offset of the payload of the first section with this tag. */
size_t payloadOf (const Bytes& bytes, const char* tag)
{
    // The first section begins right after the 8-byte header.
    size_t position = 8;
    while (position + 12 <= bytes.size())
    {
        std::uint64_t size = 0;
        // The size follows the 4-byte tag. It is copied out because nothing aligns it to eight
        // bytes within the buffer.
        std::memcpy (&size, bytes.data() + position + 4, 8);
        if (std::memcmp (bytes.data() + position, tag, 4) == 0)
            return position + 12;
        // Moves over the 12-byte section header and its payload to the next tag. The size is taken
        // as it stands, so this walk is meant for the writer's output, not for damaged bytes.
        position += 12 + static_cast<size_t> (size);
    }
    // This failure does not stop the test, which goes on with offset 0.
    ADD_FAILURE() << "no section " << tag;
    return 0;
}

// Exactly four tag bytes are copied, without the string's terminator. A 12-byte payload gives 24
// bytes, with the value 12 stored at offset 4.
Bytes section (const char* tag, const Bytes& payload)
{
    Bytes out (12 + payload.size());
    std::memcpy (out.data(), tag, 4);
    put64 (out, 4, payload.size());
    std::copy (payload.begin(), payload.end(), out.begin() + 12);
    return out;
}

// The major version is stored low byte first at offsets 4 and 5, so header (1) ends in 1, 0, 0, 0.
Bytes header (std::uint16_t major)
{
    return { 'T', 'S', 'P', 'J', static_cast<std::uint8_t> (major), static_cast<std::uint8_t> (major >> 8), 0, 0 };
}

// The audio in the result points into `bytes`, so the vector must stay alive for as long as that
// audio is used. Passing a temporary is fine when the state holds no audio.
StateReadResult read (const Bytes& bytes)
{
    return readProjectState (bytes.data(), bytes.size());
}
} // namespace

// The written bytes are kept in a local for the whole test because the audio read back refers to
// them. Floats are compared exactly, as the format has to return the same bits.
TEST (StateFormat, RoundTripKeepsEveryField)
{
    const auto original = fullState();
    const auto bytes = writeProjectState (original);
    const auto result = read (bytes);
    ASSERT_EQ (result.status, StateReadStatus::ok);
    const auto& s = result.state;
    EXPECT_EQ (s.parameters.mute, 0.0f);
    EXPECT_EQ (s.parameters.audioLevelDb, -12.0f);
    EXPECT_EQ (s.parameters.midiLevelDb, 3.0f);
    EXPECT_EQ (s.options.noteSensibility, 0.4f);
    // fullState() leaves this one alone, so the value expected is the default.
    EXPECT_EQ (s.options.splitSensibility, 0.5f);
    EXPECT_EQ (s.options.minNoteDurationMs, 300.0f);
    EXPECT_EQ (s.options.pitchBendMode, 1);
    EXPECT_EQ (s.options.lowestNote, 40);
    EXPECT_EQ (s.options.highestNote, 72);
    EXPECT_EQ (s.options.keyRoot, 5);
    EXPECT_EQ (s.options.scaleKind, 1);
    EXPECT_EQ (s.options.snapMode, 0);
    EXPECT_EQ (s.options.timeDivisionIndex, 7);
    EXPECT_EQ (s.options.quantizeForce, 0.75f);
    EXPECT_EQ (s.options.transcriptionTempoBpm, 97.5);
    EXPECT_EQ (s.view.pixelsPerSecond, 250.0);
    EXPECT_EQ (s.view.scrollSeconds, 12.5);
    EXPECT_EQ (s.view.rowHeight, 14.0);
    EXPECT_EQ (s.view.topNote, 84.0);
    EXPECT_FALSE (s.view.followPlayback);
    EXPECT_EQ (s.view.windowScale, 1.5);
    ASSERT_TRUE (s.take.has_value());
    EXPECT_EQ (s.take->kind, SourceKind::recording);
    EXPECT_EQ (s.take->path, original.take->path);
    EXPECT_EQ (s.take->durationSeconds, 12.25);
    EXPECT_TRUE (s.take->transcribed);
    ASSERT_TRUE (s.take->recordingStart.has_value());
    EXPECT_EQ (s.take->recordingStart->bpm, 132.0);
    EXPECT_EQ (s.take->recordingStart->timeSignature, std::make_pair (6, 8));
    EXPECT_EQ (s.take->recordingStart->ppqPositionOfLastBarStart, 12.0);
    EXPECT_EQ (s.take->recordingStart->ppqPosition, 13.5);
    EXPECT_TRUE (s.take->recordingStart->isPlaying);
    ASSERT_TRUE (s.take->rhythm.has_value());
    EXPECT_EQ (s.take->rhythm->bpm, 66.0);
    EXPECT_EQ (s.take->rhythm->timeSignature, std::make_pair (3, 4));
    EXPECT_EQ (s.take->rhythm->ppqPosition, 13.5);
    EXPECT_TRUE (s.take->rhythmFoundInTake);
    expectSameNotes (s.take->finalNotes, original.take->finalNotes);
    expectSameNotes (s.take->rawNotes, original.take->rawNotes);
    ASSERT_TRUE (s.take->audio.has_value());
    EXPECT_EQ (s.take->audio->sampleRate, 48000.0);
    EXPECT_EQ (s.take->audio->numChannels, 2u);
    EXPECT_EQ (s.take->audio->numFrames, 588000u);
    ASSERT_EQ (s.take->audio->size, kAudioBytes.size());
    // The audio is not copied: it points into the bytes read.
    EXPECT_GE (s.take->audio->data, bytes.data());
    EXPECT_EQ (Bytes (s.take->audio->data, s.take->audio->data + s.take->audio->size), kAudioBytes);

    // A state without a take, and a host position with nothing in it, survive as well.
    ProjectState bare;
    bare.parameters.midiLevelDb = -6.0f;
    auto noTake = read (writeProjectState (bare));
    ASSERT_EQ (noTake.status, StateReadStatus::ok);
    EXPECT_FALSE (noTake.state.take.has_value());
    EXPECT_EQ (noTake.state.parameters.midiLevelDb, -6.0f);
    // A host position that is present but empty must stay distinct from no position at all: the
    // outer optional is set while its tempo and time signature are not.
    auto emptyStart = fullState();
    emptyStart.take->recordingStart = HostPosition {};
    emptyStart.take->audio.reset();
    const auto withoutAudio = read (writeProjectState (emptyStart));
    ASSERT_EQ (withoutAudio.status, StateReadStatus::ok);
    EXPECT_FALSE (withoutAudio.state.take->audio.has_value());
    ASSERT_TRUE (withoutAudio.state.take->recordingStart.has_value());
    EXPECT_FALSE (withoutAudio.state.take->recordingStart->bpm.has_value());
    EXPECT_FALSE (withoutAudio.state.take->recordingStart->timeSignature.has_value());
}

// Nearly every edited case changes one field of a good state, so the status can be traced to that
// field. The offsets follow the writer's field order and must change with it.
TEST (StateFormat, DamagedAndHostileStatesAreRefusedWithDefaults)
{
    const auto good = writeProjectState (fullState());
    const size_t notes = payloadOf (good, "NOTF");
    // Skips the 4-byte note count and then the first note's two 8-byte times, two 4-byte frames,
    // 1-byte pitch and 8-byte amplitude, which puts the bend count 37 bytes into the payload.
    const size_t firstBendCount = notes + 4 + 8 + 8 + 4 + 4 + 1 + 8;
    const size_t take = payloadOf (good, "TAKE");
    const size_t options = payloadOf (good, "OPTS");

    std::mt19937 random (7);
    Bytes randomAfterMagic (5000);
    for (auto& b : randomAfterMagic)
        b = static_cast<std::uint8_t> (random());
    // A valid magic and major version 1 get the noise past the first checks, so that the section
    // parsing has to refuse it. The fixed seed makes each run the same.
    std::memcpy (randomAfterMagic.data(), "TSPJ\x01\x00", 6);

    // Works on a copy, so `good` stays intact for the next case and for the loops below.
    const auto edited = [&] (auto change)
    {
        auto bytes = good;
        change (bytes);
        return bytes;
    };
    struct Case
    {
        const char* name;
        Bytes bytes;
        StateReadStatus expected;
    };
    const std::uint64_t huge = 1000000000000ull;
    // The magic decides between notOurs and damaged. Offset 4 is the low byte of the major
    // version, and offset 12 is the first section's size. A size of 2^64 - 1 is a case of its own
    // because adding it to a position wraps round: 20 plus that size is 19, which would pass a
    // check made on the sum. The cut at 14 bytes leaves 6 of the 12 bytes of a section header.
    const Case cases[] = {
        { "empty", {}, StateReadStatus::notOurs },
        { "another format", { 'V', 'C', '2', '!', 0, 0, 0, 0 }, StateReadStatus::notOurs },
        { "magic alone", { 'T', 'S', 'P', 'J' }, StateReadStatus::damaged },
        { "header alone", header (1), StateReadStatus::damaged },
        { "cut inside a section header", Bytes (good.begin(), good.begin() + 14), StateReadStatus::damaged },
        { "cut before the end", Bytes (good.begin(), good.end() - 12), StateReadStatus::damaged },
        { "random bytes after the magic", randomAfterMagic, StateReadStatus::damaged },
        { "future major version", edited ([] (Bytes& b) { b[4] = 2; }), StateReadStatus::newerVersion },
        { "version 0", edited ([] (Bytes& b) { b[4] = 0; }), StateReadStatus::damaged },
        { "section size beyond the end", edited ([&] (Bytes& b) { put64 (b, 12, huge); }), StateReadStatus::damaged },
        { "section size of 2^64 - 1", edited ([&] (Bytes& b) { put64 (b, 12, ~0ull); }), StateReadStatus::damaged },
        { "note count far beyond the bytes", edited ([&] (Bytes& b) { put32 (b, notes, 0x7fffffff); }),
          StateReadStatus::damaged },
        { "note count one too many", edited ([&] (Bytes& b) { put32 (b, notes, 4); }), StateReadStatus::damaged },
        { "bend count beyond the bytes", edited ([&] (Bytes& b) { put32 (b, firstBendCount, 0xffffffffu); }),
          StateReadStatus::damaged },
        { "path length beyond the bytes", edited ([&] (Bytes& b) { put32 (b, take + 1, 0x40000000u); }),
          StateReadStatus::damaged },
        { "a note time that is not a number", edited ([&] (Bytes& b) { put64 (b, notes + 4, 0x7ff8000000000000ull); }),
          StateReadStatus::damaged },
        { "a note ending before it starts", edited ([&] (Bytes& b) { put64 (b, notes + 4 + 8, 0); }), StateReadStatus::damaged },
        { "an infinite option", edited ([&] (Bytes& b) { put32 (b, options, 0x7f800000u); }), StateReadStatus::damaged },
    };
    for (const auto& c : cases)
    {
        const auto result = read (c.bytes);
        EXPECT_EQ (result.status, c.expected) << c.name;
        // The good state has mute 0 and lowest note 40, so finding 1 and 21 here shows that
        // nothing read before the damage was noticed leaks into the result.
        if (result.status != StateReadStatus::ok)
        {
            EXPECT_FALSE (result.state.take.has_value()) << c.name;
            EXPECT_EQ (result.state.parameters.mute, 1.0f) << c.name;
            EXPECT_EQ (result.state.options.lowestNote, 21) << c.name;
        }
    }

    // Every cut of a good state is refused: none reads as a smaller state.
    for (size_t length = 0; length < good.size(); ++length)
        EXPECT_NE (readProjectState (good.data(), length).status, StateReadStatus::ok) << length;

    // Any byte changed at random never reads outside the bytes (the sanitizer builds watch this).
    for (int n = 0; n < 2000; ++n)
    {
        auto bytes = good;
        // The status is not checked, since a changed byte may still give a valid state, for
        // example inside the audio.
        bytes[random() % bytes.size()] = static_cast<std::uint8_t> (random());
        (void)read (bytes);
    }
}

// Assembles the sections by hand to pin down compatibility: missing trailing fields and missing
// sections take their defaults, while unknown sections and surplus bytes are skipped by means of
// the stored size.
TEST (StateFormat, OlderAndNewerWritersOfTheSameMajorVersion)
{
    // An older writer's options section with three fields; a newer writer's unknown section
    // and an extra field at the end of the view section. Values beyond their range are limited.
    auto state = header (1);
    const auto add = [&state] (const Bytes& bytes) { state.insert (state.end(), bytes.begin(), bytes.end()); };
    // Room for three 4-byte floats. The second and third lie out of range on purpose: 2.0 is
    // limited to 0.95 and 1.0 to 35.
    Bytes options (12);
    const float sensibility = 0.3f, split = 2.0f, minimum = 1.0f;
    std::memcpy (options.data(), &sensibility, 4);
    std::memcpy (options.data() + 4, &split, 4);
    std::memcpy (options.data() + 8, &minimum, 4);
    add (section ("OPTS", options));
    add (section ("ZZZZ", Bytes (100, 0xab)));
    auto view = writeProjectState (fullState());
    const size_t viewAt = payloadOf (view, "VIEW");
    // The known view fields take 41 bytes: five doubles and one byte for the flag. The four
    // further bytes, filled with 9, stand for the newer writer's extra field.
    Bytes viewPayload (45, 9);
    std::memcpy (viewPayload.data(), view.data() + viewAt, 41);
    add (section ("VIEW", viewPayload));
    add (section ("END.", {}));
    add ({ 0xde, 0xad }); // after the end: ignored

    const auto result = read (state);
    ASSERT_EQ (result.status, StateReadStatus::ok);
    EXPECT_EQ (result.state.options.noteSensibility, 0.3f);
    EXPECT_EQ (result.state.options.splitSensibility, 0.95f);
    EXPECT_EQ (result.state.options.minNoteDurationMs, 35.0f);
    EXPECT_EQ (result.state.options.highestNote, 108); // not in the older section: the default
    EXPECT_EQ (result.state.view.pixelsPerSecond, 250.0);
    EXPECT_EQ (result.state.view.windowScale, 1.5);
    EXPECT_EQ (result.state.parameters.mute, 1.0f);
    EXPECT_FALSE (result.state.take.has_value());

    // A take without its notes is not a take.
    auto takeOnly = header (1);
    const auto full = writeProjectState (fullState());
    // Stepping back 12 bytes from a payload gives the start of its section header. The slice from
    // here to the notes' header keeps the take whole, provided that the writer puts TAKE before
    // NOTF.
    const size_t takeAt = payloadOf (full, "TAKE") - 12;
    const size_t notesAt = payloadOf (full, "NOTF") - 12;
    takeOnly.insert (takeOnly.end(), full.begin() + static_cast<std::ptrdiff_t> (takeAt),
                     full.begin() + static_cast<std::ptrdiff_t> (notesAt));
    // With the end section in place, a missing end cannot be the reason for the refusal.
    const auto end = section ("END.", {});
    takeOnly.insert (takeOnly.end(), end.begin(), end.end());
    EXPECT_EQ (read (takeOnly).status, StateReadStatus::damaged);
}
