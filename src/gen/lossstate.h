// loss state P13 [P31 [P32 [P23 [P14]]]]: netem's four-state model.
//   state 1: received in a gap     -> 3 with P13, -> 4 with P14, else stays
//   state 2: received in a burst   -> 3 with P23, else stays
//   state 3: lost in a burst       -> 1 with P31, -> 2 with P32, else stays
//   state 4: an isolated loss      -> 1 always
// A slot is lost in states 3 and 4. The chain starts from the share of time
// it spends in each state in the long run from state 1 (stateModelShares),
// then moves once every slot, one uniform draw a slot, so every slot is lost
// with the same probability.
#pragma once

#include <array>
#include <cstdint>

#include "gen/random.h"

namespace delayline {

struct StateModelParams {
    double p13 = 0.0;
    double p31 = 1.0; // netem's default 1 - P13
    double p32 = 0.0;
    double p23 = 1.0;
    double p14 = 0.0;
};

struct StateModel {
    StateModelParams params;
    Random random;
    int state = 1;
};

// The long-run share of slots in states 1 to 4 (index 0 to 3) of a chain
// started in state 1. Needs P13 + P14 <= 1 and P31 + P32 <= 1.
std::array<double, 4> stateModelShares(const StateModelParams& params);

StateModel startStateModel(const StateModelParams& params, uint64_t seed);

bool nextStateModelLoss(StateModel& model);

} // namespace delayline
