#include "analysis/tally.h"

#include <algorithm>

#include "analysis/counts.h"

namespace delayline {

namespace {

// The ascending union of two ascending runs, counts of equal values added.
std::vector<ValueCount> unite(const std::vector<ValueCount>& a, const std::vector<ValueCount>& b, int64_t shiftB)
{
    std::vector<ValueCount> out;
    out.reserve(a.size() + b.size());
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        if (j == b.size() || (i < a.size() && a[i].first < b[j].first + shiftB)) {
            out.push_back(a[i++]);
        } else if (i == a.size() || b[j].first + shiftB < a[i].first) {
            out.push_back({b[j].first + shiftB, b[j].second});
            ++j;
        } else {
            out.push_back({a[i].first, a[i].second + b[j].second});
            ++i;
            ++j;
        }
    }
    return out;
}

} // namespace

void addValue(Tally& tally, int64_t value)
{
    tally.pending.push_back(value);
    ++tally.total;
    if (tally.pending.size() >= std::max<size_t>(64, tally.counts.size() / 4))
        settle(tally);
}

void settle(Tally& tally)
{
    if (tally.pending.empty())
        return;
    std::sort(tally.pending.begin(), tally.pending.end());
    std::vector<ValueCount> fresh;
    for (int64_t v : tally.pending) {
        if (!fresh.empty() && fresh.back().first == v)
            ++fresh.back().second;
        else
            fresh.push_back({v, 1});
    }
    tally.counts = unite(tally.counts, fresh, 0);
    tally.pending.clear();
    tally.pending.shrink_to_fit();
}

void mergeTally(Tally& into, const Tally& from, int64_t shift)
{
    settle(into);
    into.counts = unite(into.counts, from.counts, shift);
    into.total += from.total;
}

int64_t tallyPercentile(const Tally& tally, uint64_t percent)
{
    return valueAtRank(tally.counts, nearestRank(percent, tally.total));
}

} // namespace delayline
