#pragma once

#include <atomic>

namespace tonescribe::testing
{
/** Counts calls of the global operator new of this test binary while alive (one at a time). */
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    long count() const;
};
} // namespace tonescribe::testing
