#include "sim/largelist.h"

#include <sys/mman.h>
#include <unistd.h>

namespace delayline {

namespace {

size_t roundUp(size_t bytes, size_t unit)
{
    return (bytes + unit - 1) / unit * unit;
}

} // namespace

void* allocateLargeList(size_t bytes)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t length = roundUp(bytes, page);
    if (length > SIZE_MAX - HUGE_PAGE_BYTES)
        throw std::bad_alloc();
    // Room for the block and for sliding it to a huge-page boundary; what is
    // left over on either side goes back at once.
    void* p = mmap(nullptr, length + HUGE_PAGE_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t aligned = roundUp(start, HUGE_PAGE_BYTES);
    if (aligned > start)
        munmap(p, aligned - start);
    const size_t after = start + length + HUGE_PAGE_BYTES - (aligned + length);
    if (after > 0)
        munmap(reinterpret_cast<void*>(aligned + length), after);
#ifdef MADV_HUGEPAGE
    // Only an advice: without huge pages the block is plain memory.
    (void)madvise(reinterpret_cast<void*>(aligned), bytes / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(aligned);
}

void freeLargeList(void* block, size_t bytes)
{
    munmap(block, roundUp(bytes, static_cast<size_t>(sysconf(_SC_PAGESIZE))));
}

} // namespace delayline
