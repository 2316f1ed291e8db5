#include "analysis/skew.h"

#include <algorithm>

namespace delayline {

namespace {

// Twice the signed area of the triangle a, b, c: above zero when c lies to
// the left of the line from a to b (a turn up, seen along the t axis).
double turn(const SkewPoint& a, const SkewPoint& b, const SkewPoint& c)
{
    return (b.t - a.t) * (c.d - a.d) - (b.d - a.d) * (c.t - a.t);
}

} // namespace

std::vector<SkewPoint> lowerHull(std::span<const SkewPoint> points)
{
    // Captured packets come nearly in order of send time, often fully: then
    // there is nothing to sort, and no sorted copy to make.
    std::vector<SkewPoint> copy;
    std::span<const SkewPoint> sorted = points;
    if (!std::is_sorted(points.begin(), points.end(), earlierSent)) {
        copy.assign(points.begin(), points.end());
        std::sort(copy.begin(), copy.end(), earlierSent);
        sorted = copy;
    }
    std::vector<SkewPoint> hull;
    for (const SkewPoint& p : sorted)
        extendLowerHull(hull, p);
    return hull;
}

void extendLowerHull(std::vector<SkewPoint>& hull, const SkewPoint& p)
{
    if (!hull.empty() && hull.back().t == p.t)
        return; // a higher point of the same send time
    while (hull.size() >= 2 && turn(hull[hull.size() - 2], hull.back(), p) <= 0)
        hull.pop_back();
    hull.push_back(p);
}

std::optional<SkewLine> estimateSkew(std::span<const SkewPoint> points)
{
    std::vector<SkewPoint> hull = lowerHull(points);
    if (hull.size() < 2)
        return std::nullopt;
    double sum = 0;
    for (const SkewPoint& p : points)
        sum += p.t;
    return skewFromHull(hull, sum / static_cast<double>(points.size()));
}

std::optional<SkewLine> skewFromHull(std::span<const SkewPoint> hull, double mean)
{
    if (hull.size() < 2)
        return std::nullopt;
    size_t k = 0;
    while (k + 2 < hull.size() && hull[k + 1].t <= mean)
        ++k;
    const SkewPoint& a = hull[k];
    const SkewPoint& b = hull[k + 1];
    SkewLine line;
    line.slope = (b.d - a.d) / (b.t - a.t);
    line.intercept = a.d - line.slope * a.t;
    return line;
}

} // namespace delayline
