#pragma once

// The arithmetic of the visualization, free of components so it is tested on its own.
// Time maps to x at the view's zoom (pixels per second, x measured from the start of the take);
// pitch maps to y through the keyboard's key positions. These functions are the one place where
// positions and times or pitches are converted.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tonescribe
{
/** The time axis of a fresh window: 100 pixels per second. */
inline constexpr double kPixelsPerSecond = 100.0;
/** The closest horizontal zoom. */
inline constexpr double kMaxPixelsPerSecond = 2000.0;
/** The white-key size of the keyboard (and so the row heights): default and limits, in pixels. */
inline constexpr float kDefaultKeyWidth = 16.0f, kMinKeyWidth = 8.0f, kMaxKeyWidth = 48.0f;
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

/** x of a time at `pixelsPerSecond`, from the start of the take. */
double xOfTime (double seconds, double pixelsPerSecond) noexcept;

/** The time at x, the inverse of xOfTime. */
double timeOfX (double x, double pixelsPerSecond) noexcept;

/** The note whose row holds `y` (arguments as for noteRow), or -1 above and below the rows. */
int noteAtY (float y, float rollHeight, const std::function<float (int)>& keyStart, float keyWidth);

/**
    x of the playhead in a view `width` pixels wide: position / duration of min(width,
    pixelsPerSecond x duration), kept inside 0..width.
*/
double playheadX (double positionSeconds, double durationSeconds, double width,
                  double pixelsPerSecond = kPixelsPerSecond) noexcept;

/** The scroll position that keeps `playheadX` in the middle of a viewport, never before the start. */
int centredViewX (double playheadX, int viewportWidth) noexcept;

/** Width in pixels of a source of `samples` at 22050 Hz. */
int sourceWidthPixels (std::uint64_t samples, double pixelsPerSecond = kPixelsPerSecond) noexcept;

/** The widest zoom: the whole take in `viewWidth` pixels (never closer than kMaxPixelsPerSecond). */
double minPixelsPerSecond (double durationSeconds, double viewWidth) noexcept;

/** `pixelsPerSecond` kept between minPixelsPerSecond and kMaxPixelsPerSecond. */
double limitPixelsPerSecond (double pixelsPerSecond, double durationSeconds, double viewWidth) noexcept;

/** The zoom that shows `seconds` across `viewWidth` pixels, within the limits. */
double pixelsPerSecondForSpan (double seconds, double durationSeconds, double viewWidth) noexcept;

/** The horizontal view: zoom and the time at the left edge. */
struct TimeWindow
{
    double pixelsPerSecond = kPixelsPerSecond;
    double scrollSeconds = 0.0;
};

/** A left edge kept so that the view stays inside the take (0 when the take fits the view). */
double limitScroll (double scrollSeconds, double pixelsPerSecond, double durationSeconds, double viewWidth) noexcept;

/**
    Zooms by `factor` (above 1 closer) keeping the time under `anchorX` (pixels from the view's
    left edge) where it is, within the zoom limits and the take.
*/
TimeWindow zoomAt (TimeWindow window, double factor, double anchorX, double durationSeconds, double viewWidth) noexcept;

/** The zoom factor of a mouse-wheel movement (the framework's deltaY; a notch is about 0.2). */
double wheelZoomFactor (double deltaY) noexcept;

/** A span in pixels. */
struct Span
{
    double start = 0.0, length = 0.0;
};

/**
    The box of the visible range in an overview `width` pixels wide that shows the whole take:
    at least `minLength` pixels long and inside the strip.
*/
Span overviewBox (TimeWindow window, double viewWidth, double durationSeconds, double width, double minLength = 6.0) noexcept;

/** The left edge of the view when the overview box is centred on `x` of the strip, kept inside the take. */
double scrollForOverviewX (double x, TimeWindow window, double viewWidth, double durationSeconds, double width) noexcept;

/** A white-key size zoomed by `factor`, within kMinKeyWidth..kMaxKeyWidth. */
float zoomKeyWidth (float keyWidth, double factor) noexcept;

/** Mean height of a pitch row (seven white keys span twelve rows) and its inverse. */
double rowHeightOfKeyWidth (float keyWidth) noexcept;
float keyWidthOfRowHeight (double rowHeight) noexcept;

/**
    The tempo that a text of the tempo field stands for, limited to 5..900 bpm; none for a text
    that is not one plain number ("", ".", "1.2.3").
*/
std::optional<double> tempoFromText (const std::string& text);

/** The text the tempo field shows for `bpm`: at most 6 significant digits, at most 6 characters ("120", "98.25"). */
std::string tempoFieldText (double bpm);

/** True when `path` ends with one of the five loadable extensions, in lower case. */
bool hasLoadableExtension (const std::string& path);

/** The window's design size at 100 % and its scale limits. */
inline constexpr int kWindowWidth = 1000, kWindowHeight = 640;
inline constexpr double kMinWindowScale = 0.75, kMaxWindowScale = 2.0;

/** `scale` kept inside the limits (a value that is not a number gives 1). */
double limitWindowScale (double scale) noexcept;

/**
    The largest scale, at most `wanted`, at which the window with `marginHeight` pixels of host
    decoration fits a screen area of `screenWidth` x `screenHeight`; never below the minimum.
*/
double fittingWindowScale (double wanted, int screenWidth, int screenHeight, int marginHeight = 120) noexcept;

/** One vertical line of the beat grid. */
struct GridLine
{
    float x = 0.0f;
    /** The line starts a bar. */
    bool barLine = false;
};

/**
    The beat lines, one per beat of the time signature's denominator, counted from the bar
    start before the recording (`barStartPpq` and `startPpq` in quarter notes), over the x range
    `fromX`..`toX` at `pixelsPerSecond`. Beats closer than `minSpacing` pixels leave only the bar
    lines, and bars that close leave none. Empty for a tempo, numerator or denominator that is
    not above 0.
*/
std::vector<GridLine> beatGrid (double bpm, int numerator, int denominator, double barStartPpq, double startPpq, float toX,
                                double pixelsPerSecond = kPixelsPerSecond, float fromX = 0.0f, double minSpacing = 4.0);
} // namespace tonescribe::view
