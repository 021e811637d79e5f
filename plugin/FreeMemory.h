#pragma once

#include "transcription/OnnxRuntimeSupport.h"

#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tonescribe
{
/**
    Gives the tensor memory the feature model's runs left for reuse, and the allocator's free pages,
    back to the system. glibc keeps what a transcription freed in the arenas of the threads that
    allocated it (tens of MB on a pool of threads), where the RSS of an idle instance would keep it;
    elsewhere the allocator is left alone. Any thread; takes a few milliseconds, so not the audio thread.
*/
inline void giveFreeMemoryBack() noexcept
{
    releaseKeptTensorMemory();
#if defined(__GLIBC__)
    malloc_trim (0);
#endif
}

/**
    Held by every transcription of the process while it runs (instances of the plug-in share the
    pool of threads and the kept tensor memory): the last one to end gives the free memory back, so
    that no instance takes away the memory another one is about to reuse. Any thread.
*/
class TranscriptionInProgress
{
public:
    TranscriptionInProgress() noexcept { ++running(); }
    ~TranscriptionInProgress()
    {
        if (--running() == 0)
            giveFreeMemoryBack();
    }
    TranscriptionInProgress (const TranscriptionInProgress&) = delete;
    TranscriptionInProgress& operator= (const TranscriptionInProgress&) = delete;

    /** Gives the free memory back unless a transcription runs (it will when it ends). */
    static void giveFreeMemoryBackWhenIdle() noexcept
    {
        if (running().load() == 0)
            giveFreeMemoryBack();
    }

private:
    static std::atomic<int>& running() noexcept
    {
        static std::atomic<int> count { 0 };
        return count;
    }
};
} // namespace tonescribe
