#pragma once

#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace tonescribe
{
/**
    Runs work (i) for every i in 0 .. count - 1 at once: i = 0 on the calling thread, the others
    on threads of their own. Returns when all are done, and then rethrows the first exception any
    of them threw; a thread that cannot be started ends the run the same way, after the started
    ones were joined.
*/
template <typename Work>
void runInParallel (std::size_t count, Work&& work)
{
    std::vector<std::exception_ptr> failures (count);
    const auto guarded = [&work, &failures] (std::size_t i)
    {
        try
        {
            work (i);
        }
        catch (...)
        {
            failures[i] = std::current_exception();
        }
    };

    std::vector<std::thread> workers;
    try
    {
        workers.reserve (count > 0 ? count - 1 : 0);
        for (std::size_t i = 1; i < count; ++i)
            workers.emplace_back (guarded, i);
    }
    catch (...)
    {
        for (auto& worker : workers)
            worker.join();
        throw;
    }
    if (count > 0)
        guarded (0);
    for (auto& worker : workers)
        worker.join();
    for (const auto& failure : failures)
        if (failure)
            std::rethrow_exception (failure);
}
} // namespace tonescribe
