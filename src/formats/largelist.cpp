/*
 * Takes memory from operator new or an anonymous mapping, chosen by byte count alone. The choice
 * is not recorded: freeing repeats the test and the rounding, so it needs the size that was
 * allocated. largeRoom rounds the same way, so that a list's capacity fills its mapping.
 */
#include "formats/largelist.h"

#include <sys/mman.h>

namespace delayline {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool IN_HUGE_PAGES = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool IN_HUGE_PAGES = false;
#else
constexpr bool IN_HUGE_PAGES = true;
#endif
#else
constexpr bool IN_HUGE_PAGES = true;
#endif

constexpr size_t HUGE_PAGE_BYTES = size_t{2} << 20;
constexpr size_t LARGE_BYTES = size_t{256} << 10;

bool inHugePages(size_t bytes)
{
    return IN_HUGE_PAGES && bytes >= LARGE_BYTES;
}

size_t hugePagesFor(size_t bytes)
{
    return (bytes + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
}

} // namespace

size_t largeRoom(size_t count, size_t itemBytes)
{
    // Halving the limit keeps the later rounding up from overflowing; a count beyond it comes back
    // unchanged.
    if (count > SIZE_MAX / itemBytes / 2 || !inHugePages(count * itemBytes))
        return count;
    // 100000 items of 24 bytes take 2400000 bytes, rounded up to 4194304, which hold 174762.
    return hugePagesFor(count * itemBytes) / itemBytes;
}

void* allocateLarge(size_t bytes)
{
    if (!inHugePages(bytes))
        return ::operator new(bytes);
    if (bytes > SIZE_MAX - 2 * HUGE_PAGE_BYTES)
        throw std::bad_alloc();
    // Mapped with a huge page to spare, then cut to the 2 MiB boundaries inside.
    const size_t size = hugePagesFor(bytes);
    void* mapped = mmap(nullptr, size + HUGE_PAGE_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const uintptr_t at = reinterpret_cast<uintptr_t>(mapped);
    // A mapping at 3 MiB gets its start at 4 MiB: 1 MiB is cut in front and 1 MiB behind.
    const uintptr_t start = (at + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
    if (start > at)
        munmap(mapped, start - at);
    if (start - at < HUGE_PAGE_BYTES)
        munmap(reinterpret_cast<void*>(start + size), HUGE_PAGE_BYTES - (start - at));
    void* p = reinterpret_cast<void*>(start);
#ifdef MADV_HUGEPAGE
    madvise(p, size, MADV_HUGEPAGE); // where it fails, the list has plain pages
#endif
    return p;
}

void freeLarge(void* p, size_t bytes) noexcept
{
    if (!inHugePages(bytes)) {
        ::operator delete(p);
        return;
    }
    // The spare ends went at allocation, so the rounded size covers what remains.
    munmap(p, hugePagesFor(bytes));
}

} // namespace delayline
