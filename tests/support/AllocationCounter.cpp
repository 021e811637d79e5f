/*
 * Replaces the global allocation functions so that a test can count the heap allocations of its
 * own thread. While counting is switched on, each replaced allocation function adds to a tally and
 * passes the request on to the C library. A ScopedAllocationCounter zeroes the tally and switches
 * counting on, and its destructor switches it off. The switch and the tally belong to the thread,
 * not to the instance, so a second counter on the same thread restarts the first one's tally.
 */
#include "AllocationCounter.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace
{
// Thread-local, so allocations on other threads leave this tally alone and no locking is needed.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;

[[maybe_unused]] void* allocate (std::size_t size)
{
    if (counting)
        ++allocations;
    // malloc (0) may return null, which would be taken for a failure here, so an empty request
    // asks for one byte.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

[[maybe_unused]] void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (counting)
        ++allocations;
    const auto align = static_cast<std::size_t> (alignment);
    // The size is rounded up to a multiple of the alignment: 40 bytes at alignment 32 become 71 /
    // 32 * 32 = 64.
    if (void* p = std::aligned_alloc (align, (size + align - 1) / align * align))
        return p;
    throw std::bad_alloc();
}
} // namespace

// ThreadSanitizer's runtime defines the global allocation functions itself: under it nothing is
// counted, and the allocation checks are left to the other builds.
#if defined(__has_feature)
 #if __has_feature(thread_sanitizer)
  #define TONESCRIBE_TSAN 1
 #endif
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define TONESCRIBE_SANITIZED 1
 #endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define TONESCRIBE_SANITIZED 1
#endif

// JUCE's containers (Array, MidiBuffer, HeapBlock) allocate with malloc and realloc, not with
// operator new: with glibc the test binary replaces those as well and counts them, passing the
// work on to glibc's own allocator. A sanitizer's runtime replaces them itself.
#if defined(__GLIBC__) && ! defined(TONESCRIBE_SANITIZED)
extern "C"
{
// glibc's own entry points: calling malloc from the replacement below would recurse without end.
void* __libc_malloc (std::size_t size);
void* __libc_calloc (std::size_t count, std::size_t size);
void* __libc_realloc (void* pointer, std::size_t size);

void* malloc (std::size_t size)
{
    if (counting)
        ++allocations;
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    if (counting)
        ++allocations;
    return __libc_calloc (count, size);
}

void* realloc (void* pointer, std::size_t size)
{
    // Counts the call even if the block is resized in place.
    if (counting)
        ++allocations;
    return __libc_realloc (pointer, size);
}
}
#endif
#if ! defined(TONESCRIBE_TSAN)
void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // An exception leaving a noexcept function would end the program, so failure becomes null
    // here.
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
// Memory from malloc and aligned_alloc alike is released with free, so every form of delete can
// share it.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
#endif

namespace tonescribe::testing
{
bool countsMallocToo() noexcept
{
#if defined(__GLIBC__) && ! defined(TONESCRIBE_SANITIZED)
    // This condition must match the one around the malloc replacements above.
    return true;
#else
    return false;
#endif
}

ScopedAllocationCounter::ScopedAllocationCounter()
{
    allocations = 0;
    counting = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    counting = false;
}

std::size_t ScopedAllocationCounter::count() const noexcept
{
    // Reads the calling thread's tally, so call it on the thread that made the counter.
    return allocations;
}
} // namespace tonescribe::testing
