#include "GlideJoiner.h"

#include "notes/FrameTime.h"
#include "notes/NoteEventBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>

namespace tonescribe
{
namespace
{
constexpr std::int32_t kBinsPerSemitone = 3;
constexpr std::int32_t kLargestBendBins = 25;
/** A glide moves the pitch at least this far from the key (two thirds of a semitone) ... */
constexpr std::int32_t kMinGlideBins = 2;
/** ... in at least kMinGlideFrames of the last kGlideReachFrames frames before the junction (about 46 ms):
    one frame alone is the next note's attack showing in the contour. */
constexpr std::int32_t kGlideReachFrames = 4;
constexpr std::int32_t kMinGlideFrames = 2;
/** How far back (about 140 ms) a note that returns to its own key may have left it. */
constexpr std::int32_t kReturnReachFrames = 12;
/** Frames that a note and its glide may sound together while the pitch hands over from key to key. */
constexpr std::int32_t kHandoverFrames = 4;
/** Frames before (about 70 ms) and after (about 35 ms) the junction in which a glide whose key shows an onset
    must move smoothly. */
constexpr std::int32_t kSmoothBeforeFrames = 6;
constexpr std::int32_t kSmoothAfterFrames = 3;

/** Pitch in contour bins (key and bend) of frame f of a note with bends; f inside the note. */
std::int32_t pitchAt (const NoteEvent& note, std::int32_t f)
{
    return note.midiNote * kBinsPerSemitone + note.bendBins[static_cast<std::size_t> (f - note.frameBegin)];
}

bool hasOnset (const NoteEvent& note, const Posteriorgram& onsets, float onsetThreshold)
{
    const auto column = static_cast<std::size_t> (note.midiNote - 21);
    const auto last = static_cast<std::int32_t> (onsets.size()) - 1;
    for (std::int32_t f = std::max (0, note.frameBegin - 1); f <= std::min (last, note.frameBegin + 1); ++f)
    {
        const auto& row = onsets[static_cast<std::size_t> (f)];
        if (column < row.size() && row[column] >= onsetThreshold)
            return true;
    }
    return false;
}

bool staysInRange (const NoteEvent& glide, std::int32_t key)
{
    for (std::int32_t f = glide.frameBegin; f < glide.frameEnd; ++f)
        if (std::abs (pitchAt (glide, f) - key * kBinsPerSemitone) > kMaxJoinedBendBins)
            return false;
    return true;
}

/** Whether the pitch glides from A into B rather than stepping or restarting: A's pitch has left
    its key by at least kMinGlideBins in kMinGlideFrames of its last kGlideReachFrames frames before
    B; or, for B on another key, B's pitch lies between the two keys (a bin or more from each) in
    kMinGlideFrames of its first kGlideReachFrames frames, so B began halfway through the glide; or, for B on A's own key, A's
   pitch had left the key within its last kReturnReachFrames frames and comes back to it. A note that merely restarts, or a step
   to the next note, does not glide. */
bool glidesIntoJunction (const NoteEvent& a, const NoteEvent& b, std::int32_t lastOfA)
{
    const auto key = a.midiNote * kBinsPerSemitone;
    const auto departures = [&a, key, lastOfA] (std::int32_t reach)
    {
        std::int32_t departed = 0;
        for (auto f = std::max (a.frameBegin, lastOfA - reach + 1); f <= lastOfA; ++f)
            if (std::abs (pitchAt (a, f) - key) >= kMinGlideBins)
                ++departed;
        return departed;
    };
    if (departures (kGlideReachFrames) >= kMinGlideFrames)
        return true;
    if (b.midiNote == a.midiNote)
        return departures (kReturnReachFrames) >= kMinGlideFrames;

    const auto low = std::min (key, b.midiNote * kBinsPerSemitone) + 1;
    const auto high = std::max (key, b.midiNote * kBinsPerSemitone) - 1;
    const auto between = [low, high] (std::int32_t pitch) { return pitch >= low && pitch <= high; };
    std::int32_t halfway = 0;
    for (auto f = b.frameBegin; f < std::min (b.frameEnd, b.frameBegin + kGlideReachFrames); ++f)
        halfway += between (pitchAt (b, f)) ? 1 : 0;
    return halfway >= kMinGlideFrames;
}

/** Whether A, where it still sounds beside B past a short hand-over, follows B's pitch: a bend
    that A's own contour tracked. A note that keeps its key beside B is another voice. */
bool agreesWhileOverlapping (const NoteEvent& a, const NoteEvent& b)
{
    const auto overlapEnd = std::min (a.frameEnd, b.frameEnd);
    if (overlapEnd - b.frameBegin <= kHandoverFrames)
        return true;
    std::int32_t agreeing = 0;
    for (auto f = b.frameBegin; f < overlapEnd; ++f)
        if (std::abs (pitchAt (a, f) - pitchAt (b, f)) <= 1)
            ++agreeing;
    return 2 * agreeing >= overlapEnd - b.frameBegin;
}

/** Whether the pitch slides through the junction, never leaping more than kMaxGlideStepBins from one frame to
    the next in A's last kSmoothBeforeFrames frames before B and B's first kSmoothAfterFrames frames. A bend or
    slide passes through the pitches between the keys; a new attack leaps to its pitch at once, and A's
    contour, reading the new note beside its fading one, leaps with it. */
bool movesSmoothly (const NoteEvent& a, const NoteEvent& b, std::int32_t lastOfA)
{
    const auto first = std::max (a.frameBegin, lastOfA - kSmoothBeforeFrames + 1);
    auto previous = pitchAt (a, first);
    const auto step = [&previous] (std::int32_t pitch)
    {
        const bool smooth = std::abs (pitch - previous) <= kMaxGlideStepBins;
        previous = pitch;
        return smooth;
    };
    for (auto f = first + 1; f <= lastOfA; ++f)
        if (! step (pitchAt (a, f)))
            return false;
    for (auto f = b.frameBegin; f < std::min (b.frameEnd, b.frameBegin + kSmoothAfterFrames); ++f)
        if (! step (pitchAt (b, f)))
            return false;
    return true;
}

/** How far B's first pitch lies from A's pitch just before B, or -1 when B cannot continue A. B has
    `anOnset` when its key shows an onset that could start a note: then only a smooth slide into it
    (movesSmoothly()) continues A. */
std::int32_t continuityDistance (const NoteEvent& a, const NoteEvent& b, bool anOnset)
{
    if (a.frameBegin >= b.frameBegin || b.frameBegin > a.frameEnd + kMaxGlideGapFrames)
        return -1;
    const auto gap = std::max (0, b.frameBegin - a.frameEnd);
    const auto lastOfA = std::max (a.frameBegin, std::min (a.frameEnd, b.frameBegin) - 1);
    const auto distance = std::abs (pitchAt (a, lastOfA) - pitchAt (b, b.frameBegin));
    if (distance > kMaxGlideStepBins + gap || ! glidesIntoJunction (a, b, lastOfA) || ! agreesWhileOverlapping (a, b) ||
        ! staysInRange (b, a.midiNote) || (anOnset && ! movesSmoothly (a, b, lastOfA)))
        return -1;
    return distance;
}

std::int32_t clampBend (std::int32_t bins)
{
    return std::clamp (bins, -kLargestBendBins, kLargestBendBins);
}

void join (NoteEvent& a, const NoteEvent& b)
{
    const auto lengthA = static_cast<double> (a.frameEnd - a.frameBegin);
    const auto lengthB = static_cast<double> (b.frameEnd - b.frameBegin);
    const auto key = a.midiNote * kBinsPerSemitone;
    const auto end = std::max (a.frameEnd, b.frameEnd);
    const auto lastOfA = std::max (a.frameBegin, std::min (a.frameEnd, b.frameBegin) - 1);
    const auto from = pitchAt (a, lastOfA) - key;
    const auto to = pitchAt (b, b.frameBegin) - key;

    auto bends = a.bendBins;
    bends.resize (static_cast<std::size_t> (end - a.frameBegin), 0);
    // Frames of silence between the two: a straight line from A's last pitch to B's first.
    for (std::int32_t f = a.frameEnd; f < b.frameBegin; ++f)
    {
        const auto share = static_cast<double> (f - lastOfA) / static_cast<double> (b.frameBegin - lastOfA);
        bends[static_cast<std::size_t> (f - a.frameBegin)] =
            clampBend (static_cast<std::int32_t> (from + std::lround (share * static_cast<double> (to - from))));
    }
    for (std::int32_t f = b.frameBegin; f < b.frameEnd; ++f)
        bends[static_cast<std::size_t> (f - a.frameBegin)] = clampBend (pitchAt (b, f) - key);

    a.amplitude = (a.amplitude * lengthA + b.amplitude * lengthB) / (lengthA + lengthB);
    a.frameEnd = end;
    a.timeEnd = frameToSeconds (end);
    a.bendBins = std::move (bends);
}
} // namespace

std::vector<NoteEvent> joinGlides (std::vector<NoteEvent> events, const Posteriorgram& onsets, float onsetThreshold)
{
    events = sortByFrames (std::move (events));
    std::vector<bool> joined (events.size(), false);
    for (std::size_t i = 0; i < events.size(); ++i)
    {
        const auto& glide = events[i];
        if (glide.bendBins.empty() || glide.frameEnd <= glide.frameBegin)
            continue;
        // The onset map fires where a slide arrives at a key as well as at a new attack, often as strongly:
        // its level does not tell them apart, the contour does (movesSmoothly()). Only a note whose key shows
        // no onset at all needs no smooth slide.
        const bool anOnset = hasOnset (glide, onsets, onsetThreshold);
        std::size_t best = i;
        auto bestDistance = std::numeric_limits<std::int32_t>::max();
        for (std::size_t j = 0; j < i; ++j)
        {
            const auto& note = events[j];
            if (joined[j] || note.bendBins.empty())
                continue;
            const auto distance = continuityDistance (note, glide, anOnset);
            // Later candidates win ties: j ascends in start order.
            if (distance >= 0 && distance <= bestDistance)
            {
                best = j;
                bestDistance = distance;
            }
        }
        if (best == i)
            continue;
        join (events[best], glide);
        joined[i] = true;
    }

    std::vector<NoteEvent> kept;
    kept.reserve (events.size());
    for (std::size_t i = 0; i < events.size(); ++i)
        if (! joined[i])
            kept.push_back (std::move (events[i]));
    return sortByFrames (std::move (kept));
}
} // namespace tonescribe
