/*
 * Turns a ProjectState into tagged, length-prefixed sections of bytes and back. On the way out the
 * put functions append fields to a payload, one payload function per section fixes the field
 * order, and emitSection hands the tag, size and payload to the caller's sink. On the way in
 * readProjectState walks the sections and gives each known one its own FieldReader, which
 * bounds-checks each field and remembers damage until the section's read function reports it. Each
 * payload function and its read function form a pair: fields carry no names, so both must list
 * them in the same order, and a new field can go only at the end. Settings outside their range are
 * pulled back into it, while impossible take, audio or note data refuses the whole state.
 */
#include "notes/StateFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tonescribe
{
namespace
{
using Bytes = std::vector<std::uint8_t>;

// Four magic bytes and two 16-bit version numbers.
constexpr std::size_t kHeaderSize = 8;
// Four tag bytes and the 64-bit payload size.
constexpr std::size_t kSectionHeaderSize = 12;
/** Bytes of a note without its bends: two times, two frames, the pitch, the amplitude, the bend count. */
constexpr std::size_t kNoteFixedBytes = 8 + 8 + 4 + 4 + 1 + 8 + 4;

//==============================================================================
void putU8 (Bytes& out, std::uint8_t v)
{
    out.push_back (v);
}

// Shifting instead of copying memory fixes the low byte first on any machine: 0x1234 is stored as
// 0x34, 0x12.
void putU16 (Bytes& out, std::uint16_t v)
{
    out.push_back (static_cast<std::uint8_t> (v));
    out.push_back (static_cast<std::uint8_t> (v >> 8));
}

void putU32 (Bytes& out, std::uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back (static_cast<std::uint8_t> (v >> shift));
}

void putU64 (Bytes& out, std::uint64_t v)
{
    for (int shift = 0; shift < 64; shift += 8)
        out.push_back (static_cast<std::uint8_t> (v >> shift));
}

void putI32 (Bytes& out, std::int32_t v)
{
    putU32 (out, static_cast<std::uint32_t> (v));
}

void putF32 (Bytes& out, float v)
{
    std::uint32_t bits = 0;
    // Copying the bytes is the defined way to get at a float's bit pattern; a pointer cast would
    // break the aliasing rules.
    std::memcpy (&bits, &v, sizeof bits);
    putU32 (out, bits);
}

void putF64 (Bytes& out, double v)
{
    std::uint64_t bits = 0;
    std::memcpy (&bits, &v, sizeof bits);
    putU64 (out, bits);
}

void putText (Bytes& out, const std::string& text)
{
    // A longer text is cut at the limit, because the reader treats a length above it as damage and
    // would refuse the whole state.
    const auto size = std::min (text.size(), kMaxSavedTextBytes);
    putU32 (out, static_cast<std::uint32_t> (size));
    out.insert (out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t> (size));
}

//==============================================================================
/**
    Reads fields of one payload in order. Past the end it yields nothing and keeps the
    caller's default: `more()` tells whether a field is there at all.
*/
class FieldReader
{
public:
    // Keeps only the pointer, so the payload must outlive the reader and anything taken from
    // here().
    FieldReader (const std::uint8_t* start, std::size_t length) : data (start), size (length) {}

    // Cannot wrap below zero, since position moves only after a check against the bytes left, or
    // by an amount capped to them.
    std::size_t left() const noexcept { return size - position; }
    bool more() const noexcept { return position < size; }
    bool failed() const noexcept { return bad; }
    void fail() noexcept { bad = true; }

    /** Reads n bytes; false (and nothing read) when fewer are left. */
    bool take (void* destination, std::size_t n)
    {
        // Compared with the bytes left rather than as position + n > size, a sum that could
        // overflow for a huge n.
        if (n > left())
            return false;
        std::memcpy (destination, data + position, n);
        position += n;
        return true;
    }

    // Builds the value byte by byte, low byte first, the reverse of the put functions. It returns
    // false and leaves the value alone when too few bytes remain, which is how a missing field
    // keeps its default. That case alone does not set the damage mark.
    template <typename Unsigned>
    bool unsignedField (Unsigned& value)
    {
        std::uint8_t bytes[sizeof (Unsigned)];
        if (! take (bytes, sizeof bytes))
            return false;
        Unsigned result = 0;
        // For the bytes 0x34, 0x12 the first pass gives 0x34 and the second adds 0x12 << 8, making
        // 0x1234.
        for (std::size_t i = 0; i < sizeof bytes; ++i)
            result |= static_cast<Unsigned> (static_cast<Unsigned> (bytes[i]) << (8 * i));
        value = result;
        return true;
    }

    void u8 (std::uint8_t& value) { unsignedField (value); }
    void u32 (std::uint32_t& value) { unsignedField (value); }
    void u64 (std::uint64_t& value) { unsignedField (value); }

    void i32 (std::int32_t& value)
    {
        std::uint32_t bits = 0;
        if (unsignedField (bits))
            value = static_cast<std::int32_t> (bits);
    }

    /** A float of the payload; one that is not finite marks the payload damaged. */
    void f32 (float& value)
    {
        std::uint32_t bits = 0;
        if (! unsignedField (bits))
            return;
        float read = 0.0f;
        std::memcpy (&read, &bits, sizeof read);
        // Infinity and NaN have to be caught here because clampTo lets NaN through: every
        // comparison with NaN is false, so both max and min hand it back.
        if (! std::isfinite (read))
            fail();
        else
            value = read;
    }

    void f64 (double& value)
    {
        std::uint64_t bits = 0;
        if (! unsignedField (bits))
            return;
        double read = 0.0;
        std::memcpy (&read, &bits, sizeof read);
        if (! std::isfinite (read))
            fail();
        else
            value = read;
    }

    void flag (bool& value)
    {
        // Starts from the current value so that a missing byte leaves the flag unchanged; any byte
        // other than zero reads as true.
        std::uint8_t byte = value ? 1 : 0;
        u8 (byte);
        value = byte != 0;
    }

    /** A text; a length beyond the limit or the bytes left marks the payload damaged. */
    void text (std::string& value)
    {
        std::uint32_t length = 0;
        if (! unsignedField (length))
            return;
        // Checked before assign, so a false length can neither read past the payload nor cause a
        // large allocation.
        if (length > kMaxSavedTextBytes || length > left())
        {
            fail();
            return;
        }
        value.assign (reinterpret_cast<const char*> (data + position), length);
        position += length;
    }

    const std::uint8_t* here() const noexcept { return data + position; }
    void skip (std::size_t n) noexcept { position += std::min (n, left()); }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
    bool bad = false;
};

// Needs low <= high. Used for values where the nearest permitted one is an acceptable substitute,
// unlike the checks that refuse a state.
template <typename T>
T clampTo (T value, T low, T high)
{
    return std::min (std::max (value, low), high);
}

//==============================================================================
Bytes parametersPayload (const SavedParameters& p)
{
    Bytes out;
    putF32 (out, p.mute);
    putF32 (out, p.audioLevelDb);
    putF32 (out, p.midiLevelDb);
    return out;
}

// Normalising happens even when fields were missing, so defaults pass through the same limits as
// stored values. Only a non-finite float makes this fail.
bool readParameters (FieldReader& in, SavedParameters& p)
{
    in.f32 (p.mute);
    in.f32 (p.audioLevelDb);
    in.f32 (p.midiLevelDb);
    // Mute is stored as a float but is a switch: 0.7 becomes 1, and exactly 0.5 becomes 0.
    p.mute = p.mute > 0.5f ? 1.0f : 0.0f;
    // Levels end up as whole decibels within -36..6: 2.6 becomes 3 and -40.3 becomes -36. The
    // limits are whole numbers, so rounding after clamping cannot leave the range.
    p.audioLevelDb = std::round (clampTo (p.audioLevelDb, -36.0f, 6.0f));
    p.midiLevelDb = std::round (clampTo (p.midiLevelDb, -36.0f, 6.0f));
    return ! in.failed();
}

Bytes optionsPayload (const SavedOptions& o)
{
    Bytes out;
    putF32 (out, o.noteSensibility);
    putF32 (out, o.splitSensibility);
    putF32 (out, o.minNoteDurationMs);
    putI32 (out, o.pitchBendMode);
    putI32 (out, o.lowestNote);
    putI32 (out, o.highestNote);
    putI32 (out, o.keyRoot);
    putI32 (out, o.scaleKind);
    putI32 (out, o.snapMode);
    putI32 (out, o.timeDivisionIndex);
    putF32 (out, o.quantizeForce);
    putF64 (out, o.transcriptionTempoBpm);
    return out;
}

// An integer out of range is corrected, not reported, so a state with odd settings still loads; a
// non-finite number is reported as damage.
bool readOptions (FieldReader& in, SavedOptions& o)
{
    in.f32 (o.noteSensibility);
    in.f32 (o.splitSensibility);
    in.f32 (o.minNoteDurationMs);
    in.i32 (o.pitchBendMode);
    in.i32 (o.lowestNote);
    in.i32 (o.highestNote);
    in.i32 (o.keyRoot);
    in.i32 (o.scaleKind);
    in.i32 (o.snapMode);
    in.i32 (o.timeDivisionIndex);
    in.f32 (o.quantizeForce);
    in.f64 (o.transcriptionTempoBpm);
    // Each value is limited to what its control offers.
    o.noteSensibility = clampTo (o.noteSensibility, 0.05f, 0.95f);
    o.splitSensibility = clampTo (o.splitSensibility, 0.05f, 0.95f);
    o.minNoteDurationMs = clampTo (o.minNoteDurationMs, 35.0f, 580.0f);
    o.pitchBendMode = clampTo (o.pitchBendMode, 0, 1);
    o.lowestNote = clampTo (o.lowestNote, 21, 108);
    o.highestNote = clampTo (o.highestNote, 21, 108);
    o.keyRoot = clampTo (o.keyRoot, 0, 11);
    // Exactly the range applyNoteOptions accepts; it throws for a scale index outside it.
    o.scaleKind = clampTo (o.scaleKind, 0, 2);
    o.snapMode = clampTo (o.snapMode, 0, 1);
    o.timeDivisionIndex = clampTo (o.timeDivisionIndex, 0, 11);
    o.quantizeForce = clampTo (o.quantizeForce, 0.0f, 1.0f);
    o.transcriptionTempoBpm = clampTo (o.transcriptionTempoBpm, 5.0, 900.0);
    return ! in.failed();
}

Bytes viewPayload (const SavedView& v)
{
    Bytes out;
    putF64 (out, v.pixelsPerSecond);
    putF64 (out, v.scrollSeconds);
    putF64 (out, v.rowHeight);
    putF64 (out, v.topNote);
    putU8 (out, v.followPlayback ? 1 : 0);
    putF64 (out, v.windowScale);
    return out;
}

// Same policy as the options: finite values are clamped and only non-finite ones refuse the state.
bool readView (FieldReader& in, SavedView& v)
{
    in.f64 (v.pixelsPerSecond);
    in.f64 (v.scrollSeconds);
    in.f64 (v.rowHeight);
    in.f64 (v.topNote);
    in.flag (v.followPlayback);
    in.f64 (v.windowScale);
    v.pixelsPerSecond = clampTo (v.pixelsPerSecond, 1.0, 100000.0);
    v.scrollSeconds = clampTo (v.scrollSeconds, 0.0, kMaxSavedSeconds);
    v.rowHeight = clampTo (v.rowHeight, 0.0, 1000.0);
    v.topNote = clampTo (v.topNote, 0.0, 127.0);
    v.windowScale = clampTo (v.windowScale, 0.75, 2.0);
    return ! in.failed();
}

// The recording's start position: a byte of presence bits, then the values present.
enum PositionBits : std::uint8_t
{
    // These values are part of the stored format: changing or reusing a bit would alter the
    // meaning of states already saved. A new bit needs a free power of two.
    hasBpm = 1,
    hasTimeSignature = 2,
    hasBarStart = 4,
    hasPpq = 8,
    isPlaying = 16
};

// Writes every field even when the position or one of its values is absent, with zeros in the
// gaps. The block therefore always takes 34 bytes (1 + 1 + 8 + 4 + 4 + 8 + 8), and what follows it
// stays at a predictable place; the bits tell a real zero from a missing value.
void putPosition (Bytes& out, const std::optional<HostPosition>& maybePosition)
{
    putU8 (out, maybePosition ? 1 : 0);
    const HostPosition position = maybePosition.value_or (HostPosition {});
    std::uint8_t bits = 0;
    bits |= position.bpm ? hasBpm : 0;
    bits |= position.timeSignature ? hasTimeSignature : 0;
    bits |= position.ppqPositionOfLastBarStart ? hasBarStart : 0;
    bits |= position.ppqPosition ? hasPpq : 0;
    bits |= position.isPlaying ? isPlaying : 0;
    putU8 (out, bits);
    putF64 (out, position.bpm.value_or (0.0));
    putI32 (out, position.timeSignature ? position.timeSignature->first : 0);
    putI32 (out, position.timeSignature ? position.timeSignature->second : 0);
    putF64 (out, position.ppqPositionOfLastBarStart.value_or (0.0));
    putF64 (out, position.ppqPosition.value_or (0.0));
}

/** Reads what putPosition wrote; false for a position no host could report. Absent fields (an
    older writer's shorter section) leave `result` as it was. */
bool readPosition (FieldReader& in, std::optional<HostPosition>& result)
{
    bool present = false;
    in.flag (present);
    std::uint8_t bits = 0;
    double bpm = 0.0, barStart = 0.0, ppq = 0.0;
    std::int32_t numerator = 0, denominator = 0;
    in.u8 (bits);
    in.f64 (bpm);
    in.i32 (numerator);
    in.i32 (denominator);
    in.f64 (barStart);
    in.f64 (ppq);
    // Comes before the presence test, so a non-finite number is damage even in a position marked
    // absent.
    if (in.failed())
        return false;
    // The fields have been consumed by now, which leaves the reader at whatever follows the
    // position.
    if (! present)
        return true;
    HostPosition position;
    if ((bits & hasBpm) != 0)
        position.bpm = bpm;
    if ((bits & hasTimeSignature) != 0)
    {
        // Tested only when the presence bit is set, because an absent signature is written as 0/0
        // and would fail.
        if (numerator < 1 || numerator > 1024 || denominator < 1 || denominator > 1024)
            return false;
        position.timeSignature = std::make_pair (numerator, denominator);
    }
    if ((bits & hasBarStart) != 0)
        position.ppqPositionOfLastBarStart = barStart;
    if ((bits & hasPpq) != 0)
        position.ppqPosition = ppq;
    position.isPlaying = (bits & isPlaying) != 0;
    // Assigned only after all checks, so a refused position leaves the caller's value untouched.
    result = position;
    return true;
}

Bytes takePayload (const SavedTake& t)
{
    Bytes out;
    putU8 (out, static_cast<std::uint8_t> (t.kind));
    putText (out, t.fileName);
    putText (out, t.path);
    putF64 (out, t.durationSeconds);
    putU8 (out, t.transcribed ? 1 : 0);
    putPosition (out, t.recordingStart);
    // Added in format 1.1; a reader of 1.0 skips them.
    putPosition (out, t.rhythm);
    putU8 (out, t.rhythmFoundInTake ? 1 : 0);
    return out;
}

bool readTake (FieldReader& in, SavedTake& t)
{
    std::uint8_t kind = 0;
    in.u8 (kind);
    // Checked before the cast so that no unknown number becomes a SourceKind. SourceKind::file
    // acts as the highest accepted value; a kind added above it needs this bound raised.
    if (kind > static_cast<std::uint8_t> (SourceKind::file))
        return false;
    t.kind = static_cast<SourceKind> (kind);
    in.text (t.fileName);
    in.text (t.path);
    in.f64 (t.durationSeconds);
    in.flag (t.transcribed);
    // Damage in any of the fields above is collected here, since the reader's mark stays set once
    // made. The duration is refused rather than clamped.
    if (in.failed() || t.durationSeconds < 0.0 || t.durationSeconds > kMaxSavedSeconds)
        return false;
    if (! readPosition (in, t.recordingStart))
        return false;
    // A state of format 1.0 has no grid of its own: its recording's start is its grid.
    if (! in.more())
        return true;
    // Runs only when bytes remain after the first position; otherwise rhythm keeps its default.
    if (! readPosition (in, t.rhythm))
        return false;
    in.flag (t.rhythmFoundInTake);
    return ! in.failed();
}

Bytes audioHeaderPayload (const SavedAudio& a)
{
    Bytes out;
    putF64 (out, a.sampleRate);
    putU32 (out, a.numChannels);
    putU64 (out, a.numFrames);
    putU8 (out, static_cast<std::uint8_t> (a.codec));
    return out;
}

constexpr std::size_t kAudioHeaderBytes = 8 + 4 + 8 + 1;

// The encoded audio has no length field of its own: it is whatever the section holds after the
// fixed header. Later fields can therefore not be appended to this section as they can to the
// others.
bool readAudio (FieldReader& in, SavedAudio& a)
{
    std::uint8_t codec = 0;
    in.f64 (a.sampleRate);
    in.u32 (a.numChannels);
    in.u64 (a.numFrames);
    in.u8 (codec);
    // The frame limit depends on the rate: at 48000 Hz a day is 4,147,200,000 frames. Comparing as
    // double avoids overflow in an integer product. The zero defaults of the local codec byte and
    // the range tests are not clamps: a bad value refuses the section.
    if (in.failed() || codec != static_cast<std::uint8_t> (AudioCodec::flac16) || a.sampleRate < 8000.0 ||
        a.sampleRate > 768000.0 || a.numChannels < 1 || a.numChannels > 2 ||
        static_cast<double> (a.numFrames) > kMaxSavedSeconds * a.sampleRate)
        return false;
    a.codec = AudioCodec::flac16;
    // Borrowed, not copied: the pointer is valid only while the bytes given to readProjectState
    // are.
    a.data = in.here();
    a.size = in.left();
    // An audio section without audio bytes is damage, matching the writer, which leaves the
    // section out when there are none.
    return a.size > 0;
}

// The array reference makes the compiler insist on a four-character tag, the fifth element being
// the terminator, which is not written. The extra bytes go to the sink directly, so large audio is
// never gathered into a payload vector.
void emitSection (const StateByteSink& sink, const char (&tag)[5], const Bytes& payload, std::size_t extraBytes = 0,
                  const std::uint8_t* extra = nullptr)
{
    Bytes header (tag, tag + 4);
    // The size covers payload and extra together, because the reader sees them as one section.
    putU64 (header, static_cast<std::uint64_t> (payload.size() + extraBytes));
    sink (header.data(), header.size());
    if (! payload.empty())
        sink (payload.data(), payload.size());
    if (extraBytes > 0)
        sink (extra, extraBytes);
}

bool tagIs (const std::uint8_t* tag, const char (&name)[5])
{
    // The tag in the data has no terminator, so exactly four bytes are compared; the caller must
    // have checked that they are there.
    return std::memcmp (tag, name, 4) == 0;
}
} // namespace

//==============================================================================
void writeNoteList (const std::vector<NoteEvent>& notes, Bytes& payload)
{
    // Extra notes are left out and the count written is the shortened one, so the list remains
    // readable.
    const auto count = std::min (notes.size(), kMaxSavedNotes);
    putU32 (payload, static_cast<std::uint32_t> (count));
    for (std::size_t n = 0; n < count; ++n)
    {
        const auto& note = notes[n];
        putF64 (payload, note.timeBegin);
        putF64 (payload, note.timeEnd);
        putI32 (payload, note.frameBegin);
        putI32 (payload, note.frameEnd);
        // The pitch takes one byte and the reader refuses values above 127, so it is limited
        // before being narrowed.
        putU8 (payload, static_cast<std::uint8_t> (clampTo (note.midiNote, 0, 127)));
        putF64 (payload, note.amplitude);
        const auto bends = std::min (note.bendBins.size(), kMaxSavedBendsPerNote);
        putU32 (payload, static_cast<std::uint32_t> (bends));
        // A bend is one signed byte: -3 is stored as 253 and read back as -3, while 200 is limited
        // to 127.
        for (std::size_t b = 0; b < bends; ++b)
            putU8 (payload, static_cast<std::uint8_t> (static_cast<std::int8_t> (clampTo (note.bendBins[b], -127, 127))));
    }
}

bool readNoteList (const std::uint8_t* data, std::size_t size, std::vector<NoteEvent>& notes)
{
    notes.clear();
    FieldReader in (data, size);
    std::uint32_t count = 0;
    // A cheap bound before reserving memory: a note takes at least 37 bytes, so with 100 bytes
    // left a count of 3 is refused (100 / 37 = 2). Dividing avoids the overflow that multiplying
    // the count could cause.
    if (! in.unsignedField (count) || count > kMaxSavedNotes || count > in.left() / kNoteFixedBytes)
        return false;
    notes.reserve (count);
    for (std::uint32_t n = 0; n < count; ++n)
    {
        NoteEvent note;
        std::uint8_t pitch = 0;
        std::uint32_t bends = 0;
        // The first check assumed notes without bends, and bends of earlier notes may have used up
        // the bytes. Without this test the missing fields would silently keep their defaults;
        // leaving the loop makes the count check below fail.
        if (in.left() < kNoteFixedBytes)
            break;
        in.f64 (note.timeBegin);
        in.f64 (note.timeEnd);
        in.i32 (note.frameBegin);
        in.i32 (note.frameEnd);
        in.u8 (pitch);
        in.f64 (note.amplitude);
        in.u32 (bends);
        note.midiNote = pitch;
        // Each bend is one byte, so comparing the bend count with the bytes left guards the resize
        // that follows. Non-finite times and amplitudes were already marked by f64, which matters
        // because NaN would pass these comparisons.
        if (in.failed() || pitch > 127 || note.timeBegin < -kMaxSavedSeconds || note.timeBegin > kMaxSavedSeconds ||
            note.timeEnd < note.timeBegin || note.timeEnd > kMaxSavedSeconds || note.frameEnd < note.frameBegin ||
            note.amplitude < 0.0 || note.amplitude > 1.0 || bends > kMaxSavedBendsPerNote || bends > in.left())
        {
            notes.clear();
            return false;
        }
        note.bendBins.resize (bends);
        for (auto& bend : note.bendBins)
        {
            std::uint8_t byte = 0;
            in.u8 (byte);
            // Going through int8_t restores the sign: 253 becomes -3.
            bend = static_cast<std::int8_t> (byte);
        }
        notes.push_back (std::move (note));
    }
    // Reached with fewer notes only after the early break. A partial list is discarded so that
    // false always comes with an empty result.
    if (notes.size() != count)
    {
        notes.clear();
        return false;
    }
    return true;
}

// Calls the sink several times, in order, with pointers into local buffers except for the audio,
// so a sink must use or copy the bytes before it returns.
void writeProjectState (const ProjectState& state, const StateByteSink& sink)
{
    Bytes header (kStateMagic, kStateMagic + 4);
    putU16 (header, kStateMajorVersion);
    putU16 (header, kStateMinorVersion);
    sink (header.data(), header.size());

    emitSection (sink, "PARM", parametersPayload (state.parameters));
    emitSection (sink, "OPTS", optionsPayload (state.options));
    emitSection (sink, "VIEW", viewPayload (state.view));
    if (! state.take)
    {
        // The end marker is written without a take too, since the reader refuses a state that
        // lacks it.
        emitSection (sink, "END.", {});
        return;
    }
    const auto& take = *state.take;
    emitSection (sink, "TAKE", takePayload (take));
    Bytes notes;
    writeNoteList (take.finalNotes, notes);
    emitSection (sink, "NOTF", notes);
    // writeNoteList appends, so without this the raw section would begin with the final notes
    // again.
    notes.clear();
    writeNoteList (take.rawNotes, notes);
    emitSection (sink, "NOTR", notes);
    // The reader refuses an audio section with no bytes, so missing or empty audio is left out
    // entirely and the take relies on its path.
    if (take.audio && take.audio->data != nullptr && take.audio->size > 0)
        emitSection (sink, "AUDI", audioHeaderPayload (*take.audio), take.audio->size, take.audio->data);
    emitSection (sink, "END.", {});
}

std::vector<std::uint8_t> writeProjectState (const ProjectState& state)
{
    Bytes out;
    writeProjectState (state, [&out] (const std::uint8_t* data, std::size_t size) { out.insert (out.end(), data, data + size); });
    return out;
}

bool looksLikeProjectState (const std::uint8_t* data, std::size_t size) noexcept
{
    // The order matters: null and short input are ruled out before any byte is compared.
    return data != nullptr && size >= 4 && std::memcmp (data, kStateMagic, 4) == 0;
}

StateReadResult readProjectState (const std::uint8_t* data, std::size_t size)
{
    // Starts as notOurs, which is what input without the magic gets.
    StateReadResult result;
    if (! looksLikeProjectState (data, size))
        return result;
    const auto damaged = [] { return StateReadResult { StateReadStatus::damaged, {} }; };
    if (size < kHeaderSize)
        return damaged();
    // Only the major number decides whether reading goes on. The minor number is not examined, as
    // additions within a major version show up as unknown sections or trailing fields.
    const std::uint16_t major = static_cast<std::uint16_t> (data[4] | (data[5] << 8));
    if (major > kStateMajorVersion)
        return StateReadResult { StateReadStatus::newerVersion, {} };
    if (major == 0)
        return damaged();

    ProjectState state;
    // Filled separately from the state because its parts arrive in several sections; it joins the
    // state only once it is complete. Note or audio sections without a "TAKE" section are read and
    // checked, then dropped.
    SavedTake take;
    bool hasTake = false, hasFinalNotes = false, hasRawNotes = false, ended = false;
    std::size_t position = kHeaderSize;
    while (position < size && ! ended)
    {
        // position never exceeds size here, so the subtraction cannot wrap.
        if (size - position < kSectionHeaderSize)
            return damaged();
        const std::uint8_t* tag = data + position;
        std::uint64_t payloadSize = 0;
        for (int i = 0; i < 8; ++i)
            payloadSize |= static_cast<std::uint64_t> (data[position + 4 + static_cast<std::size_t> (i)]) << (8 * i);
        position += kSectionHeaderSize;
        // Done in 64 bits before narrowing to size_t, so an oversized value is refused rather than
        // truncated where size_t is 32 bits. Once it passes, the whole payload lies inside the
        // input.
        if (payloadSize > size - position)
            return damaged();
        const auto length = static_cast<std::size_t> (payloadSize);
        FieldReader in (data + position, length);
        bool ok = true;
        // Sections may come in any order before "END.". If a tag occurs twice, the later one is
        // read over the earlier values.
        if (tagIs (tag, "PARM"))
            ok = readParameters (in, state.parameters);
        else if (tagIs (tag, "OPTS"))
            ok = readOptions (in, state.options);
        else if (tagIs (tag, "VIEW"))
            ok = readView (in, state.view);
        else if (tagIs (tag, "TAKE"))
            ok = hasTake = readTake (in, take);
        else if (tagIs (tag, "NOTF"))
            ok = hasFinalNotes = readNoteList (data + position, length, take.finalNotes);
        else if (tagIs (tag, "NOTR"))
            ok = hasRawNotes = readNoteList (data + position, length, take.rawNotes);
        else if (tagIs (tag, "END."))
            ended = true;
        else if (tagIs (tag, "AUDI"))
        {
            SavedAudio audio;
            ok = readAudio (in, audio);
            if (ok)
                take.audio = audio;
        }
        // Any other tag belongs to a newer writer of the same major version: skipped.
        if (! ok)
            return damaged();
        // Advances by the declared length, not by how far the reader got, which is what skips
        // unknown trailing fields and unknown sections.
        position += length;
    }

    // A state cut short at a section boundary still lacks its end.
    if (! ended)
        return damaged();

    // A take is whole only with both note lists; a transcribed one also needs its audio or its path.
    if (hasTake)
    {
        // The audio-or-path condition applies to every take, whatever its transcribed flag says.
        if (! hasFinalNotes || ! hasRawNotes || (! take.audio && take.path.empty()))
            return damaged();
        state.take = std::move (take);
    }
    return StateReadResult { StateReadStatus::ok, std::move (state) };
}
} // namespace tonescribe
