#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tonescribe
{
/** What a key of the window's transport and view does. */
enum class ViewKeyAction
{
    none,
    playPause,  ///< Space
    toStart,    ///< Return or Home
    toEnd,      ///< End
    zoomIn,     ///< + or = (the key under +), also on the number pad
    zoomOut,    ///< - (also on the number pad)
    zoomToTake, ///< 0: the whole take on one screen
};

/** The action of `key`; none for keys the window leaves to the host. Any thread. */
ViewKeyAction viewKeyAction (const juce::KeyPress& key);
} // namespace tonescribe
