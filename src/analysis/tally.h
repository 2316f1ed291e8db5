// A tally of integer values: each distinct value with how often it occurs,
// packed as one ascending run of varints (LEB128, 7 bits a byte): per
// distinct value its distance from the one before (the first as a zigzag
// number, 0 1 -1 2 -2 … as 0 1 2 3 4 …) and then its count.
//
//   values 40 ×3, 41 ×1, 300 ×2:  0x50 0x03 | 0x01 0x01 | 0x83 0x02 0x02
//
// Values that vary by little take about two bytes each. New values wait in
// a short unsorted tail that is sorted and folded in whenever it grows to a
// quarter of the distinct values (or 2048), so that adding costs O(log n) amortised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace delayline {

using ValueCount = std::pair<int64_t, uint64_t>;

struct Tally {
    std::vector<uint8_t> packed;  // the distinct values so far, ascending
    std::vector<int64_t> pending; // added since the last fold, in any order
    uint64_t total = 0;           // values added
    uint64_t distinct = 0;        // values in `packed`
};

// Walks a settled tally's values in ascending order:
//   for (TallyCursor c{&tally}; nextValue(c);) use(c.value, c.count);
struct TallyCursor {
    const Tally* tally;
    size_t at = 0;
    int64_t value = 0;
    uint64_t count = 0;
};

// Steps to the next distinct value; false past the last.
bool nextValue(TallyCursor& cursor);

// A settled tally's (value, count) pairs as a range, for the rank walk of
// base/counts.h: an iterator equals the end once it has stepped past the last.
struct TallyIterator {
    TallyCursor cursor;
    bool done = false;

    ValueCount operator*() const { return {cursor.value, cursor.count}; }
    TallyIterator& operator++()
    {
        done = !nextValue(cursor);
        return *this;
    }
    bool operator==(const TallyIterator& other) const { return done == other.done; }
};

struct TallyValues {
    const Tally* tally;

    [[nodiscard]] TallyIterator begin() const { return ++TallyIterator{TallyCursor{tally}}; }
    [[nodiscard]] TallyIterator end() const { return TallyIterator{TallyCursor{tally}, true}; }
};

void addValue(Tally& tally, int64_t value);

// Folds the pending values in: afterwards `packed` holds every value.
void settle(Tally& tally);

// Adds every value of the settled `from` to `into`, which settles first.
void mergeTally(Tally& into, const Tally& from);

// Replaces every value v of the settled tally by remap(v) (any function of it).
void remapTally(Tally& tally, int64_t (*remap)(int64_t));

// The value at the nearest rank of `percent` (1 to 100); the tally is settled and not empty.
int64_t tallyPercentile(const Tally& tally, uint64_t percent);

// The smallest and the largest value; the tally is settled and not empty.
int64_t tallyMin(const Tally& tally);
int64_t tallyMax(const Tally& tally);

} // namespace delayline
