#include "analysis/skew.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using delayline::SkewLine;
using delayline::SkewPoint;

namespace {

std::vector<std::pair<double, double>> pairsOf(const std::vector<SkewPoint>& points)
{
    std::vector<std::pair<double, double>> out;
    for (const SkewPoint& p : points)
        out.emplace_back(p.t, p.d);
    return out;
}

// The sum of the points' heights above the line, and whether none is below it.
double heights(const std::vector<SkewPoint>& points, double slope, double intercept, bool& below)
{
    double sum = 0;
    below = false;
    for (const SkewPoint& p : points) {
        double h = p.d - (slope * p.t + intercept);
        below = below || h < -1e-9;
        sum += h;
    }
    return sum;
}

} // namespace

TEST(Skew, HullAndEdgeOfAHandDrawnSet)
{
    // Drawn on paper: the lower hull is (0,5) (1,2) (3,1) (5,2) (7,6); (2,3),
    // (4,4) and the second points at t = 3 and t = 5 lie above it. The mean of
    // the t is 30/9 = 3.33, inside the edge (3,1)-(5,2): slope 1/2, through (3,1).
    std::vector<SkewPoint> points = {{4, 4}, {0, 5}, {3, 7}, {7, 6}, {2, 3}, {5, 2}, {1, 2}, {3, 1}, {5, 9}};
    std::vector<std::pair<double, double>> hull = {{0, 5}, {1, 2}, {3, 1}, {5, 2}, {7, 6}};
    EXPECT_EQ(pairsOf(delayline::lowerHull(points)), hull);
    std::optional<SkewLine> line = delayline::estimateSkew(points);
    ASSERT_TRUE(line);
    EXPECT_DOUBLE_EQ(line->slope, 0.5);
    EXPECT_DOUBLE_EQ(line->intercept, -0.5);

    // Every order of the same points gives the same hull and line.
    std::mt19937 random(7);
    for (int k = 0; k < 20; ++k) {
        std::shuffle(points.begin(), points.end(), random);
        EXPECT_EQ(pairsOf(delayline::lowerHull(points)), hull);
        EXPECT_DOUBLE_EQ(delayline::estimateSkew(points)->slope, 0.5);
    }
}

TEST(Skew, TheMeanOnAVertexTakesTheEdgeThatStartsThere)
{
    // Mean of the t: 2, the vertex (2,0). Both edges at it are optimal; the later one is taken.
    std::vector<SkewPoint> points = {{0, 4}, {1, 3}, {2, 0}, {3, 3}, {4, 4}};
    std::optional<SkewLine> line = delayline::estimateSkew(points);
    ASSERT_TRUE(line);
    EXPECT_DOUBLE_EQ(line->slope, 2.0);
    EXPECT_DOUBLE_EQ(line->intercept, -4.0);
}

TEST(Skew, DegenerateSets)
{
    // All points on one line: the hull is its two ends, the line itself.
    std::vector<SkewPoint> straight;
    for (int k = 0; k < 100; ++k)
        straight.push_back({k * 0.25, 3 + 0.5 * (k * 0.25)});
    std::reverse(straight.begin(), straight.end());
    EXPECT_EQ(pairsOf(delayline::lowerHull(straight)),
              (std::vector<std::pair<double, double>>{{0, 3}, {24.75, 15.375}}));
    std::optional<SkewLine> line = delayline::estimateSkew(straight);
    ASSERT_TRUE(line);
    EXPECT_DOUBLE_EQ(line->slope, 0.5);
    EXPECT_DOUBLE_EQ(line->intercept, 3);

    // Two points: the line through them.
    std::vector<SkewPoint> two = {{10, 1}, {2, 5}};
    line = delayline::estimateSkew(two);
    ASSERT_TRUE(line);
    EXPECT_DOUBLE_EQ(line->slope, -0.5);
    EXPECT_DOUBLE_EQ(line->intercept, 6);

    // Points of one send time only, one point, none: no line.
    std::vector<SkewPoint> sameT = {{4, 1}, {4, 0.5}, {4, 2}};
    EXPECT_EQ(pairsOf(delayline::lowerHull(sameT)), (std::vector<std::pair<double, double>>{{4, 0.5}}));
    EXPECT_FALSE(delayline::estimateSkew(sameT));
    EXPECT_FALSE(delayline::estimateSkew(std::vector<SkewPoint>{{1, 1}}));
    EXPECT_FALSE(delayline::estimateSkew(std::vector<SkewPoint>{}));

    // Duplicate send times: the lowest of each counts for the hull, all for the mean.
    // Mean of the t: (0 + 0 + 0 + 0 + 9) / 5 = 1.8, on the only edge (0,0)-(9,9).
    std::vector<SkewPoint> duplicates = {{0, 5}, {9, 9}, {0, 0}, {0, 2}, {0, 1}};
    line = delayline::estimateSkew(duplicates);
    ASSERT_TRUE(line);
    EXPECT_DOUBLE_EQ(line->slope, 1);
    EXPECT_DOUBLE_EQ(line->intercept, 0);
}

TEST(Skew, TheLineIsTheOptimumOfTheLinearProgram)
{
    // The optimum of: minimise the sum of d_i - (a t_i + b) with every term at
    // least 0. It lies on a vertex of the feasible set, a line through two
    // points of different t: try every such pair.
    std::mt19937 random(2026);
    std::uniform_int_distribution<int> count(2, 12);
    std::uniform_real_distribution<double> uniform(0, 10);
    for (int round = 0; round < 500; ++round) {
        std::vector<SkewPoint> points(static_cast<size_t>(count(random)));
        for (SkewPoint& p : points)
            p = {std::floor(uniform(random)) / 2, uniform(random)}; // send times repeat now and then
        double best = INFINITY;
        for (const SkewPoint& a : points) {
            for (const SkewPoint& b : points) {
                if (a.t >= b.t)
                    continue;
                double slope = (b.d - a.d) / (b.t - a.t);
                bool below = false;
                double sum = heights(points, slope, a.d - slope * a.t, below);
                if (!below)
                    best = std::min(best, sum);
            }
        }
        std::optional<SkewLine> line = delayline::estimateSkew(points);
        if (best == INFINITY) {
            EXPECT_FALSE(line) << "round " << round;
            continue;
        }
        ASSERT_TRUE(line) << "round " << round;
        bool below = false;
        double sum = heights(points, line->slope, line->intercept, below);
        EXPECT_FALSE(below) << "round " << round;
        EXPECT_NEAR(sum, best, 1e-9 * (1 + best)) << "round " << round;
    }
}

TEST(Skew, RemovingTheEstimateLeavesAFlatFloor)
{
    // A floor rising 80 ppm with exponential jitter above it, over 10 minutes.
    std::mt19937 random(3);
    std::exponential_distribution<double> jitter(1 / 0.004);
    std::vector<SkewPoint> points;
    for (int k = 0; k < 30000; ++k) {
        double t = k * 0.02;
        points.push_back({t, 0.03 + 80e-6 * t + jitter(random)});
    }
    std::optional<SkewLine> line = delayline::estimateSkew(points);
    ASSERT_TRUE(line);
    EXPECT_NEAR(line->slope * delayline::PPM, 80, 0.5);

    std::vector<SkewPoint> removed = points;
    for (SkewPoint& p : removed)
        p.d -= line->slope * p.t;
    std::optional<SkewLine> flat = delayline::estimateSkew(removed);
    ASSERT_TRUE(flat);
    EXPECT_NEAR(flat->slope, 0, 1e-12);
    EXPECT_NEAR(flat->intercept, line->intercept, 1e-12);
}

namespace {

// The hull as a capture's profile grows it, point by point in order, and its line.
std::optional<SkewLine> grownLine(const std::vector<SkewPoint>& points)
{
    std::vector<SkewPoint> hull;
    double sum = 0;
    for (const SkewPoint& p : points) {
        delayline::extendLowerHull(hull, p);
        sum += p.t;
    }
    return delayline::skewFromHull(hull, sum / static_cast<double>(points.size()));
}

} // namespace

// The hull grown point by point gives the line of estimateSkew(): jittered
// streams at 8 kHz with a skew, sent every 160 units with some sent twice and
// some lost, in order of send time and then transit.
TEST(Skew, TheHullGrownInOrderGivesTheLineOfAllPoints)
{
    std::mt19937_64 random(11);
    for (int run = 0; run < 50; ++run) {
        std::vector<SkewPoint> points;
        const double ppm = static_cast<double>(static_cast<int>(random() % 401) - 200);
        for (int64_t k = 0; k < 3000; ++k) {
            if (random() % 50 == 0)
                continue;
            const int64_t x = 160 * k;
            const int64_t jitter = static_cast<int64_t>(random() % 40000000) * 8000;
            const int64_t y = 30000000LL * 8000 + jitter + static_cast<int64_t>(ppm * 1e-6 * x * 1e9);
            points.push_back({x / 8000.0, y / 8e12});
            if (random() % 100 == 0)
                points.push_back({x / 8000.0, (y + static_cast<int64_t>(random() % 1000000) * 8000) / 8e12});
        }
        std::optional<SkewLine> grown = grownLine(points);
        std::optional<SkewLine> all = delayline::estimateSkew(points);
        ASSERT_TRUE(grown && all);
        EXPECT_EQ(grown->slope, all->slope) << "run " << run;
        EXPECT_EQ(grown->intercept, all->intercept) << "run " << run;
        EXPECT_NEAR(grown->slope * 1e6, ppm, 20) << "run " << run;
    }
}

// Exactly on one line (small whole numbers, so no rounding): every point
// between the two ends is dropped and the line is that one; a mean on a
// vertex takes the edge that starts there.
TEST(Skew, TheHullGrownOnALineAndAMeanOnAVertex)
{
    std::vector<SkewPoint> line;
    for (int64_t k = 0; k < 1000; ++k)
        line.push_back({160.0 * k, 1000.0 + 7.0 * k});
    std::vector<SkewPoint> hull;
    for (const SkewPoint& p : line)
        delayline::extendLowerHull(hull, p);
    ASSERT_EQ(hull.size(), 2u);
    EXPECT_EQ(hull.front().t, 0);
    EXPECT_EQ(hull.back().t, 159840);
    std::optional<SkewLine> onLine = grownLine(line);
    ASSERT_TRUE(onLine);
    EXPECT_DOUBLE_EQ(onLine->slope, 7.0 / 160);

    std::optional<SkewLine> atVertex = grownLine({{0, 4}, {1, 3}, {2, 0}, {3, 3}, {4, 4}});
    ASSERT_TRUE(atVertex);
    EXPECT_DOUBLE_EQ(atVertex->slope, 2.0);
    EXPECT_DOUBLE_EQ(atVertex->intercept, -4.0);
}
