#include "ProgressLine.h"

#include <cstdio>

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
ProgressLine::ProgressLine() : enabled (TONESCRIBE_ISATTY (TONESCRIBE_FILENO (stderr)) != 0) {}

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
