/*
 * Counts how late sends were in a fixed set of buckets and reads quantiles back from the counts.
 * Fine and coarse buckets share one array whose index order is also the order of lateness, which
 * the quantile's running sum relies on. Adding a value and reading a quantile convert between time
 * and index in opposite directions, so the two formulas must change together.
 */
#include "app/pacing.h"

#include <cmath>

namespace delayline {

namespace {

constexpr int64_t FINE_NS = 1000;          // 1 µs
constexpr int64_t FINE_BUCKETS = 100000;   // up to 100 ms
constexpr int64_t COARSE_NS = NS_PER_MS;   // 1 ms
constexpr int64_t COARSE_BUCKETS = 100000; // up to 100 s

} // namespace

void startLateness(LatenessHistogram& histogram)
{
    histogram.counts.assign(FINE_BUCKETS + COARSE_BUCKETS, 0);
}

void addLateness(LatenessHistogram& histogram, int64_t ns)
{
    if (histogram.counts.empty())
        startLateness(histogram);
    // A negative value would give a negative index.
    if (ns < 0)
        ns = 0;
    // 250 ms lies 150 ms past the fine range and lands in bucket 100000 + 150.
    int64_t bucket = ns < FINE_BUCKETS * FINE_NS ? ns / FINE_NS : FINE_BUCKETS + (ns - FINE_BUCKETS * FINE_NS) / COARSE_NS;
    if (bucket >= FINE_BUCKETS + COARSE_BUCKETS)
        bucket = FINE_BUCKETS + COARSE_BUCKETS - 1;
    histogram.counts[static_cast<size_t>(bucket)] += 1;
    histogram.total += 1;
    if (ns > histogram.maxNs)
        histogram.maxNs = ns;
}

int64_t latenessQuantile(const LatenessHistogram& histogram, double fraction)
{
    if (histogram.total == 0)
        return 0;
    // Rounding up makes the median of 5 values the third: 2.5 becomes 3. Fraction 0 is raised to
    // rank 1, the smallest value.
    uint64_t rank = static_cast<uint64_t>(std::ceil(fraction * static_cast<double>(histogram.total)));
    if (rank < 1)
        rank = 1;
    uint64_t seen = 0;
    for (size_t b = 0; b < histogram.counts.size(); ++b) {
        seen += histogram.counts[b];
        if (seen >= rank) {
            int64_t bucket = static_cast<int64_t>(b);
            int64_t low = bucket < FINE_BUCKETS ? bucket * FINE_NS : FINE_BUCKETS * FINE_NS + (bucket - FINE_BUCKETS) * COARSE_NS;
            return low < histogram.maxNs ? low : histogram.maxNs;
        }
    }
    return histogram.maxNs;
}

std::string latenessFigures(const LatenessHistogram& histogram)
{
    auto ms = [](int64_t ns) { return static_cast<double>(ns) / NS_PER_MS; };
    char text[96];
    std::snprintf(text, sizeof text, "median %.3f ms, p99 %.3f ms, max %.3f ms", ms(latenessQuantile(histogram, 0.5)),
                  ms(latenessQuantile(histogram, 0.99)), ms(histogram.maxNs));
    return text;
}

} // namespace delayline
