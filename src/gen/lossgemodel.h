// loss gemodel P [R [1-H [1-K]]]: the Gilbert-Elliott model. A hidden chain
// of a good and a bad state moves first each slot (good -> bad with P, bad ->
// good with R), then the slot is lost with probability 1-H in the bad state
// and 1-K in the good one. The chain starts from its stationary split
// (bad with P / (P + R); good when P + R = 0), so every slot is lost with
// the same probability, pi_B (1-H) + pi_G (1-K). Two uniform draws a slot:
// the move, then the loss.
#pragma once

#include <cstdint>

#include "gen/random.h"

namespace delayline {

struct GeModelParams {
    double p = 0.0;        // good -> bad
    double r = 1.0;        // bad -> good; netem's default 1 - P
    double lossBad = 1.0;  // 1-H
    double lossGood = 0.0; // 1-K
};

struct GeModel {
    GeModelParams params;
    Random random;
    bool bad = false;
};

GeModel startGeModel(const GeModelParams& params, uint64_t seed);

bool nextGeModelLoss(GeModel& model);

} // namespace delayline
