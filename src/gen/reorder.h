// reorder PERCENT [CORRELATION]: a slot chosen by a chain as for loss random
// (its own draws) is sent at once, entry 0, and so overtakes the delayed
// slots before it. A lost slot stays lost.
#pragma once

#include <cstdint>

#include "gen/lossrandom.h"

namespace delayline {

struct Reorder {
    RandomLoss chain;
};

Reorder startReorder(const RandomLossParams& params, uint64_t seed);

// The entry of the next slot, given the one its delay and loss gave it.
int64_t nextReorderedEntry(Reorder& reorder, int64_t entry);

} // namespace delayline
