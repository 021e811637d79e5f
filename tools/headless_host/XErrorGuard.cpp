/*
 * Installs process-wide Xlib handlers that simply return, so that a failed X request does not end
 * the host on Linux.
 */
#include "XErrorGuard.h"

#if defined(__linux__)
 #include <X11/Xlib.h>

namespace
{
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

int ignoreXIOError (Display*)
{
    return 0;
}
} // namespace
#endif

namespace tonescribe::host
{
void installNonFatalXErrorHandler()
{
#if defined(__linux__)
    XSetErrorHandler (ignoreXError);
    XSetIOErrorHandler (ignoreXIOError);
#endif
}
} // namespace tonescribe::host
