// The transits of a stream's received packets and its clock skew.
#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/capturestages.h"

namespace delayline {

namespace {

__int128 transitBeforeSkew(const Transits& transits, const Arrival& a)
{
    return static_cast<__int128>(a.timeNs - transits.firstTimeNs) * transits.rate -
           static_cast<__int128>(a.ts - transits.firstTs) * 1000000000;
}

// The same double as static_cast<double>(value), quicker for a value within 64 bits.
double toDouble(__int128 value)
{
    return value >= INT64_MIN && value <= INT64_MAX ? static_cast<double>(static_cast<int64_t>(value))
                                                    : static_cast<double>(value);
}

SkewEstimate estimateOf(const std::optional<SkewLine>& line)
{
    if (!line)
        return {};
    return {true, line->slope * PPM};
}

} // namespace

__int128 transitOf(const Transits& transits, const Arrival& a)
{
    __int128 transit = transitBeforeSkew(transits, a);
    if (transits.removedPerTs == 0)
        return transit;
    // The bound keeps the absurd estimate of a capture whose times jump by years within the transit's range.
    double amount = std::round(transits.removedPerTs * static_cast<double>(a.ts - transits.firstTs));
    return transit - static_cast<__int128>(std::clamp(amount, -1e36, 1e36));
}

void removeSkew(double ppm, Transits& transits)
{
    // s seconds per second of send time (ts - firstTs) / rate is, in the transit's ns * Hz, s * (ts - firstTs) * 1e9.
    transits.removedPerTs = ppm == 0 ? 0 : ppm / PPM * 1e9;
}

SkewEstimate estimateStreamSkew(const CaptureList<Arrival>& arrivals, const Transits& transits)
{
    const double rate = static_cast<double>(transits.rate);
    auto pointOf = [&](const Arrival& a) {
        return SkewPoint{static_cast<double>(a.ts - transits.firstTs) / rate,
                         toDouble(transitBeforeSkew(transits, a)) / (rate * 1e9)};
    };
    // In sequence order the points mostly come in order of send time too: the
    // hull then grows as they come, and no list of them is made.
    std::vector<SkewPoint> hull;
    SkewPoint previous;
    double first = 0, last = 0, sum = 0;
    bool sorted = true;
    uint64_t count = 0;
    for (const Arrival& a : arrivals) {
        if (a.timeNs == NOT_RECEIVED)
            continue;
        const SkewPoint p = pointOf(a);
        sorted = sorted && (count == 0 || !earlierSent(p, previous));
        if (sorted)
            extendLowerHull(hull, p);
        first = count == 0 ? p.t : std::min(first, p.t);
        last = count == 0 ? p.t : std::max(last, p.t);
        sum += p.t;
        previous = p;
        ++count;
    }
    if (count < MIN_SKEW_PACKETS || last - first < MIN_SKEW_SECONDS)
        return {};
    if (sorted)
        return estimateOf(skewFromHull(hull, sum / static_cast<double>(count)));
    std::vector<SkewPoint> points;
    points.reserve(count);
    for (const Arrival& a : arrivals)
        if (a.timeNs != NOT_RECEIVED)
            points.push_back(pointOf(a));
    return estimateOf(estimateSkew(points));
}

} // namespace delayline
