// Uniform values whose consecutive draws are correlated, each one still
// uniform on [0, 1): a Gaussian AR(1) process mapped through Phi,
//   z_0 = e_0,  z_k = C z_(k-1) + sqrt(1 - C^2) e_k,  U_k = Phi(z_k),
// e_k independent standard normal values. Every z_k is standard normal, so
// every U_k is uniform; the lag-1 correlation of the z_k is C, that of the
// U_k (6 / pi) asin(C / 2). The delays read at U_k get the correlation asked
// for from the C that gen/delaycorrelation.h finds.
#pragma once

#include <cstdint>

#include "gen/normal.h"

namespace delayline {

struct CorrelatedUniform {
    NormalSource normal;
    double correlation = 0.0; // C, of the z_k, from 0 to 1
    double innovation = 1.0;  // sqrt(1 - C^2)
    double z = 0.0;
    bool started = false;
};

CorrelatedUniform startCorrelatedUniform(uint64_t seed, double correlation);

// The next U, in [0, 1).
double nextCorrelatedUniform(CorrelatedUniform& source);

} // namespace delayline
