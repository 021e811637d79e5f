#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

namespace tonescribe
{
/**
    The threads that every parallel run of the process shares: one per core the process may use.
    Instances of the plug-in in one host, and the files a tool runs at once, queue their work here
    instead of each starting threads of their own, so that they never run more threads at once than
    there are cores. The pool lives while someone holds it (see WorkerPool::shared()); the last
    holder joins its threads.
*/
class WorkerPool
{
public:
    /** Any thread: the process's pool, started with its threads when nobody held it. */
    static std::shared_ptr<WorkerPool> shared()
    {
        static std::mutex lock;
        static std::weak_ptr<WorkerPool> current;
        const std::scoped_lock guard (lock);
        auto pool = current.lock();
        if (! pool)
        {
            pool = std::make_shared<WorkerPool> (coresOfThisProcess());
            current = pool;
        }
        return pool;
    }

    /** The cores this process may run on (a CPU set of taskset or a container counts), at least 1. */
    static int coresOfThisProcess() noexcept
    {
#if defined(__linux__)
        cpu_set_t cores;
        CPU_ZERO (&cores);
        if (sched_getaffinity (0, sizeof (cores), &cores) == 0)
            return std::max (1, CPU_COUNT (&cores));
#endif
        return std::max (1, static_cast<int> (std::thread::hardware_concurrency()));
    }

    /** Starts up to numThreads threads; fewer when the system refuses more (none: runs go inline). */
    explicit WorkerPool (int numThreads) : freeSlots (std::max (1, numThreads))
    {
        for (int i = 0; i < numThreads; ++i)
        {
            try
            {
                threads.emplace_back ([this] { serve(); });
            }
            catch (...)
            {
                break;
            }
        }
    }

    ~WorkerPool()
    {
        {
            const std::scoped_lock guard (lock);
            stopping = true;
        }
        wake.notify_all();
        slotFreed.notify_all();
        for (auto& thread : threads)
            if (thread.get_id() != std::this_thread::get_id())
                thread.join();
            else
                thread.detach();
    }

    WorkerPool (const WorkerPool&) = delete;
    WorkerPool& operator= (const WorkerPool&) = delete;

    int numThreads() const noexcept
    {
        return static_cast<int> (threads.size());
    }

    /** True on one of this pool's threads. */
    bool isPoolThread() const noexcept
    {
        return currentPool() == this;
    }

    /**
        One of the pool's slots, held by a thread outside the pool while it computes on its own (a
        transcription's serial steps), so that it and the pool's threads together never run more
        at once than there are cores: the pool's threads take an item only with a slot free. A run
        the holder starts gives the slot back while it waits. Waits for a free slot; one per thread.
    */
    class Slot
    {
    public:
        explicit Slot (std::shared_ptr<WorkerPool> pool) : owner (std::move (pool))
        {
            owner->acquireSlot();
            heldSlotPool() = owner.get();
        }
        ~Slot()
        {
            heldSlotPool() = nullptr;
            owner->releaseSlot();
        }
        Slot (const Slot&) = delete;
        Slot& operator= (const Slot&) = delete;

    private:
        std::shared_ptr<WorkerPool> owner;
    };

    /**
        Runs work (i) for every i in 0 .. count - 1 on the pool's threads, as many at once as there
        are free ones, and returns when all are done. A caller outside the pool waits (giving back a
        Slot it holds meanwhile); a task of the pool that calls this (a nested run) runs its own
        items too, so a run never waits for a thread that waits for it. work must not wait for
        another item of the same run.
    */
    template <typename Work>
    void run (std::size_t count, Work& work)
    {
        if (count == 0)
            return;
        const bool inside = isPoolThread();
        if (threads.empty() || (count == 1 && inside))
        {
            for (std::size_t i = 0; i < count; ++i)
                work (i);
            return;
        }

        Batch batch;
        batch.count = count;
        batch.remaining = count;
        batch.context = &work;
        batch.call = [] (void* context, std::size_t i) { (*static_cast<Work*> (context)) (i); };
        const bool givesSlotBack = ! inside && heldSlotPool() == this;
        {
            const std::scoped_lock guard (lock);
            queue.push_back (&batch);
            if (givesSlotBack)
                ++freeSlots;
        }
        if (givesSlotBack)
            slotFreed.notify_one();
        const auto helpers = std::min (count - (inside ? 1 : 0), threads.size());
        for (std::size_t i = 0; i < helpers; ++i)
            wake.notify_one();

        if (inside)
            for (std::size_t i; (i = batch.next.fetch_add (1)) < count;)
                finish (batch, i);

        std::unique_lock guard (lock);
        batchDone.wait (guard, [&batch] { return batch.remaining == 0; });
        // Every item is claimed: unless a thread of the pool took it out already, the batch leaves the queue here.
        if (const auto it = std::find (queue.begin(), queue.end(), &batch); it != queue.end())
            queue.erase (it);
        if (givesSlotBack)
        {
            slotFreed.wait (guard, [this] { return freeSlots > 0 || stopping; });
            --freeSlots;
        }
    }

private:
    /** One run: its items are claimed one by one, by the pool's threads and by a nested caller. */
    struct Batch
    {
        std::size_t count = 0;
        std::atomic<std::size_t> next { 0 };
        /** Items not finished yet; under the pool's lock. */
        std::size_t remaining = 0;
        void* context = nullptr;
        void (*call) (void*, std::size_t) = nullptr;
    };

    static const WorkerPool*& currentPool() noexcept
    {
        thread_local const WorkerPool* pool = nullptr;
        return pool;
    }

    /** The pool whose Slot this thread holds, if any. */
    static const WorkerPool*& heldSlotPool() noexcept
    {
        thread_local const WorkerPool* pool = nullptr;
        return pool;
    }

    void acquireSlot()
    {
        std::unique_lock guard (lock);
        slotFreed.wait (guard, [this] { return freeSlots > 0 || stopping; });
        --freeSlots;
    }

    void releaseSlot()
    {
        {
            const std::scoped_lock guard (lock);
            ++freeSlots;
        }
        wake.notify_one();
        slotFreed.notify_one();
    }

    /** Runs item i of batch, claimed by this thread. The work handles its own failures. */
    void finish (Batch& batch, std::size_t i)
    {
        batch.call (batch.context, i);
        bool last = false;
        {
            const std::scoped_lock guard (lock);
            last = --batch.remaining == 0;
        }
        // The batch may be gone from here on: its caller returns once remaining is 0.
        if (last)
            batchDone.notify_all();
    }

    void serve()
    {
#if defined(__linux__)
        // Named, so that a profiler or /proc tells the pool's threads from the host's.
        pthread_setname_np (pthread_self(), "Tonescribe pool");
#endif
        currentPool() = this;
        std::unique_lock guard (lock);
        for (;;)
        {
            wake.wait (guard, [this] { return stopping || (! queue.empty() && freeSlots > 0); });
            if (stopping)
                return;
            Batch* batch = queue.front();
            // Claimed under the lock, so that the batch still exists: its caller waits for this item.
            const auto i = batch->next.fetch_add (1);
            if (i >= batch->count)
            {
                // Every item is claimed: the batch leaves the queue for the ones behind it.
                queue.pop_front();
                continue;
            }
            --freeSlots;
            guard.unlock();
            finish (*batch, i);
            guard.lock();
            ++freeSlots;
            // A free slot may let another thread of the pool or a Slot's holder go on.
            wake.notify_one();
            slotFreed.notify_one();
        }
    }

    std::mutex lock;
    std::condition_variable wake, batchDone, slotFreed;
    std::deque<Batch*> queue;
    /** Slots not held by a thread at work: a pool thread running an item or a Slot's holder. */
    int freeSlots;
    bool stopping = false;
    std::vector<std::thread> threads;
};

/**
    Runs work (i) for every i in 0 .. count - 1, as many at once as the process's WorkerPool has
    free threads (a lone caller gets one per core), and returns when all are done; then rethrows the
    first exception (by i) any of them threw. Any thread, also a task of the pool (a nested run
    takes part in its own items). work must not wait for another item of the same run.
*/
template <typename Work>
void runInParallel (std::size_t count, Work&& work)
{
    if (count == 0)
        return;
    std::vector<std::exception_ptr> failures (count);
    auto guarded = [&work, &failures] (std::size_t i)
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
    if (count == 1)
        guarded (0);
    else
        WorkerPool::shared()->run (count, guarded);
    for (const auto& failure : failures)
        if (failure)
            std::rethrow_exception (failure);
}
} // namespace tonescribe
