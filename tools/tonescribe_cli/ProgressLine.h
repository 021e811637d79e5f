#pragma once

#include <string>

namespace tonescribe::cli
{
/**
    One status line on standard error, rewritten in place, for terminals only: when standard
    error is not a terminal (a pipe, a log file), its TERM is unset or "dumb", or the line is not
    `wanted`, nothing is printed. Main thread.
*/
class ProgressLine
{
public:
    explicit ProgressLine (bool wanted = true);
    ~ProgressLine();

    /** Replaces the line's text; repeats of the same text print nothing. */
    void show (const std::string& text);

    /** Removes the line, so that the next output starts on a clean line. */
    void clear();

    bool isEnabled() const noexcept { return enabled; }

private:
    bool enabled = false;
    std::string shown;
};
} // namespace tonescribe::cli
