// The transits of a stream's received packets and its clock skew.
#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/capturestages.h"

namespace delayline {

namespace {

// The same double as static_cast<double>(value), quicker for a value within 64 bits.
double toDouble(__int128 value)
{
    return value >= INT64_MIN && value <= INT64_MAX ? static_cast<double>(static_cast<int64_t>(value))
                                                    : static_cast<double>(value);
}

// The points (send time, transit) of the received packets, in seconds.
struct PointOf {
    const Transits& transits;
    double rate;
    SkewPoint operator()(const FirstArrival& a) const { return of(a, transitBeforeSkew(transits, a)); }
    SkewPoint of(const FirstArrival& a, __int128 transit) const
    {
        return SkewPoint{static_cast<double>(a.ts - transits.firstTs) / rate, toDouble(transit) / (rate * 1e9)};
    }
};

// A route change is a step of the base delay of at least MIN_STEP s with
// STEADY_WINDOWS windows of send time on each side in which the base delay
// holds: every window's lowest transit (skew taken out) lies within FLAT of
// its side's lowest, so that a queue that builds up and drains is no step.
constexpr double WINDOW_SECONDS = 1;
constexpr size_t STEADY_WINDOWS = 10;
constexpr size_t MIN_FILLED_WINDOWS = 5; // of each side's, with a packet
constexpr double MIN_STEP = 0.005;
constexpr double FLAT = 0.004;
// Segments between route changes whose estimates lie this close give one skew.
constexpr double AGREEING_PPM = 5;

// The lowest transit of a window of send time, and its send time.
struct Window {
    double lowest = HUGE_VAL;
    double at = 0;
};

// The estimate over the points whose send time lies in [from, to), and the
// range of their send times; unknown when they are too few or too close.
struct RangeSkew {
    bool known = false;
    double ppm = 0;
    double first = 0, last = 0;
    double origin = 0; // the send time of the first point, where `windows` start
    __int128 smallest = 0; // the smallest transit before skew, ns * Hz
};

// With `windows`, also the lowest transit of each window of send time from
// the first point's on (earlier ones count in the first window); none when
// they would be more than `maxWindows`.
RangeSkew skewOfRange(const CaptureList<FirstArrival>& arrivals, const PointOf& pointOf, double from, double to,
                      std::vector<Window>* windows = nullptr, size_t maxWindows = 0)
{
    // In sequence order the points mostly come in order of send time too: the
    // hull then grows as they come, and no list of them is made.
    std::vector<SkewPoint> hull;
    SkewPoint previous;
    RangeSkew range;
    double sum = 0;
    bool sorted = true;
    uint64_t count = 0;
    for (const FirstArrival& a : arrivals) {
        if (a.timeNs == NOT_RECEIVED)
            continue;
        const __int128 transit = transitBeforeSkew(pointOf.transits, a);
        const SkewPoint p = pointOf.of(a, transit);
        if (p.t < from || p.t >= to)
            continue;
        range.smallest = count == 0 ? transit : std::min(range.smallest, transit);
        sorted = sorted && (count == 0 || !earlierSent(p, previous));
        if (sorted)
            extendLowerHull(hull, p);
        if (windows) {
            range.origin = count == 0 ? p.t : range.origin;
            const double offset = (p.t - range.origin) / WINDOW_SECONDS;
            if (offset >= static_cast<double>(maxWindows)) {
                windows->clear();
                windows = nullptr;
            } else {
                const size_t k = offset > 0 ? static_cast<size_t>(offset) : 0;
                if (k >= windows->size())
                    windows->resize(k + 1);
                Window& w = (*windows)[k];
                if (p.d < w.lowest)
                    w = Window{p.d, p.t};
            }
        }
        range.first = count == 0 ? p.t : std::min(range.first, p.t);
        range.last = count == 0 ? p.t : std::max(range.last, p.t);
        sum += p.t;
        previous = p;
        ++count;
    }
    if (count < MIN_SKEW_PACKETS || range.last - range.first < MIN_SKEW_SECONDS)
        return range;
    std::optional<SkewLine> line;
    if (sorted) {
        line = skewFromHull(hull, sum / static_cast<double>(count));
    } else {
        std::vector<SkewPoint> points;
        points.reserve(count);
        for (const FirstArrival& a : arrivals) {
            if (a.timeNs == NOT_RECEIVED)
                continue;
            if (const SkewPoint p = pointOf(a); p.t >= from && p.t < to)
                points.push_back(p);
        }
        line = estimateSkew(points);
    }
    range.known = line.has_value();
    range.ppm = line ? line->slope * PPM : 0;
    return range;
}

// The route changes of the stream whose windows start at `first`, with a
// skew of `ppm` taken out of their lowest transits.
std::vector<RouteChange> routeChangesOf(const std::vector<Window>& windows, double first, double ppm)
{
    std::vector<double> level(windows.size(), HUGE_VAL);
    for (size_t k = 0; k < windows.size(); ++k)
        if (windows[k].lowest != HUGE_VAL)
            level[k] = windows[k].lowest - ppm / PPM * windows[k].at;
    // Whether the windows [begin, end) hold a base delay, and its level.
    auto steady = [&level](size_t begin, size_t end, double& lowest) {
        double highest = -HUGE_VAL;
        size_t filled = 0;
        lowest = HUGE_VAL;
        for (size_t k = begin; k < end; ++k) {
            if (level[k] == HUGE_VAL)
                continue;
            lowest = std::min(lowest, level[k]);
            highest = std::max(highest, level[k]);
            ++filled;
        }
        return filled >= MIN_FILLED_WINDOWS && highest - lowest <= FLAT;
    };
    std::vector<RouteChange> changes;
    size_t best = 0;
    double bestStep = 0;
    auto keep = [&]() {
        if (bestStep != 0)
            changes.push_back(RouteChange{first + static_cast<double>(best) * WINDOW_SECONDS,
                                          static_cast<int64_t>(std::llround(bestStep * 1000))});
        bestStep = 0;
    };
    for (size_t k = STEADY_WINDOWS; k + STEADY_WINDOWS <= windows.size(); ++k) {
        double before = 0, after = 0;
        if (!steady(k - STEADY_WINDOWS, k, before) || !steady(k, k + STEADY_WINDOWS, after) ||
            std::fabs(after - before) < MIN_STEP)
            continue;
        // Of the boundaries that see one step, the one where it is largest.
        if (bestStep != 0 && k - best >= STEADY_WINDOWS)
            keep();
        if (std::fabs(after - before) > std::fabs(bestStep)) {
            best = k;
            bestStep = after - before;
        }
    }
    keep();
    return changes;
}

// The estimates of the segments between route changes, with their durations.
struct Segments {
    std::vector<double> ppm, seconds; // of the segments that have an estimate
    std::vector<double> sides;        // each segment's estimate, or the stream's where it has none
    bool agree = false;
    double combined = 0; // weighted by duration, when they agree
};

Segments segmentsOf(const CaptureList<FirstArrival>& arrivals, const PointOf& pointOf,
                    const std::vector<RouteChange>& changes, double wholePpm)
{
    Segments segments;
    for (size_t k = 0; k <= changes.size(); ++k) {
        const RangeSkew range = skewOfRange(arrivals, pointOf, k == 0 ? -HUGE_VAL : changes[k - 1].atSeconds,
                                            k == changes.size() ? HUGE_VAL : changes[k].atSeconds);
        segments.sides.push_back(range.known ? range.ppm : wholePpm);
        if (range.known) {
            segments.ppm.push_back(range.ppm);
            segments.seconds.push_back(range.last - range.first);
        }
    }
    if (segments.ppm.empty())
        return segments;
    const auto [low, high] = std::minmax_element(segments.ppm.begin(), segments.ppm.end());
    segments.agree = *high - *low <= AGREEING_PPM;
    double weighted = 0, total = 0;
    for (size_t k = 0; k < segments.ppm.size(); ++k) {
        weighted += segments.ppm[k] * segments.seconds[k];
        total += segments.seconds[k];
    }
    segments.combined = total > 0 ? weighted / total : segments.ppm.front();
    return segments;
}

// Each change's size from the windows beside it, with the skew of the
// segment on each side taken out.
void measureChanges(std::vector<RouteChange>& changes, const std::vector<Window>& windows, double first,
                    const std::vector<double>& sides)
{
    for (size_t j = 0; j < changes.size(); ++j) {
        const double at = changes[j].atSeconds;
        const size_t k = static_cast<size_t>(std::llround((at - first) / WINDOW_SECONDS));
        auto level = [&](size_t begin, size_t end, double ppm) {
            double lowest = HUGE_VAL;
            for (size_t w = begin; w < end; ++w)
                if (windows[w].lowest != HUGE_VAL)
                    lowest = std::min(lowest, windows[w].lowest - ppm / PPM * (windows[w].at - at));
            return lowest;
        };
        const double step = level(k, k + STEADY_WINDOWS, sides[j + 1]) - level(k - STEADY_WINDOWS, k, sides[j]);
        changes[j].ms = static_cast<int64_t>(std::llround(step * 1000));
    }
}

bool sameTimes(const std::vector<RouteChange>& a, const std::vector<RouteChange>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const RouteChange& x, const RouteChange& y) { return x.atSeconds == y.atSeconds; });
}

} // namespace

void removeSkew(double ppm, Transits& transits)
{
    // s seconds per second of send time (ts - firstTs) / rate is, in the transit's ns * Hz, s * (ts - firstTs) * 1e9.
    transits.removedPerTs = ppm == 0 ? 0 : ppm / PPM * 1e9;
}

__int128 estimateStreamSkew(const CaptureList<FirstArrival>& arrivals, const Transits& transits, CaptureProfile& result)
{
    const PointOf pointOf{transits, static_cast<double>(transits.rate)};
    std::vector<Window> windows;
    // Windows far more than the packets tell no base delay (and would take memory without bound).
    const size_t maxWindows = 16 * static_cast<size_t>(result.packets) + 4096;
    const RangeSkew whole = skewOfRange(arrivals, pointOf, -HUGE_VAL, HUGE_VAL, &windows, maxWindows);
    if (!whole.known)
        return whole.smallest;
    result.skewKnown = true;
    result.skewPpm = whole.ppm;
    if (windows.size() < 2 * STEADY_WINDOWS)
        return whole.smallest;
    std::vector<RouteChange> changes = routeChangesOf(windows, whole.origin, whole.ppm);
    if (changes.empty())
        return whole.smallest;
    Segments segments = segmentsOf(arrivals, pointOf, changes, whole.ppm);
    // Steps seen through the whole stream's estimate, which they bend, are looked for again through the segments'.
    if (segments.agree) {
        std::vector<RouteChange> again = routeChangesOf(windows, whole.origin, segments.combined);
        if (!sameTimes(again, changes))
            segments = segmentsOf(arrivals, pointOf, again, whole.ppm);
        changes = std::move(again);
    }
    measureChanges(changes, windows, whole.origin, segments.sides);
    result.routeChanges = changes;
    result.skewKnown = segments.agree;
    result.skewPpm = segments.agree ? segments.combined : 0;
    if (!segments.agree)
        result.segmentPpm = segments.ppm;
    return whole.smallest;
}

} // namespace delayline
