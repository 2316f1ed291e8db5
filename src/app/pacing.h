// Time for a live play: the monotonic clock in nanoseconds, sleeping until
// an absolute deadline on it (so that errors never add up), and the
// distribution of how late the sends were.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace delayline {

constexpr int64_t NS_PER_MS = 1000000;
constexpr int64_t NS_PER_S = 1000000000;

// CLOCK_MONOTONIC now, in ns.
[[nodiscard]] int64_t monotonicNs();

// Sleeps until CLOCK_MONOTONIC reaches `deadlineNs` (clock_nanosleep with
// TIMER_ABSTIME); returns early when a signal handler ran.
void sleepUntil(int64_t deadlineNs);

// Asks for the real-time policy SCHED_FIFO, at its lowest priority (above
// every ordinary process, below any other real-time one), and for all of the
// process's memory locked in, so that a busy machine neither keeps the sender
// waiting for a CPU nor pages it out. Returns what the system refused, each
// as "no SCHED_FIFO (why)" or "no locked memory (why)"; empty when all was
// granted.
[[nodiscard]] std::vector<std::string> enterRealtime();

// Lateness values (ns, 0 or more) in buckets of 1 µs up to 100 ms and of
// 1 ms up to 100 s (later ones in the last bucket); the maximum exactly.
// Its memory does not grow with the values counted.
struct LatenessHistogram {
    std::vector<uint64_t> counts;
    uint64_t total = 0;
    int64_t maxNs = 0;
};

// Gives the histogram its buckets ahead of the first value, so that none is
// allocated once the sending has begun (addLateness does it otherwise).
void startLateness(LatenessHistogram& histogram);

void addLateness(LatenessHistogram& histogram, int64_t ns);

// The nearest-rank `fraction` quantile (0.5 the median) in ns, to the
// bucket's lower edge; 0 when nothing was counted.
[[nodiscard]] int64_t latenessQuantile(const LatenessHistogram& histogram, double fraction);

} // namespace delayline
