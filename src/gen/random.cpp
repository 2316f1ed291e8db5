#include "gen/random.h"

#include <cmath>

namespace delayline {

double portableLog(double x)
{
    // x = m * 2^e with m in [sqrt(1/2), sqrt(2)); frexp and the doubling are exact.
    int e = 0;
    double m = std::frexp(x, &e); // m in [1/2, 1)
    if (m < 0.70710678118654752440) {
        m *= 2.0;
        e -= 1;
    }
    // log(m) = 2 atanh(s) = 2 (s + s^3/3 + s^5/5 + ...), s = (m - 1) / (m + 1), |s| < 0.172.
    double s = (m - 1.0) / (m + 1.0);
    double s2 = s * s;
    double term = s;
    double sum = 0.0;
    for (int k = 1; k <= 41; k += 2) {
        sum += term / k;
        term *= s2;
    }
    const double LN2 = 0.69314718055994530942;
    return 2.0 * sum + e * LN2;
}

double nextExponential(Random& random, double mean)
{
    if (mean == 0.0)
        return 0.0;
    return -mean * portableLog(1.0 - nextUniform(random));
}

} // namespace delayline
