// The entries of a capture's profile, slot by slot in time.
#include <algorithm>

#include "analysis/capturestages.h"
#include "base/quotient.h"

namespace delayline {

namespace {

// Numbers missing between two packets below this take the quick way (their
// product with the interval fits).
constexpr int64_t QUICK_NUMBERS = 3000;

// A profile entry: a transit above the smallest, in ms rounded, plus the
// delay asked for; false when it would pass INT32_MAX.
bool entryOf(__int128 aboveSmallest, const QuickDivisor& perMs, int32_t delay, int32_t& entry)
{
    const __int128 numerator = aboveSmallest + perMs.divisor / 2;
    // Within 64 bits the division needs no divider.
    const __int128 ms = (numerator <= UINT64_MAX ? quotient(static_cast<uint64_t>(numerator), perMs)
                                                 : numerator / perMs.divisor) +
                        delay;
    entry = static_cast<int32_t>(ms);
    return ms <= INT32_MAX;
}

// The smallest transit of the received packets, with the skew taken out.
__int128 smallestTransit(const CaptureList<FirstArrival>& arrivals, const Transits& transits)
{
    __int128 smallest = transitOf(transits, arrivals[0]);
    for (const FirstArrival& a : arrivals)
        if (a.timeNs != NOT_RECEIVED)
            smallest = std::min(smallest, transitOf(transits, a));
    return smallest;
}

} // namespace

// Slot by slot in time from 0 for the first received packet in sequence: a
// packet's slot is its timestamp's distance from that packet's over the
// packet interval, rounded, but at least one slot past the previous packet's
// and the numbers missing between them (by sequence number when the interval
// is unknown). The numbers missing before a packet are the slots right after
// the one before it (-1); the rest is silence, which holds that one's entry.
bool profileOfArrivals(const CaptureList<FirstArrival>& arrivals, const Transits& transits, __int128 smallest,
                       int64_t interval, int32_t delay, CaptureProfile& result, std::string& fault)
{
    if (transits.removedPerTs != 0)
        smallest = smallestTransit(arrivals, transits);
    // ns * Hz in one ms (the clock rate is below 2^32)
    const QuickDivisor perMs = quickDivisor(static_cast<uint64_t>(transits.rate) * 1000000);
    const int64_t slotBound = MAX_SLOTS_PER_PACKET * static_cast<int64_t>(result.packets) + MAX_SPAN_SLACK;
    CaptureList<int32_t>& profile = result.profile;
    reserveCaptureList(profile, arrivals.size());
    int64_t slot = 0;
    size_t previous = 0;
    std::vector<SlotShift>& shifts = result.slots.shifts;
    shifts.assign(1, SlotShift{0, 0});
    int32_t entry = 0;
    int64_t sinceFirst = 0, intervals = 0; // the previous packet's timestamp from the first's, and over the interval
    for (size_t k = 0; k < arrivals.size(); ++k) {
        const FirstArrival& a = arrivals[k];
        if (a.timeNs == NOT_RECEIVED)
            continue;
        if (k > 0) {
            const int64_t numbers = static_cast<int64_t>(k - previous);
            int64_t byTime = static_cast<int64_t>(k);
            if (interval > 0) {
                // Where the timestamp moved on by one interval for each number, as many intervals
                // more without a division (adding whole intervals to a quotient that is not
                // negative does not change its rounding).
                const int64_t ts = a.ts - arrivals[0].ts;
                intervals = ts >= 0 && sinceFirst >= 0 && numbers <= QUICK_NUMBERS && ts - sinceFirst == interval * numbers
                                ? intervals + numbers
                                : roundedQuotient(ts, interval);
                sinceFirst = ts;
                byTime = intervals;
            }
            int64_t next = std::max(byTime, slot + numbers);
            if (next >= slotBound) {
                fault = "the timestamps of the stream jump too far to be one stream";
                return false;
            }
            int64_t lost = numbers - 1;
            int64_t silent = next - slot - 1 - lost;
            result.lost += static_cast<uint64_t>(lost);
            result.silentSlots += static_cast<uint64_t>(silent);
            if (lost > 0)
                profile.insert(profile.end(), static_cast<size_t>(lost), -1);
            if (silent > 0)
                profile.insert(profile.end(), static_cast<size_t>(silent), entry);
            if (next - slot != numbers)
                shifts.push_back(SlotShift{static_cast<int64_t>(k), next});
            slot = next;
        }
        if (!entryOf(transitOf(transits, a) - smallest, perMs, delay, entry)) {
            fault = "an entry of the profile would pass 2147483647 ms";
            return false;
        }
        profile.push_back(entry);
        previous = k;
    }
    return true;
}

int64_t slotOfNumber(const ProfileSlots& slots, int64_t seq)
{
    const int64_t number = seq - slots.firstSeq;
    // The last shift at or before the number (the first is at 0).
    auto after = std::upper_bound(slots.shifts.begin(), slots.shifts.end(), number,
                                  [](int64_t n, const SlotShift& s) { return n < s.number; });
    const SlotShift& shift = *(after - 1);
    return shift.slot + number - shift.number;
}

} // namespace delayline
