// Two editors of two plug-in instances open at once, served by the one run loop that the host
// gives every plug-in view (JUCE's hosting shares one, as Ardour does). Closing one must leave
// the other painting and taking clicks.
#include "HostTestSupport.h"
#include "ScreenGrab.h"

#include "tools/headless_host/HeadlessHost.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cmath>

using namespace tonescribe;
using namespace tonescribe::host;
using namespace tonescribe::testing;

namespace
{
/** A plug-in window on the desktop with its top left at `position`. */
std::unique_ptr<juce::AudioProcessorEditor> openEditor (HeadlessHost& host, juce::Point<int> position)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (host.plugin().createEditorIfNeeded());
    if (editor == nullptr)
        return editor;
    editor->setTopLeftPosition (position);
    editor->addToDesktop (0);
    editor->setVisible (true);
    HeadlessHost::pumpMessages (600);
    return editor;
}

/** Share of the sampled pixels of `area` that differ clearly between two pictures of it. */
double differingShare (const juce::Image& a, const juce::Image& b)
{
    int differing = 0, total = 0;
    for (int y = 0; y < a.getHeight(); y += 3)
        for (int x = 0; x < a.getWidth(); x += 3, ++total)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            differing += std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen()) +
                                     std::abs (p.getBlue() - q.getBlue()) >
                                 30
                             ? 1
                             : 0;
        }
    return total == 0 ? 1.0 : static_cast<double> (differing) / total;
}

/** Pumps the message loop until `condition` holds or `timeoutMs` have passed; the last value. */
template <typename Condition>
bool pumpUntil (Condition condition, int timeoutMs = 5000)
{
    for (int waited = 0; waited < timeoutMs && ! condition(); waited += 50)
        HeadlessHost::pumpMessages (50);
    return condition();
}

/** A left click at a screen point, sent to the deepest window there, as the X server would. */
void clickAt (juce::Point<int> point)
{
    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const Window root = DefaultRootWindow (display);
    Window target = root, child = None;
    int x = point.x, y = point.y;
    for (;;)
    {
        int childX = 0, childY = 0;
        if (! XTranslateCoordinates (display, root, target, point.x, point.y, &childX, &childY, &child) || child == None)
            break;
        target = child;
    }
    XTranslateCoordinates (display, root, target, point.x, point.y, &x, &y, &child);
    // The pointer goes there first, as for a real click: whoever asks the server where it is agrees.
    XWarpPointer (display, None, root, 0, 0, 0, 0, point.x, point.y);
    XFlush (display);
    HeadlessHost::pumpMessages (100);
    for (const int type : { ButtonPress, ButtonRelease })
    {
        XEvent event {};
        event.xbutton.type = type;
        event.xbutton.display = display;
        event.xbutton.window = target;
        event.xbutton.root = root;
        event.xbutton.subwindow = None;
        event.xbutton.time = CurrentTime;
        event.xbutton.x = x;
        event.xbutton.y = y;
        event.xbutton.x_root = point.x;
        event.xbutton.y_root = point.y;
        event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        event.xbutton.button = Button1;
        event.xbutton.same_screen = True;
        XSendEvent (display, target, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
        XFlush (display);
        HeadlessHost::pumpMessages (100);
    }
    // The pointer leaves, so that no tooltip opens over the window before the next click.
    XWarpPointer (display, None, root, 0, 0, 0, 0, DisplayWidth (display, DefaultScreen (display)) - 1,
                  DisplayHeight (display, DefaultScreen (display)) - 1);
    XFlush (display);
    XCloseDisplay (display);
}
} // namespace

TEST (HostedEditors, ClosingOneOfTwoLeavesTheOtherPaintingAndTakingClicks)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no X display";
    auto kept = loadPlugin();
    auto closed = loadPlugin();
    ASSERT_NE (kept, nullptr);
    ASSERT_NE (closed, nullptr);

    // The kept window at the origin; the other one over its lower right part.
    auto keptEditor = openEditor (*kept, { 0, 0 });
    ASSERT_NE (keptEditor, nullptr);
    const juce::Rectangle<int> covered (300, 400, 690, 230);
    const auto before = grabScreen (covered);
    ASSERT_TRUE (before.isValid());
    auto closedEditor = openEditor (*closed, { 280, 380 });
    ASSERT_NE (closedEditor, nullptr);
    EXPECT_GT (differingShare (before, grabScreen (covered)), 0.2) << "the second window does not cover the first";

    closedEditor.reset();
    EXPECT_TRUE (pumpUntil ([&] { return differingShare (before, grabScreen (covered)) < 0.02; }))
        << "the uncovered part was not repainted";

    // A click on the record button starts a recording, and the button lights up.
    const juce::Point<int> recordButton (537 + 17, 43 + 17);
    EXPECT_LT (grabScreen ({ recordButton.x, recordButton.y, 1, 1 }).getPixelAt (0, 0).getRed(), 100);
    // A synthetic click can be lost on a busy X server: up to five are sent.
    bool recording = false;
    for (int attempt = 0; attempt < 5 && ! recording; ++attempt)
    {
        clickAt (recordButton);
        recording = pumpUntil ([&] { return kept->remote()->getState() == 1; }, 2000);
    }
    EXPECT_TRUE (recording) << "the click was not taken (state " << kept->remote()->getState() << ")";
    const auto buttonLit = [&]
    {
        const auto pixel = grabScreen ({ recordButton.x, recordButton.y, 1, 1 }).getPixelAt (0, 0);
        return pixel.getRed() > 200 && pixel.getGreen() < 120;
    };
    EXPECT_TRUE (pumpUntil (buttonLit)) << "the record button did not light up";

    const juce::File pictures (TONESCRIBE_PICTURES_DIR);
    pictures.createDirectory();
    const auto file = pictures.getChildFile ("hosted-one-of-two-closed.png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (grabScreen ({ 0, 0, 1000, 640 }), out);

    kept->remote()->clear();
    keptEditor.reset();
    HeadlessHost::pumpMessages (100);
}
