/*
 * Copies part of the X root window into an RGB image, pixel by pixel. The display connection is
 * opened for the one call and closed again, and the X image is freed once its pixels are copied.
 */
#include "ScreenGrab.h"

#if defined(__linux__)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace tonescribe::testing
{
juce::Image grabScreen (juce::Rectangle<int> area)
{
#if defined(__linux__)
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};
    XSync (display, False);
    XImage* pixels =
        XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(), static_cast<unsigned int> (area.getWidth()),
                   static_cast<unsigned int> (area.getHeight()), AllPlanes, ZPixmap);
    juce::Image image;
    if (pixels != nullptr)
    {
        // Left uncleared, as the loops write each pixel.
        image = juce::Image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                const auto value = XGetPixel (pixels, x, y);
                // The shifts fit masks of 8 bits each at bits 16, 8 and 0: the pixel 0x336699
                // gives 0x33, 0x66 and 0x99.
                image.setPixelAt (x, y,
                                  juce::Colour (static_cast<juce::uint8> ((value & pixels->red_mask) >> 16),
                                                static_cast<juce::uint8> ((value & pixels->green_mask) >> 8),
                                                static_cast<juce::uint8> (value & pixels->blue_mask)));
            }
        XDestroyImage (pixels);
    }
    XCloseDisplay (display);
    return image;
#else
    juce::ignoreUnused (area);
    return {};
#endif
}
} // namespace tonescribe::testing
