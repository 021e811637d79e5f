#pragma once

// The arithmetic of the visualization, free of components so it is tested on its own.
// Time maps to x at kPixelsPerSecond; pitch maps to y through the keyboard's key positions.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tonescribe
{
/** The time axis of every view of the window. */
inline constexpr double kPixelsPerSecond = 100.0;
/** Width of a black key as a share of a white key's, on the keyboard and in the piano roll. */
inline constexpr float kBlackNoteWidthProportion = 0.58f;
} // namespace tonescribe

namespace tonescribe::view
{
/** A piano-roll row: y of its top edge and its height, in piano-roll pixels. */
struct Row
{
    float top = 0.0f, height = 0.0f;
};

/** True for the pitch classes of the white keys. */
bool isWhiteNote (int midiNote) noexcept;

/**
    The row of `midiNote` (21..108) in a roll of height `rollHeight` whose keyboard, of the same
    height, gives key start positions measured from the bottom (`keyStart`) and white keys
    `keyWidth` long. Black keys take their own key; white keys the part their neighbours leave.
*/
Row noteRow (int midiNote, float rollHeight, const std::function<float (int)>& keyStart, float keyWidth);

/** x of the playhead in a view `width` pixels wide: position / duration of min(width, 100 x duration), kept inside 0..width. */
double playheadX (double positionSeconds, double durationSeconds, double width) noexcept;

/** The scroll position that keeps `playheadX` in the middle of a viewport, never before the start. */
int centredViewX (double playheadX, int viewportWidth) noexcept;

/** Width in pixels of a source of `samples` at 22050 Hz. */
int sourceWidthPixels (std::uint64_t samples) noexcept;

/** The tempo that a text of the tempo field stands for: its leading number, limited to 5..900 bpm. */
double tempoFromText (const std::string& text);

/** The text the tempo field shows for `bpm`: at most 6 significant digits, at most 6 characters ("120", "98.25"). */
std::string tempoFieldText (double bpm);

/** True when `path` ends with one of the five loadable extensions, in lower case. */
bool hasLoadableExtension (const std::string& path);

/** One vertical line of the beat grid. */
struct GridLine
{
    float x = 0.0f;
    /** The line starts a bar. */
    bool barLine = false;
};

/**
    The beat lines, one per beat of the time signature's denominator, counted from the bar
    start before the recording (`barStartPpq` and `startPpq` in quarter notes), over a roll
    `width` pixels wide. Empty for a tempo, numerator or denominator that is not above 0.
*/
std::vector<GridLine> beatGrid (double bpm, int numerator, int denominator, double barStartPpq, double startPpq, float width);
} // namespace tonescribe::view
