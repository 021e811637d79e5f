// The framework's X11 windows ask for the window manager's atoms only if they exist; on a bare
// virtual display with no window manager, WM_STATE does not, and showing a window then fails
// (BadAtom). Interning the atoms before the framework opens its display gives the window tests
// the display a desktop has. The connection stays open: the server forgets its atoms when its
// last client leaves.

#if defined(__linux__)
#include <X11/Xlib.h>

#include <cstdlib>
#include <initializer_list>

namespace
{
struct WindowManagerAtoms
{
    WindowManagerAtoms()
    {
        if (std::getenv ("DISPLAY") == nullptr)
            return;
        display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return;
        for (const auto* name :
             { "WM_CHANGE_STATE", "WM_DELETE_WINDOW", "WM_PROTOCOLS", "WM_STATE", "WM_TAKE_FOCUS", "_MOTIF_WM_HINTS",
               "_NET_FRAME_EXTENTS", "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_PING", "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN",
               "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_NORMAL" })
            XInternAtom (display, name, False);
        XFlush (display);
    }

    Display* display = nullptr;
};

const WindowManagerAtoms atoms;
} // namespace
#endif
