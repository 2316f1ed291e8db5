/*
 * Runs the reorder chain and sets the entry of a chosen slot to 0.
 */
#include "gen/reorder.h"

namespace delayline {

Reorder startReorder(const RandomLossParams& params, uint64_t seed)
{
    return Reorder{startRandomLoss(params, seed)};
}

int32_t nextReorderedEntry(Reorder& reorder, int32_t entry)
{
    // Drawn for lost slots too, so the chain moves once a slot.
    bool chosen = nextRandomLoss(reorder.chain);
    return chosen && entry >= 0 ? 0 : entry;
}

} // namespace delayline
