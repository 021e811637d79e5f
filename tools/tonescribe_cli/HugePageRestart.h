#pragma once

namespace tonescribe::cli
{
/**
    Most of a transcription's system time goes to first touches of fresh memory, 4 KB at a time:
    the inference library's tables and working memory, the decoded audio. Where the kernel gives
    transparent huge pages only to memory that asks for them (Linux's "madvise" setting) and the
    C library's malloc can ask (glibc's tunable glibc.malloc.hugetlb), this starts the program
    again, with the same arguments, with that tunable set. It returns without doing anything on
    other systems, when GLIBC_TUNABLES is already set (even empty: that is the way to opt out), or
    when the restart fails. Main thread, before any other thread has started.
*/
void restartWithHugePagesWhenUseful (char* argv[]);
} // namespace tonescribe::cli
