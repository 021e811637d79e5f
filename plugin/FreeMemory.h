#pragma once

#include "transcription/OnnxRuntimeSupport.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tonescribe
{
/**
    Gives the tensor memory the feature model's runs left for reuse, and the allocator's free pages,
    back to the system. glibc keeps what a transcription freed in
    the arenas of the threads that allocated it (tens of MB on a pool of threads), where the RSS of
    an idle instance would keep it; elsewhere the allocator is left alone. Any thread; takes a few
    milliseconds, so not the audio thread.
*/
inline void giveFreeMemoryBack() noexcept
{
    releaseKeptTensorMemory();
#if defined(__GLIBC__)
    malloc_trim (0);
#endif
}
} // namespace tonescribe
