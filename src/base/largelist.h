// Memory for the run's long lists (the frames, the packet records).
//
// A list of several MiB is filled once, front to back, in fresh memory, and
// touching a fresh small page costs a page fault each time. So a block of at
// least LARGE_LIST_BYTES is taken at a huge-page boundary, and each whole
// huge page inside it is marked for the system to back with one huge page on
// its first touch, where it can (Linux's MADV_HUGEPAGE; elsewhere it is
// plain memory). The part after the last whole huge page keeps small pages,
// so a list reserved for what it will hold takes no more memory than small
// pages would. Under the address sanitizer every list is plain memory, which
// the sanitizer watches.
//
// A block given back is kept (the KEPT_BLOCKS longest) for a list that
// comes after it: its pages, touched already, need no fault and no zeroing
// again. A kept block goes back to the system with the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace delayline {

constexpr size_t HUGE_PAGE_BYTES = 2 * 1024 * 1024;
constexpr size_t LARGE_LIST_BYTES = 2 * HUGE_PAGE_BYTES;
constexpr size_t KEPT_BLOCKS = 2;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool LARGE_LISTS_MAPPED = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool LARGE_LISTS_MAPPED = false;
#else
constexpr bool LARGE_LISTS_MAPPED = true;
#endif
#else
constexpr bool LARGE_LISTS_MAPPED = true;
#endif

// Takes `bytes` (at least LARGE_LIST_BYTES) at a huge-page boundary, from a
// kept block where one is long enough; throws std::bad_alloc when there is
// no memory. Either may be called from any thread.
void* allocateLargeList(size_t bytes);
void freeLargeList(void* block, size_t bytes);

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
            throw std::bad_alloc();
        if (!LARGE_LISTS_MAPPED || n * sizeof(T) < LARGE_LIST_BYTES)
            return static_cast<T*>(::operator new(n * sizeof(T)));
        return static_cast<T*>(allocateLargeList(n * sizeof(T)));
    }

    void deallocate(T* p, size_t n) noexcept
    {
        if (!LARGE_LISTS_MAPPED || n * sizeof(T) < LARGE_LIST_BYTES)
            ::operator delete(p);
        else
            freeLargeList(p, n * sizeof(T));
    }

    template <typename U>
    bool operator==(const LargeListAllocator<U>&) const noexcept
    {
        return true;
    }
};

} // namespace delayline
