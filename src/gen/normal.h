// The standard normal distribution computed the same way everywhere: its
// cumulative distribution function and a seeded standard-normal draw, from
// + - * /, sqrt (exactly rounded under IEEE 754), and frexp / ldexp (exact).
// No libm function whose last bits differ between platforms is used.
#pragma once

#include "gen/random.h"

namespace delayline {

// e^x for x <= 0, to within a few units in the last place.
double portableExp(double x);

// phi(x), the standard normal density.
double normalDensity(double x);

// Phi(x), the probability that a standard normal value is below x, to within
// about 1e-15; 0 below -8.5 and 1 above 8.5, where it is closer than 1e-17.
double normalCdf(double x);

// Standard normal values by Marsaglia's polar method: pairs (u, v) uniform
// on the square (-1, 1)^2 until 0 < s = u^2 + v^2 < 1, then u m and v m with
// m = sqrt(-2 log(s) / s). The second value of a pair is kept for the next
// call.
struct NormalSource {
    Random random;
    double spare = 0.0;
    bool haveSpare = false;
};

double nextNormal(NormalSource& source);

} // namespace delayline
