// Values counted by how often each occurs: exact percentiles in memory that
// grows with the distinct values, not with how many there are. One rank walk
// serves every ascending sequence of (value, count) pairs: a map, a sorted
// list, a packed tally.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>

namespace delayline {

using ValueCounts = std::map<int64_t, uint64_t>;

// The nearest rank of `percent` among n values: ceil(percent * n / 100), at least 1.
inline uint64_t nearestRank(uint64_t percent, uint64_t n)
{
    uint64_t rank = (percent * n + 99) / 100;
    return rank == 0 ? 1 : rank;
}

// The first pair of the ascending (value, count) pairs `counts` at which the
// counts so far reach `rank` (from 1); the end when they never do.
template <typename Counts>
auto entryAtRank(const Counts& counts, uint64_t rank)
{
    uint64_t seen = 0;
    auto it = std::begin(counts);
    for (const auto end = std::end(counts); it != end; ++it) {
        seen += (*it).second;
        if (seen >= rank)
            break;
    }
    return it;
}

// The value at `rank` (from 1) in ascending order, the largest when `rank`
// is past the end; `counts` is not empty.
template <typename Counts>
auto valueAtRank(const Counts& counts, uint64_t rank)
{
    auto it = entryAtRank(counts, rank);
    return it != std::end(counts) ? (*it).first : counts.rbegin()->first;
}

} // namespace delayline
