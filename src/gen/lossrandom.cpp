/*
 * Turns one uniform draw per slot into lost or kept, depending on the slot before.
 */
#include "gen/lossrandom.h"

namespace delayline {

RandomLoss startRandomLoss(const RandomLossParams& params, uint64_t seed)
{
    RandomLoss chain;
    chain.params = params;
    chain.random = seededRandom(seed);
    return chain;
}

bool nextRandomLoss(RandomLoss& chain)
{
    double u = nextUniform(chain.random);
    double p = chain.params.rate;
    double c = chain.params.correlation;
    // With rate 0.1 and correlation 0.5, a lost slot is followed by a kept one when u < 0.45, a
    // kept one by a lost one when u < 0.05.
    if (!chain.started)
        chain.lost = u < p;
    else if (chain.lost)
        chain.lost = !(u < (1.0 - c) * (1.0 - p));
    else
        chain.lost = u < (1.0 - c) * p;
    chain.started = true;
    return chain.lost;
}

} // namespace delayline
