// Values counted by how often each occurs: exact percentiles in memory that
// grows with the distinct values, not with how many there are.
#pragma once

#include <cstdint>
#include <map>

namespace delayline {

using ValueCounts = std::map<int64_t, uint64_t>;

// The nearest rank of `percent` among n values: ceil(percent * n / 100), at least 1.
inline uint64_t nearestRank(uint64_t percent, uint64_t n)
{
    uint64_t rank = (percent * n + 99) / 100;
    return rank == 0 ? 1 : rank;
}

// The value at `rank` (from 1) in ascending order; `counts` is not empty.
// Any ascending sequence of (value, count) pairs will do.
template <typename Counts>
int64_t valueAtRank(const Counts& counts, uint64_t rank)
{
    uint64_t seen = 0;
    for (const auto& [value, count] : counts) {
        seen += count;
        if (seen >= rank)
            return value;
    }
    return counts.rbegin()->first;
}

// The value at the nearest rank of `percent`.
inline int64_t percentile(const ValueCounts& counts, uint64_t percent)
{
    uint64_t n = 0;
    for (const auto& entry : counts)
        n += entry.second;
    return valueAtRank(counts, nearestRank(percent, n));
}

} // namespace delayline
