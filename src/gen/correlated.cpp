#include "gen/correlated.h"

#include <cmath>

namespace delayline {

CorrelatedUniform startCorrelatedUniform(uint64_t seed, double correlation)
{
    CorrelatedUniform source;
    source.normal.random = seededRandom(seed);
    source.correlation = correlation;
    source.innovation = std::sqrt(1.0 - correlation * correlation);
    return source;
}

double nextCorrelatedUniform(CorrelatedUniform& source)
{
    double e = nextNormal(source.normal);
    source.z = source.started ? source.correlation * source.z + source.innovation * e : e;
    source.started = true;
    // Phi reaches 1 only where z is beyond 8.5; keep U below 1 all the same.
    const double BELOW_ONE = 1.0 - 1.0 / 9007199254740992.0;
    double u = normalCdf(source.z);
    return u < BELOW_ONE ? u : BELOW_ONE;
}

} // namespace delayline
