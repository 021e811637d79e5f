/*
 * Stateless arithmetic for the view: time to x, pitch to y, zoom and scroll limits, window scale,
 * tempo text and beat lines. Zoom changes run through limitPixelsPerSecond, which gets its lower
 * bound from minPixelsPerSecond, and the result then feeds limitScroll. That order matters,
 * because the furthest allowed scroll depends on the zoom already being limited. Most functions
 * answer unusable input such as a zero duration with a fallback value instead of failing.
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
    // 2741 has bits 0, 2, 4, 5, 7, 9 and 11 set, one per white pitch class with C as 0. The double
    // modulo keeps the shift in 0..11 for negative notes: -1 gives 11, a white B.
    return ((2741 >> (((midiNote % 12) + 12) % 12)) & 1) != 0;
}

Row noteRow (int note, float h, const std::function<float (int)>& keyStart, float keyWidth)
{
    const auto extent = [keyWidth] (int n) { return isWhiteNote (n) ? keyWidth : keyWidth * kBlackNoteWidthProportion; };
    // Key starts are measured upwards from the bottom while y grows downwards, hence the
    // subtraction from h.
    const auto top = [&] (int n) { return h - keyStart (n) - extent (n); };

    // The end notes have a neighbour on one side only, so they are handled apart and keyStart is
    // never asked for 20 or 109. Notes outside the range get the row of the nearest end.
    if (note <= 21)
        return { h - keyStart (22), keyStart (22) - keyStart (21) };
    if (note >= 108)
        return { top (108), top (107) - top (108) };
    if (! isWhiteNote (note))
        return { top (note), extent (note) };
    // A white row runs from the lower edge of the key above to the upper edge of the key below, so
    // it shrinks beside black keys and rows meet without overlap.
    const auto rowTop = h - keyStart (note + 1);
    return { rowTop, top (note - 1) - rowTop };
}

double xOfTime (double seconds, double pixelsPerSecond) noexcept
{
    return seconds * pixelsPerSecond;
}

double timeOfX (double x, double pixelsPerSecond) noexcept
{
    return pixelsPerSecond > 0.0 ? x / pixelsPerSecond : 0.0;
}

int noteAtY (float y, float h, const std::function<float (int)>& keyStart, float keyWidth)
{
    for (int note = 21; note <= 108; ++note)
    {
        const auto row = noteRow (note, h, keyStart, keyWidth);
        // The lower edge is excluded, so a y on a shared border belongs to one row only.
        if (y >= row.top && y < row.top + row.height)
            return note;
    }
    return -1;
}

double playheadX (double positionSeconds, double durationSeconds, double width, double pixelsPerSecond) noexcept
{
    if (durationSeconds <= 0.0)
        return 0.0;
    // A 10 s take at 100 pixels per second in an 800 pixel view spans min (800, 1000) = 800, so 5
    // s lands at 400.
    const auto x = positionSeconds / durationSeconds * std::min (width, pixelsPerSecond * durationSeconds);
    return std::clamp (x, 0.0, std::max (0.0, width));
}

int centredViewX (double x, int viewportWidth) noexcept
{
    return static_cast<int> (std::lround (std::max (0.0, x - static_cast<double> (viewportWidth / 2))));
}

int sourceWidthPixels (std::uint64_t samples, double pixelsPerSecond) noexcept
{
    return static_cast<int> (std::lround (static_cast<double> (samples) * pixelsPerSecond / kModelSampleRate));
}

double minPixelsPerSecond (double durationSeconds, double viewWidth) noexcept
{
    // The negated comparisons also catch NaN, which a plain <= 0 test would let through.
    if (! (durationSeconds > 0.0) || ! (viewWidth > 0.0))
        return kPixelsPerSecond;
    // A 10 s take in 800 pixels gives 80. The cap keeps this lower bound from exceeding the upper
    // one, which std::clamp requires in limitPixelsPerSecond.
    return std::min (kMaxPixelsPerSecond, viewWidth / durationSeconds);
}

double limitPixelsPerSecond (double pixelsPerSecond, double durationSeconds, double viewWidth) noexcept
{
    const auto lowest = minPixelsPerSecond (durationSeconds, viewWidth);
    if (! std::isfinite (pixelsPerSecond))
        return std::clamp (kPixelsPerSecond, lowest, kMaxPixelsPerSecond);
    return std::clamp (pixelsPerSecond, lowest, kMaxPixelsPerSecond);
}

double pixelsPerSecondForSpan (double seconds, double durationSeconds, double viewWidth) noexcept
{
    return limitPixelsPerSecond (seconds > 0.0 ? viewWidth / seconds : kMaxPixelsPerSecond, durationSeconds, viewWidth);
}

double limitScroll (double scrollSeconds, double pixelsPerSecond, double durationSeconds, double viewWidth) noexcept
{
    // Becomes 0 when the take is shorter than the view, which pins the scroll to the start.
    const auto last = std::max (0.0, durationSeconds - timeOfX (viewWidth, pixelsPerSecond));
    return std::isfinite (scrollSeconds) ? std::clamp (scrollSeconds, 0.0, last) : 0.0;
}

TimeWindow zoomAt (TimeWindow window, double factor, double anchorX, double durationSeconds, double viewWidth) noexcept
{
    // With zoom 100, scroll 2 s and anchor 300, the anchored time is 5 s. Factor 2 gives zoom 200,
    // where 300 pixels are 1.5 s, so the scroll becomes 3.5 s unless a limit moves it.
    const auto anchorTime = window.scrollSeconds + timeOfX (anchorX, window.pixelsPerSecond);
    TimeWindow zoomed;
    zoomed.pixelsPerSecond = limitPixelsPerSecond (window.pixelsPerSecond * factor, durationSeconds, viewWidth);
    zoomed.scrollSeconds =
        limitScroll (anchorTime - timeOfX (anchorX, zoomed.pixelsPerSecond), zoomed.pixelsPerSecond, durationSeconds, viewWidth);
    return zoomed;
}

// The exponential makes equal and opposite movements cancel out.
double wheelZoomFactor (double deltaY) noexcept
{
    // About a quarter closer per notch; a trackpad's small deltas zoom smoothly.
    return std::pow (2.0, std::clamp (deltaY, -2.0, 2.0) * 1.6);
}

Span overviewBox (TimeWindow window, double viewWidth, double durationSeconds, double width, double minLength) noexcept
{
    if (! (durationSeconds > 0.0) || ! (width > 0.0))
        return { 0.0, width };
    const auto scale = width / durationSeconds;
    auto length = std::min (width, timeOfX (viewWidth, window.pixelsPerSecond) * scale);
    // The minimum length is applied before the start is clamped, so a widened box still ends
    // inside the strip. The outer min keeps width - length from going negative.
    length = std::min (width, std::max (length, minLength));
    const auto start = std::clamp (window.scrollSeconds * scale, 0.0, width - length);
    return { start, length };
}

double scrollForOverviewX (double x, TimeWindow window, double viewWidth, double durationSeconds, double width) noexcept
{
    if (! (durationSeconds > 0.0) || ! (width > 0.0))
        return 0.0;
    const auto visible = timeOfX (viewWidth, window.pixelsPerSecond);
    // Half the visible time is subtracted because x marks the middle of the box, not its left
    // edge.
    return limitScroll (x / width * durationSeconds - visible / 2.0, window.pixelsPerSecond, durationSeconds, viewWidth);
}

float zoomKeyWidth (float keyWidth, double factor) noexcept
{
    return std::clamp (static_cast<float> (keyWidth * factor), kMinKeyWidth, kMaxKeyWidth);
}

double rowHeightOfKeyWidth (float keyWidth) noexcept
{
    return keyWidth * 7.0 / 12.0;
}

float keyWidthOfRowHeight (double rowHeight) noexcept
{
    if (! (rowHeight > 0.0))
        return kDefaultKeyWidth;
    return std::clamp (static_cast<float> (rowHeight * 12.0 / 7.0), kMinKeyWidth, kMaxKeyWidth);
}

double limitWindowScale (double scale) noexcept
{
    return std::isfinite (scale) ? std::clamp (scale, kMinWindowScale, kMaxWindowScale) : 1.0;
}

double fittingWindowScale (double wanted, int screenWidth, int screenHeight, int marginHeight) noexcept
{
    auto scale = limitWindowScale (wanted);
    if (screenWidth > 0 && screenHeight > 0)
    {
        const auto fitsWidth = static_cast<double> (screenWidth - 40) / kWindowWidth;
        const auto fitsHeight = static_cast<double> (screenHeight - marginHeight) / kWindowHeight;
        // On a 1366 x 768 screen with margin 120 the limits are 1.326 and 1.0125, so a wanted 1.5
        // becomes 1.0125.
        scale = std::min ({ scale, fitsWidth, fitsHeight });
    }
    // The minimum is applied last, so it wins even when the screen is too small for it.
    return std::max (kMinWindowScale, scale);
}

std::optional<double> tempoFromText (const std::string& text)
{
    // One plain decimal number and nothing else: "1.2.3" and "." are not tempos.
    const auto dots = std::count (text.begin(), text.end(), '.');
    // Needed beside the next test, since all_of is true for an empty text and "." passes it too.
    const bool digits = std::any_of (text.begin(), text.end(), [] (char c) { return c >= '0' && c <= '9'; });
    const bool plain = std::all_of (text.begin(), text.end(), [] (char c) { return c == '.' || (c >= '0' && c <= '9'); });
    if (! digits || ! plain || dots > 1)
        return std::nullopt;
    const auto value = std::strtod (text.c_str(), nullptr);
    // A digit string too long for a double reads as infinity and becomes 900, while "0" becomes 5.
    return std::clamp (std::isfinite (value) ? value : 900.0, 5.0, 900.0);
}

std::string tempoFieldText (double bpm)
{
    std::array<char, 32> buffer {};
    std::snprintf (buffer.data(), buffer.size(), "%.6g", bpm);
    // The point counts as a character, so 123.456 is cut to "123.45", not rounded.
    return std::string (buffer.data()).substr (0, 6);
}

bool hasLoadableExtension (const std::string& path)
{
    static constexpr std::array<const char*, 5> extensions { ".wav", ".aiff", ".flac", ".mp3", ".ogg" };
    return std::any_of (extensions.begin(), extensions.end(),
                        [&path] (const std::string& extension) {
                            // The size test must come first, or the subtraction would wrap around
                            // for a short path.
                            return path.size() >= extension.size() &&
                                   path.compare (path.size() - extension.size(), extension.size(), extension) == 0;
                        });
}

std::vector<GridLine> beatGrid (double bpm, int numerator, int denominator, double barStartPpq, double startPpq, float toX,
                                double pixelsPerSecond, float fromX, double minSpacing)
{
    std::vector<GridLine> lines;
    if (! (bpm > 0.0) || numerator <= 0 || denominator <= 0 || ! (pixelsPerSecond > 0.0))
        return lines;

    const double secondsPerQuarter = 60.0 / bpm;
    const double offset = barStartPpq - startPpq;
    const double beatStep = 4.0 / denominator;
    const double barLength = beatStep * numerator;
    const double pixelsPerQuarter = secondsPerQuarter * pixelsPerSecond;
    // In 4/4 at 120 bpm and 6 pixels per second, beats are 3 pixels apart and bars 12, so with a
    // spacing of 4 only bar lines remain.
    const bool barsOnly = beatStep * pixelsPerQuarter < minSpacing;
    if (barsOnly && barLength * pixelsPerQuarter < minSpacing)
        return lines;
    const double step = barsOnly ? barLength : beatStep;

    // Start at the first line at or after fromX, counting steps from the bar start.
    const double firstX = offset * pixelsPerQuarter;
    // floor may pick the step just before fromX, which the test in the loop drops. The max keeps
    // the count from going before the bar start.
    auto index = static_cast<std::int64_t> (std::max (0.0, std::floor ((fromX - firstX) / (step * pixelsPerQuarter))));
    for (;; ++index)
    {
        // Multiplying the index instead of adding steps keeps rounding errors from piling up.
        const double s = static_cast<double> (index) * step;
        const double x = (offset + s) * pixelsPerQuarter;
        if (x >= toX)
            break;
        if (x >= 0.0 && x >= fromX)
        {
            const double intoBar = std::fmod (s, barLength);
            // Rounding can leave s just below a multiple of the bar, where fmod returns almost
            // barLength, so both ends are tested.
            lines.push_back ({ static_cast<float> (x), intoBar < 1e-6 || barLength - intoBar < 1e-6 });
        }
    }
    return lines;
}
} // namespace tonescribe::view
