#pragma once

#include <cstddef>

namespace tonescribe::testing
{
/**
    Counts heap allocations made by the calling thread while an instance lives.
    The test binary that uses it replaces the global operator new (AllocationCounter.cpp).
*/
/** Whether malloc, calloc and realloc are counted as well as operator new (glibc builds without a sanitizer). */
bool countsMallocToo() noexcept;

class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    std::size_t count() const noexcept;

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;
};
} // namespace tonescribe::testing
