#pragma once

namespace tonescribe::host
{
/**
    Makes X errors non-fatal for the whole process. Xlib's default handler exits
    the process on the first error, and without a window manager (Xvfb) embedding a
    plug-in window raises harmless ones. JUCE installs its own handler only inside
    a JUCE application, which a headless host is not. Does nothing off Linux.
*/
void installNonFatalXErrorHandler();
} // namespace tonescribe::host
