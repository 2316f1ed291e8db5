// loss random PERCENT [CORRELATION]: a two-state chain whose indicator (lost
// or not) has rate P and lag-1 correlation C exactly. Per slot, after the
// first, it moves
//   lost -> kept with (1 - C)(1 - P),   kept -> lost with (1 - C) P,
// so that P(lost) stays P and the lag-1 correlation is 1 - (1 - C) = C; the
// first slot is lost with probability P. One uniform draw a slot. The same
// chain picks the slots that reorder sends at once.
#pragma once

#include <cstdint>

#include "gen/random.h"

namespace delayline {

struct RandomLossParams {
    double rate = 0.0;        // P, 0 to 1
    double correlation = 0.0; // C, 0 to 1
};

struct RandomLoss {
    RandomLossParams params;
    Random random;
    bool lost = false;
    bool started = false;
};

RandomLoss startRandomLoss(const RandomLossParams& params, uint64_t seed);

// Whether the next slot is lost (or, for reorder, chosen).
bool nextRandomLoss(RandomLoss& chain);

} // namespace delayline
