#include "gen/lossstate.h"

namespace delayline {

std::array<double, 4> stateModelShares(const StateModelParams& params)
{
    double a = params.p13, b = params.p31, c = params.p32, e = params.p23, d = params.p14;
    // Balance: pi4 = P14 pi1, P13 pi1 = P31 pi3, P32 pi3 = P23 pi2. Where a
    // state is never left once reached, it takes all the time.
    std::array<double, 4> w = {1.0, 0.0, 0.0, d};
    if (a > 0.0) {
        if (c > 0.0 && e == 0.0)
            w = {0.0, 1.0, 0.0, 0.0}; // 3 -> 2, never back
        else if (b == 0.0)
            w = {0.0, c > 0.0 ? c / e : 0.0, 1.0, 0.0}; // 1 is never reached again
        else
            w = {1.0, c > 0.0 ? c * a / (b * e) : 0.0, a / b, d};
    }
    double sum = w[0] + w[1] + w[2] + w[3];
    return {w[0] / sum, w[1] / sum, w[2] / sum, w[3] / sum};
}

StateModel startStateModel(const StateModelParams& params, uint64_t seed)
{
    StateModel model;
    model.params = params;
    model.random = seededRandom(seed);
    std::array<double, 4> share = stateModelShares(params);
    double u = nextUniform(model.random);
    model.state = u < share[0] ? 1 : u < share[0] + share[1] ? 2 : u < share[0] + share[1] + share[2] ? 3 : 4;
    return model;
}

bool nextStateModelLoss(StateModel& model)
{
    const StateModelParams& p = model.params;
    double u = nextUniform(model.random);
    switch (model.state) {
    case 1:
        model.state = u < p.p13 ? 3 : u < p.p13 + p.p14 ? 4 : 1;
        break;
    case 2:
        model.state = u < p.p23 ? 3 : 2;
        break;
    case 3:
        model.state = u < p.p31 ? 1 : u < p.p31 + p.p32 ? 2 : 3;
        break;
    default:
        model.state = 1;
        break;
    }
    return model.state >= 3;
}

} // namespace delayline
