#include "base/largelist.h"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <utility>
#include <vector>

namespace delayline {

namespace {

size_t roundUp(size_t bytes, size_t unit)
{
    return (bytes + unit - 1) / unit * unit;
}

size_t pageRounded(size_t bytes)
{
    return roundUp(bytes, static_cast<size_t>(sysconf(_SC_PAGESIZE)));
}

// A mapped block: where it starts, how long its mapping is.
struct Block {
    void* start = nullptr;
    size_t length = 0;
};

// The blocks given back and kept, and those handed out again from them,
// whose mappings are longer than their lists ask for.
struct KeptBlocks {
    std::mutex lock;
    std::array<Block, KEPT_BLOCKS> free{};
    std::vector<Block> lent;
};

KeptBlocks& keptBlocks()
{
    static KeptBlocks kept;
    return kept;
}

void* mapLargeList(size_t length)
{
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
    (void)madvise(reinterpret_cast<void*>(aligned), length / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(aligned);
}

} // namespace

void* allocateLargeList(size_t bytes)
{
    const size_t length = pageRounded(bytes);
    KeptBlocks& kept = keptBlocks();
    {
        std::lock_guard<std::mutex> hold(kept.lock);
        // The shortest kept block that is long enough.
        Block* best = nullptr;
        for (Block& b : kept.free)
            if (b.start != nullptr && b.length >= length && (best == nullptr || b.length < best->length))
                best = &b;
        if (best != nullptr) {
            kept.lent.push_back(*best);
            *best = Block{};
            return kept.lent.back().start;
        }
    }
    return mapLargeList(length);
}

void freeLargeList(void* block, size_t bytes)
{
    Block given{block, pageRounded(bytes)};
    KeptBlocks& kept = keptBlocks();
    {
        std::lock_guard<std::mutex> hold(kept.lock);
        for (size_t k = 0; k < kept.lent.size(); ++k) {
            if (kept.lent[k].start == block) {
                given = kept.lent[k];
                kept.lent.erase(kept.lent.begin() + static_cast<long>(k));
                break;
            }
        }
        // Kept in a free place, else in place of the shortest block kept if
        // that is shorter; the shorter of the two goes back to the system.
        Block* place = &kept.free[0];
        for (Block& b : kept.free)
            if (b.start == nullptr || (place->start != nullptr && b.length < place->length))
                place = &b;
        if (place->start == nullptr || place->length < given.length)
            std::swap(*place, given);
    }
    if (given.start != nullptr)
        munmap(given.start, given.length);
}

} // namespace delayline
