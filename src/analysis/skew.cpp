/*
 * Turns a stream's points into a skew line: the points are put in sending order, folded one by one
 * into a lower hull, and one hull edge is extended to a line.
 */
#include "analysis/skew.h"

#include <algorithm>

namespace delayline {

std::vector<SkewPoint> lowerHull(std::span<const SkewPoint> points)
{
    auto earlier = [](const SkewPoint& a, const SkewPoint& b) { return earlierSent(a, b); };
    // Captured packets mostly come in order of send time: then there is
    // nothing to sort, and no sorted copy to make.
    std::vector<SkewPoint> copy;
    // Views either the caller's points or `copy`, which is declared outside the branch so that it
    // outlives the loop below.
    std::span<const SkewPoint> sorted = points;
    if (!std::is_sorted(points.begin(), points.end(), earlier)) {
        copy.assign(points.begin(), points.end());
        std::sort(copy.begin(), copy.end(), earlier);
        sorted = copy;
    }
    std::vector<SkewPoint> hull;
    for (const SkewPoint& p : sorted)
        extendLowerHull(hull, p);
    return hull;
}

std::optional<SkewLine> estimateSkew(std::span<const SkewPoint> points)
{
    std::vector<SkewPoint> hull = lowerHull(points);
    if (hull.size() < 2)
        return std::nullopt;
    // The mean is over all points, not the hull's: the summed heights depend on the line only
    // through its value at that mean.
    double sum = 0;
    for (const SkewPoint& p : points)
        sum += p.t;
    return skewFromHull(hull, sum / static_cast<double>(points.size()));
}

namespace {

SkewLine lineThrough(const SkewPoint& a, const SkewPoint& b)
{
    SkewLine line;
    // Never divides by zero on a hull from extendLowerHull(), which keeps one point per send time.
    line.slope = (b.d - a.d) / (b.t - a.t);
    line.intercept = a.d - line.slope * a.t;
    return line;
}

} // namespace

std::optional<SkewLine> skewFromHull(std::span<const SkewPoint> hull, double mean)
{
    if (hull.size() < 2)
        return std::nullopt;
    size_t k = 0;
    // With vertices at t = 0, 4, 10, a mean of 4 moves k to 1, the edge from 4 to 10; the size
    // test keeps hull[k + 1] in range.
    while (k + 2 < hull.size() && hull[k + 1].t <= mean)
        ++k;
    return lineThrough(hull[k], hull[k + 1]);
}

} // namespace delayline
