/*
 * Pure functions behind the window's drawing and text fields: pitch to row, time to x, tempo to
 * and from text, file extension check and beat grid. They share no mutable state, so they can be
 * called in any order. Horizontal positions all derive from kPixelsPerSecond, which keeps
 * playhead, source width and grid lines on one scale.
 */
#include "ViewMath.h"

#include "notes/FrameTime.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tonescribe::view
{
bool isWhiteNote (int midiNote) noexcept
{
    // Bits 0, 2, 4, 5, 7, 9 and 11 of 2741 are set. The second % 12 handles negative notes: -1
    // becomes 11, which is white.
    return ((2741 >> (((midiNote % 12) + 12) % 12)) & 1) != 0;
}

Row noteRow (int note, float h, const std::function<float (int)>& keyStart, float keyWidth)
{
    const auto extent = [keyWidth] (int n) { return isWhiteNote (n) ? keyWidth : keyWidth * kBlackNoteWidthProportion; };
    const auto top = [&] (int n) { return h - keyStart (n) - extent (n); };

    // The ends are handled apart so that keyStart is never asked for a key below 21 or above 108.
    if (note <= 21)
        return { h - keyStart (22), keyStart (22) - keyStart (21) };
    if (note >= 108)
        return { top (108), top (107) - top (108) };
    if (! isWhiteNote (note))
        return { top (note), extent (note) };
    // A white row runs from the start of the key above down to the top of the key below, so it
    // shrinks only where a black key adjoins.
    const auto rowTop = h - keyStart (note + 1);
    return { rowTop, top (note - 1) - rowTop };
}

double playheadX (double positionSeconds, double durationSeconds, double width) noexcept
{
    if (durationSeconds <= 0.0)
        return 0.0;
    // At 5 s of 10 s, a width of 600 gives 300, while a width of 2000 gives 500 because the source
    // fills only 1000 pixels.
    const auto x = positionSeconds / durationSeconds * std::min (width, kPixelsPerSecond * durationSeconds);
    return std::clamp (x, 0.0, std::max (0.0, width));
}

int centredViewX (double x, int viewportWidth) noexcept
{
    return static_cast<int> (std::lround (std::max (0.0, x - static_cast<double> (viewportWidth / 2))));
}

int sourceWidthPixels (std::uint64_t samples) noexcept
{
    return static_cast<int> (std::lround (static_cast<double> (samples) * kPixelsPerSecond / kModelSampleRate));
}

double tempoFromText (const std::string& text)
{
    const auto value = std::strtod (text.c_str(), nullptr);
    // Text without a number parses as 0 and becomes 5. An overflowing number is infinite and also
    // becomes 5, not 900.
    return std::clamp (std::isfinite (value) ? value : 0.0, 5.0, 900.0);
}

std::string tempoFieldText (double bpm)
{
    std::array<char, 32> buffer {};
    // The cut to six characters truncates: 123.4567 prints as 123.457 and is returned as 123.45.
    std::snprintf (buffer.data(), buffer.size(), "%.6g", bpm);
    return std::string (buffer.data()).substr (0, 6);
}

bool hasLoadableExtension (const std::string& path)
{
    static constexpr std::array<const char*, 5> extensions { ".wav", ".aiff", ".flac", ".mp3", ".ogg" };
    return std::any_of (extensions.begin(), extensions.end(),
                        [&path] (const std::string& extension) {
                            // The size test must come first, since the unsigned subtraction would
                            // wrap for a shorter path.
                            return path.size() >= extension.size() &&
                                   path.compare (path.size() - extension.size(), extension.size(), extension) == 0;
                        });
}

std::vector<GridLine> beatGrid (double bpm, int numerator, int denominator, double barStartPpq, double startPpq, float width)
{
    std::vector<GridLine> lines;
    if (! (bpm > 0.0) || numerator <= 0 || denominator <= 0)
        return lines;

    const double secondsPerQuarter = 60.0 / bpm;
    const double offset = barStartPpq - startPpq;
    const double step = 4.0 / denominator;
    const double barLength = step * numerator;
    // At 120 bpm in 4/4 with an offset of -1, beats lie 50 pixels apart: beat 0 at -50 is skipped,
    // beat 1 lands on 0 and the next bar line is beat 4 at 150.
    for (int beat = 0;; ++beat)
    {
        const double s = beat * step;
        const double x = (offset + s) * secondsPerQuarter * kPixelsPerSecond;
        if (x >= width)
            break;
        if (x >= 0.0)
        {
            // Rounding can leave the remainder just under a full bar instead of at 0, so both ends
            // count as a bar start.
            const double intoBar = std::fmod (s, barLength);
            lines.push_back ({ static_cast<float> (x), intoBar < 1e-6 || barLength - intoBar < 1e-6 });
        }
    }
    return lines;
}
} // namespace tonescribe::view
