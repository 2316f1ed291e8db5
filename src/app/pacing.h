// Time for a live play or relay: the distribution of how late the sends were, on
// the monotonic clock of base/clock.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.h"

namespace delayline {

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

// "median A ms, p99 B ms, max C ms", each to the µs.
[[nodiscard]] std::string latenessFigures(const LatenessHistogram& histogram);

} // namespace delayline
