#pragma once

namespace tonescribe
{
/**
    How the window shows the take: kept by the processor so that it outlives the editor and is
    saved with the project. Message thread only.
*/
struct EditorViewState
{
    double pixelsPerSecond = 100.0; ///< horizontal zoom of the time line
    double scrollSeconds = 0.0;     ///< time at the left edge of the visible range
    double rowHeight = 0.0;         ///< pixels per pitch row; 0 lets the view fit its rows
    double topNote = 0.0;           ///< MIDI note at the top of the visible rows; 0 lets the view choose
    bool followPlayback = true;     ///< the view keeps the playhead in sight while playing
    double windowScale = 1.0;       ///< editor scale, 0.75 .. 2.0
};
} // namespace tonescribe
