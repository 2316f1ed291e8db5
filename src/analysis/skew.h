// Clock skew between a sender and the clock that timed its packets'
// arrivals. Each received packet is a point (t, d): t its send time (its
// timestamp over the clock rate), d its transit (arrival time minus t), both
// in seconds. A skew makes d grow by the same amount per second of t; the
// network's own delays only ever add to a floor. The estimate is the line
// a·t + b below every point that minimises the sum of the points' heights
// above it (the linear program of Moon, Skelly and Towsley, 1999). Its
// optimum is the edge of the points' lower convex hull over the mean of the
// t, which is how it is found here: O(n log n) for the sort, O(n) after.
#pragma once

#include <optional>
#include <span>
#include <vector>

namespace delayline {

struct SkewPoint {
    double t = 0; // send time, s
    double d = 0; // transit, s
};

struct SkewLine {
    double slope = 0;     // the skew: seconds of transit gained per second of send time
    double intercept = 0; // the line's transit at t = 0, s
};

// The order of the points in send time, and in transit among equal send times.
inline bool earlierSent(const SkewPoint& a, const SkewPoint& b)
{
    return a.t < b.t || (a.t == b.t && a.d < b.d);
}

// Parts per million of a slope.
constexpr double PPM = 1e6;

// The lower convex hull of the points, from the earliest send time to the
// latest: of several points with one t only the lowest, and no vertex on a
// straight line between its neighbours. The points need not be sorted.
std::vector<SkewPoint> lowerHull(std::span<const SkewPoint> points);

// Twice the signed area of the triangle a, b, c: above zero when c lies to
// the left of the line from a to b (a turn up, seen along the t axis).
inline double turn(const SkewPoint& a, const SkewPoint& b, const SkewPoint& c)
{
    return (b.t - a.t) * (c.d - a.d) - (b.d - a.d) * (c.t - a.t);
}

// Adds `p` to the lower hull of the points before it, none of which comes
// after `p` by earlierSent(): the hull of a sorted list, one point at a time
// (inline: it runs once for every packet of a capture's stream).
inline void extendLowerHull(std::vector<SkewPoint>& hull, const SkewPoint& p)
{
    if (!hull.empty() && hull.back().t == p.t)
        return; // a higher point of the same send time
    while (hull.size() >= 2 && turn(hull[hull.size() - 2], hull.back(), p) <= 0)
        hull.pop_back();
    hull.push_back(p);
}

// The line of estimateSkew() from the points' lower hull and the mean of their t.
std::optional<SkewLine> skewFromHull(std::span<const SkewPoint> hull, double meanT);

// The line below every point with the least sum of heights above it: the
// hull edge whose send times span the mean of the points' t (when the mean
// falls on a vertex, the edge that starts there, or the last one). Nothing
// when fewer than two distinct send times make a line.
std::optional<SkewLine> estimateSkew(std::span<const SkewPoint> points);

} // namespace delayline
