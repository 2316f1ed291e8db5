#include "gen/normal.h"

#include <array>
#include <cmath>

namespace delayline {

namespace {

// 1 / (2n + 1) for the terms of Phi's series and 1 / n for those of e^r,
// each exactly rounded (IEEE 754 division, done once by the compiler).
constexpr int MAX_TERMS = 400;

constexpr std::array<double, MAX_TERMS> reciprocals(int step, int first)
{
    std::array<double, MAX_TERMS> r{};
    for (int n = 0; n < MAX_TERMS; ++n)
        r[n] = 1.0 / (first + step * n);
    return r;
}

constexpr std::array<double, MAX_TERMS> INV_ODD = reciprocals(2, 1); // 1 / (2n + 1)
constexpr std::array<double, MAX_TERMS> INV_N = reciprocals(1, 1);   // 1 / (n + 1)

} // namespace

double portableExp(double x)
{
    if (x < -745.0)
        return 0.0;
    // x = k ln2 + r with |r| <= ln2 / 2; ln2 split so that k * LN2_HI is exact.
    const double LN2_HI = 6.93147180369123816490e-01;
    const double LN2_LO = 1.90821492927058770002e-10;
    double k = std::floor(x / 0.69314718055994530942 + 0.5);
    double r = (x - k * LN2_HI) - k * LN2_LO;
    // e^r = sum r^n / n!; 20 terms leave less than 1e-19 for |r| <= 0.35.
    double term = 1.0;
    double sum = 1.0;
    for (int n = 1; n <= 20; ++n) {
        term = term * r * INV_N[n - 1];
        sum += term;
    }
    return std::ldexp(sum, static_cast<int>(k));
}

double normalDensity(double x)
{
    const double INV_SQRT_2PI = 0.39894228040143267794;
    return INV_SQRT_2PI * portableExp(-0.5 * (x * x));
}

double normalCdf(double x)
{
    if (x < -8.5)
        return 0.0;
    if (x > 8.5)
        return 1.0;
    // Phi(x) = 1/2 + phi(x) (x + x^3/3 + x^5/(3*5) + ...): every term has the
    // sign of x, so the sum has no cancellation; it ends once a term no
    // longer changes it.
    double x2 = x * x;
    double term = x;
    double sum = x;
    for (int n = 1; n < MAX_TERMS; ++n) {
        term = term * x2 * INV_ODD[n];
        double next = sum + term;
        if (next == sum)
            break;
        sum = next;
    }
    double p = 0.5 + normalDensity(x) * sum;
    return p < 0.0 ? 0.0 : p > 1.0 ? 1.0 : p;
}

double nextNormal(NormalSource& source)
{
    if (source.haveSpare) {
        source.haveSpare = false;
        return source.spare;
    }
    for (;;) {
        double u = 2.0 * nextUniform(source.random) - 1.0;
        double v = 2.0 * nextUniform(source.random) - 1.0;
        double s = u * u + v * v;
        if (s >= 1.0 || s == 0.0)
            continue;
        double m = std::sqrt(-2.0 * portableLog(s) / s);
        source.spare = v * m;
        source.haveSpare = true;
        return u * m;
    }
}

} // namespace delayline
