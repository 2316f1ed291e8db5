// Time for a live play or relay: the monotonic clock in nanoseconds,
// sleeping until an absolute deadline on it (so that errors never add up),
// and the distribution of how late the sends were.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace delayline {

constexpr int64_t NS_PER_MS = 1000000;
constexpr int64_t NS_PER_S = 1000000000;

// CLOCK_MONOTONIC now, in ns.
[[nodiscard]] int64_t monotonicNs();

// CLOCK_REALTIME now, in ns since 1970: the clock of the kernel's arrival times.
[[nodiscard]] int64_t realtimeNs();

// Sleeps until CLOCK_MONOTONIC reaches `deadlineNs` (clock_nanosleep with
// TIMER_ABSTIME); returns early when a signal handler ran.
void sleepUntil(int64_t deadlineNs);

// Lateness values (ns, 0 or more) in buckets of 1 µs up to 100 ms and of
// 1 ms up to 100 s (later ones in the last bucket); the maximum exactly.
// Its memory does not grow with the values counted.
struct LatenessHistogram {
    std::vector<uint64_t> counts;
    uint64_t total = 0;
    int64_t maxNs = 0;
};

void addLateness(LatenessHistogram& histogram, int64_t ns);

// The nearest-rank `fraction` quantile (0.5 the median) in ns, to the
// bucket's lower edge; 0 when nothing was counted.
[[nodiscard]] int64_t latenessQuantile(const LatenessHistogram& histogram, double fraction);

// "median A ms, p99 B ms, max C ms", each to the µs.
[[nodiscard]] std::string latenessFigures(const LatenessHistogram& histogram);

} // namespace delayline
