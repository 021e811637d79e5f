/*
 * Exercises runInParallel and the WorkerPool beneath it from four sides: completeness and failure
 * reporting, nested calls from many threads, the limit on simultaneous computing, and a pool with
 * no threads. Work items record what happened in atomics or under a mutex, since they may run
 * concurrently. The assertions read those records after the runs have returned and any caller
 * threads have been joined, so the totals are final.
 */
#include "transcription/ParallelRun.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tonescribe
{
namespace
{
TEST (ParallelRun, RunsEveryItemOnceAndRethrowsTheFirstFailureByIndexAfterAllAreDone)
{
    for (const std::size_t count : { 1u, 2u, 7u, 100u })
    {
        std::vector<std::atomic<int>> runs (count);
        EXPECT_NO_THROW (runInParallel (count, [&] (std::size_t i) { ++runs[i]; }));
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_EQ (runs[i].load(), 1) << count << " items, item " << i;
    }

    std::atomic<int> done { 0 };
    try
    {
        // Items 3 and 11 may throw in either order in time, so expecting "item 3" pins the choice
        // to the lowest index. The other 18 must still run.
        runInParallel (20,
                       [&] (std::size_t i)
                       {
                           if (i == 3 || i == 11)
                               throw std::runtime_error ("item " + std::to_string (i));
                           // The last item is slowed so that it is likely still running when the
                           // failures occur; a run that returned early would leave done below 18.
                           std::this_thread::sleep_for (std::chrono::milliseconds (i == 19 ? 20 : 0));
                           ++done;
                       });
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ (error.what(), "item 3");
    }
    EXPECT_EQ (done.load(), 18);
}

TEST (ParallelRun, CallersOfManyThreadsShareThePoolsThreadsAndNestedRunsFinish)
{
    // Sixteen callers at once, each with more items than cores, each item with a nested run whose
    // own items have a nested run: all finish, on no more threads than the pool has (plus, for the
    // nested runs, the pool threads that called them: the same threads).
    const auto pool = WorkerPool::shared();
    std::mutex lock;
    std::set<std::thread::id> itemThreads;
    std::atomic<int> innermost { 0 };
    const auto note = [&]
    {
        const std::scoped_lock guard (lock);
        itemThreads.insert (std::this_thread::get_id());
    };

    std::vector<std::thread> callers;
    // Three more items than threads, so a single caller cannot have each item on a thread of its
    // own.
    const std::size_t items = static_cast<std::size_t> (pool->numThreads()) + 3;
    for (int c = 0; c < 16; ++c)
        callers.emplace_back (
            [&]
            {
                runInParallel (items,
                               [&] (std::size_t)
                               {
                                   note();
                                   runInParallel (3,
                                                  [&] (std::size_t)
                                                  {
                                                      note();
                                                      runInParallel (2, [&] (std::size_t) { ++innermost; });
                                                  });
                               });
            });
    for (auto& caller : callers)
        caller.join();

    // With 4 pool threads, for example, items is 7 and the total is 16 * 7 * 3 * 2 = 672.
    EXPECT_EQ (innermost.load(), static_cast<int> (16 * items * 3 * 2));
    EXPECT_LE (itemThreads.size(), static_cast<std::size_t> (pool->numThreads()));
    for (const auto& id : itemThreads)
        for (const auto& caller : callers)
            EXPECT_NE (id, caller.get_id());
}

TEST (ParallelRun, SlotHoldersAndThePoolsThreadsNeverComputeMoreAtOnceThanThePoolHasThreads)
{
    const auto pool = std::make_shared<WorkerPool> (3);
    std::atomic<int> running { 0 }, most { 0 }, items { 0 };
    const auto compute = [&]
    {
        const int now = ++running;
        // Raises most to now unless another thread already stored as much. A failed exchange
        // reloads seen, so the comparison is repeated against the current maximum.
        for (int seen = most.load(); now > seen && ! most.compare_exchange_weak (seen, now);)
        {
        }
        // Holding the count up for a moment makes overlapping computations likely to be seen.
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
        --running;
    };
    auto item = [&] (std::size_t)
    {
        compute();
        ++items;
    };

    // Each holder computes on its own, then runs items on the pool (giving its slot back meanwhile), twice.
    std::vector<std::thread> holders;
    // Five holders against three threads: without waiting for slots they could exceed the limit by
    // themselves.
    for (int h = 0; h < 5; ++h)
        holders.emplace_back (
            [&]
            {
                const WorkerPool::Slot slot (pool);
                for (int round = 0; round < 2; ++round)
                {
                    compute();
                    pool->run (6, item);
                }
                // Computes once more after the last run, so the limit is also checked once the
                // holder has resumed.
                compute();
            });
    for (auto& holder : holders)
        holder.join();

    EXPECT_EQ (items.load(), 5 * 2 * 6);
    EXPECT_LE (most.load(), pool->numThreads());
}

TEST (ParallelRun, APoolWithoutThreadsRunsOnTheCaller)
{
    WorkerPool pool (0);
    std::vector<std::size_t> order;
    // The unguarded push_back relies on the items running one after another on the calling thread.
    auto work = [&] (std::size_t i) { order.push_back (i); };
    pool.run (4, work);
    EXPECT_EQ (order, (std::vector<std::size_t> { 0, 1, 2, 3 }));
}
} // namespace
} // namespace tonescribe
