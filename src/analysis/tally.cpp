#include "analysis/tally.h"

#include <algorithm>

#include "base/counts.h"

namespace delayline {

namespace {

// The tail is folded in no sooner than this: each fold walks every packed
// value, so a short tail on a tally of many values costs more than its sort.
constexpr uint64_t MIN_PENDING = 2048;

void putVarint(std::vector<uint8_t>& out, uint64_t v)
{
    for (; v >= 0x80; v >>= 7)
        out.push_back(static_cast<uint8_t>(v | 0x80));
    out.push_back(static_cast<uint8_t>(v));
}

uint64_t getVarint(const std::vector<uint8_t>& in, size_t& at)
{
    uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
        uint8_t byte = in[at++];
        v |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if (byte < 0x80)
            return v;
    }
}

// Packs ascending values with their counts, equal values joined.
struct Packer {
    Tally tally;
    int64_t written = 0; // the last value packed
    int64_t value = 0;   // the value being counted
    uint64_t count = 0;
};

void flush(Packer& p)
{
    if (p.count == 0)
        return;
    int64_t v = p.value;
    putVarint(p.tally.packed, p.tally.distinct == 0 ? (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63)
                                                    : static_cast<uint64_t>(v - p.written));
    putVarint(p.tally.packed, p.count);
    ++p.tally.distinct;
    p.written = v;
    p.count = 0;
}

void pack(Packer& p, int64_t value, uint64_t count)
{
    if (p.count > 0 && value != p.value)
        flush(p);
    p.value = value;
    p.count += count;
}

// Ends the packing into `into`, keeping its total and pending values.
void finishPacking(Packer& p, Tally& into)
{
    flush(p);
    p.tally.packed.shrink_to_fit();
    into.packed = std::move(p.tally.packed);
    into.distinct = p.tally.distinct;
}

// Packs the values of the settled `a` and the ascending distinct values `b`
// with their counts into `into`.
void unite(Tally& into, const Tally& a, const std::vector<ValueCount>& b)
{
    Packer p;
    p.tally.packed.reserve(a.packed.size() + 2 * b.size());
    TallyCursor c{&a};
    bool more = nextValue(c);
    for (const auto& [v, count] : b) {
        for (; more && c.value <= v; more = nextValue(c))
            pack(p, c.value, c.count);
        pack(p, v, count);
    }
    for (; more; more = nextValue(c))
        pack(p, c.value, c.count);
    finishPacking(p, into);
}

// The distinct values of `values` with their counts, ascending. Values
// within a span of a few times their number are counted into a table; any
// others are sorted.
std::vector<ValueCount> countValues(std::vector<int64_t>& values)
{
    std::vector<ValueCount> counted;
    auto [low, high] = std::minmax_element(values.begin(), values.end());
    const int64_t first = *low;
    const uint64_t span = static_cast<uint64_t>(*high) - static_cast<uint64_t>(first);
    if (span < 4 * values.size()) {
        std::vector<uint32_t> counts(span + 1, 0);
        for (int64_t v : values)
            ++counts[static_cast<uint64_t>(v) - static_cast<uint64_t>(first)];
        for (uint64_t k = 0; k <= span; ++k)
            if (counts[k] > 0)
                counted.push_back({static_cast<int64_t>(static_cast<uint64_t>(first) + k), counts[k]});
        return counted;
    }
    std::sort(values.begin(), values.end());
    for (int64_t v : values) {
        if (!counted.empty() && counted.back().first == v)
            ++counted.back().second;
        else
            counted.push_back({v, 1});
    }
    return counted;
}

} // namespace

bool nextValue(TallyCursor& cursor)
{
    const std::vector<uint8_t>& in = cursor.tally->packed;
    if (cursor.at == in.size())
        return false;
    bool first = cursor.at == 0;
    uint64_t gap = getVarint(in, cursor.at);
    cursor.value = first ? static_cast<int64_t>(gap >> 1) ^ -static_cast<int64_t>(gap & 1)
                         : cursor.value + static_cast<int64_t>(gap);
    cursor.count = getVarint(in, cursor.at);
    return true;
}

void addValue(Tally& tally, int64_t value)
{
    tally.pending.push_back(value);
    ++tally.total;
    if (tally.pending.size() >= std::max<uint64_t>(MIN_PENDING, tally.distinct / 4))
        settle(tally);
}

void settle(Tally& tally)
{
    if (tally.pending.empty())
        return;
    unite(tally, tally, countValues(tally.pending));
    tally.pending.clear();
    tally.pending.shrink_to_fit();
}

void mergeTally(Tally& into, const Tally& from)
{
    settle(into);
    Packer p;
    p.tally.packed.reserve(into.packed.size() + from.packed.size());
    TallyCursor a{&into}, b{&from};
    bool moreA = nextValue(a), moreB = nextValue(b);
    while (moreA || moreB) {
        if (moreA && (!moreB || a.value <= b.value)) {
            pack(p, a.value, a.count);
            moreA = nextValue(a);
        } else {
            pack(p, b.value, b.count);
            moreB = nextValue(b);
        }
    }
    finishPacking(p, into);
    into.total += from.total;
}

void remapTally(Tally& tally, int64_t (*remap)(int64_t))
{
    std::vector<ValueCount> values;
    values.reserve(tally.distinct);
    for (TallyCursor c{&tally}; nextValue(c);)
        values.push_back({remap(c.value), c.count});
    std::sort(values.begin(), values.end());
    Packer p;
    for (const auto& [value, count] : values)
        pack(p, value, count);
    finishPacking(p, tally);
}

int64_t tallyPercentile(const Tally& tally, uint64_t percent)
{
    return (*entryAtRank(TallyValues{&tally}, nearestRank(percent, tally.total))).first;
}

int64_t tallyMin(const Tally& tally)
{
    TallyCursor c{&tally};
    nextValue(c);
    return c.value;
}

int64_t tallyMax(const Tally& tally)
{
    TallyCursor c{&tally};
    while (nextValue(c)) {
    }
    return c.value;
}

} // namespace delayline
