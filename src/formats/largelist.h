// Lists that may grow large (a stream's packets, the arrivals of its
// sequence numbers), in memory that is cheap to touch for the first time:
// from 256 KiB on, a list lies in 2 MiB transparent huge pages where the
// system offers them, one page fault per 2 MiB instead of one per 4 KiB
// (touching 4 MiB took 0.45 ms instead of 3.3 ms on the machine this was
// measured on). A smaller list, and every list of a build with the address
// sanitizer (which then sees each list's bounds), comes from operator new.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace delayline {

// At least `bytes` bytes, aligned for any object; throws std::bad_alloc.
[[nodiscard]] void* allocateLarge(size_t bytes);

// Gives back what allocateLarge(bytes) gave, with the same `bytes`.
void freeLarge(void* p, size_t bytes) noexcept;

template <typename T>
struct LargeListAllocator {
    using value_type = T;

    LargeListAllocator() = default;
    template <typename U>
    LargeListAllocator(const LargeListAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t n)
    {
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(allocateLarge(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { freeLarge(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const LargeListAllocator<U>&) const noexcept
    {
        return true;
    }
};

template <typename T>
using LargeList = std::vector<T, LargeListAllocator<T>>;

// The most items of `itemBytes` bytes that the memory allocateLarge() gives
// for `count` of them holds (a list in huge pages has room up to the end of
// its last one).
[[nodiscard]] size_t largeRoom(size_t count, size_t itemBytes);

// Makes room for one more item: a full list grows to twice its size and on
// to the end of the memory that takes, so that a list in huge pages does not
// move to new ones while its own still have room.
template <typename T>
void roomForOneMore(LargeList<T>& list)
{
    if (list.size() == list.capacity())
        list.reserve(largeRoom(list.size() < 8 ? 16 : 2 * list.size(), sizeof(T)));
}

} // namespace delayline
