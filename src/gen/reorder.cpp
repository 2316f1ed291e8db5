/*
 * Sets a chosen slot's delay to 0; lost slots step the chain too, keeping later choices unshifted.
 */
#include "gen/reorder.h"

namespace delayline {

Reorder startReorder(const RandomLossParams& params, uint64_t seed)
{
    return Reorder{startRandomLoss(params, seed)};
}

int64_t nextReorderedEntry(Reorder& reorder, int64_t entry)
{
    bool chosen = nextRandomLoss(reorder.chain);
    return chosen && entry >= 0 ? 0 : entry;
}

} // namespace delayline
