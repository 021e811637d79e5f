#include "ProgressLine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#define TONESCRIBE_ISATTY _isatty
#define TONESCRIBE_FILENO _fileno
#else
#include <unistd.h>
#define TONESCRIBE_ISATTY isatty
#define TONESCRIBE_FILENO fileno
#endif

namespace tonescribe::cli
{
namespace
{
/** A terminal that takes a carriage return and "erase to the end of the line": not a pipe or a
    file, and, outside Windows, not one whose TERM is unset or "dumb" (an editor's shell, say). */
bool standardErrorTakesEscapes()
{
    if (TONESCRIBE_ISATTY (TONESCRIBE_FILENO (stderr)) == 0)
        return false;
#if defined(_WIN32)
    return true;
#else
    const char* term = std::getenv ("TERM");
    return term != nullptr && *term != '\0' && std::strcmp (term, "dumb") != 0;
#endif
}
} // namespace

ProgressLine::ProgressLine (bool wanted) : enabled (wanted && standardErrorTakesEscapes()) {}

ProgressLine::~ProgressLine()
{
    clear();
}

void ProgressLine::show (const std::string& text)
{
    if (! enabled || text == shown)
        return;
    // Carriage return, the text, then erase whatever a longer earlier text left to the right.
    std::fprintf (stderr, "\r%s\033[K", text.c_str());
    std::fflush (stderr);
    shown = text;
}

void ProgressLine::clear()
{
    if (! enabled || shown.empty())
        return;
    std::fputs ("\r\033[K", stderr);
    std::fflush (stderr);
    shown.clear();
}
} // namespace tonescribe::cli
