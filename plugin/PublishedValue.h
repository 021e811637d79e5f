#pragma once

#include <array>
#include <atomic>
#include <optional>

namespace tonescribe
{
/**
    A value written by one thread (here the audio thread) and copied out by others
    without locks. The writer fills the slot that is not published, then publishes it
    with release ordering; readers acquire the index and copy that slot.

    Safe as long as the writer does not publish twice while a reader is still
    copying, which holds for values written once per recording.
*/
template <typename T>
class PublishedValue
{
public:
    /** Writer thread: makes `value` the current one. Does not allocate if T does not. */
    void publish (const T& value) noexcept
    {
        const int current = published.load (std::memory_order_acquire);
        const int next = current == 0 ? 1 : 0;
        slots[static_cast<size_t> (next)] = value;
        published.store (next, std::memory_order_release);
    }

    /** Any thread: forgets the value. Call only while the writer is quiet. */
    void clear() noexcept { published.store (-1, std::memory_order_release); }

    /** Any thread: a copy of the current value, or nothing when none is published. */
    std::optional<T> read() const
    {
        const int current = published.load (std::memory_order_acquire);
        if (current < 0)
            return std::nullopt;
        return slots[static_cast<size_t> (current)];
    }

private:
    std::array<T, 2> slots {};
    std::atomic<int> published { -1 };
};
} // namespace tonescribe
