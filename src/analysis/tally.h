// A tally of integer values: each distinct value with how often it occurs,
// as one ascending array of (value, count) pairs. New values wait in a short
// unsorted tail that is sorted and folded in whenever it grows to a quarter
// of the array, so that adding costs O(log n) amortised and memory is about
// 18 bytes per distinct value, not a tree node per value.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace delayline {

using ValueCount = std::pair<int64_t, uint64_t>;

struct Tally {
    std::vector<ValueCount> counts; // ascending, distinct values
    std::vector<int64_t> pending;   // added since the last fold, in any order
    uint64_t total = 0;             // values added
};

void addValue(Tally& tally, int64_t value);

// Folds the pending values in: afterwards `counts` holds every value.
void settle(Tally& tally);

// Adds every value of the settled `from`, each moved by `shift`, to `into`,
// which settles first.
void mergeTally(Tally& into, const Tally& from, int64_t shift);

// The value at the nearest rank of `percent` (1 to 100); the tally is settled and not empty.
int64_t tallyPercentile(const Tally& tally, uint64_t percent);

} // namespace delayline
