/*
 * Draws packet losses from a two-state chain: startGeModel picks the first state, then each
 * nextGeModelLoss call moves the state before drawing the loss at that state's rate.
 */
#include "gen/lossgemodel.h"

namespace delayline {

namespace {

// The stationary share of slots in the bad state.
double geModelBadShare(const GeModelParams& params)
{
    double sum = params.p + params.r;
    // With p and r both 0 the state never changes; starting good avoids 0 / 0.
    return sum == 0.0 ? 0.0 : params.p / sum;
}

} // namespace

GeModel startGeModel(const GeModelParams& params, uint64_t seed)
{
    GeModel model;
    model.params = params;
    model.random = seededRandom(seed);
    model.bad = nextUniform(model.random) < geModelBadShare(params);
    return model;
}

bool nextGeModelLoss(GeModel& model)
{
    double move = nextUniform(model.random);
    model.bad = model.bad ? !(move < model.params.r) : move < model.params.p;
    double loss = nextUniform(model.random);
    return loss < (model.bad ? model.params.lossBad : model.params.lossGood);
}

} // namespace delayline
