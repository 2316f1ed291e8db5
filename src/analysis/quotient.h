// Division of many 64-bit numbers by one divisor, without the divider: a
// capture's profile divides every packet's transit by the ns * Hz of one ms.
#pragma once

#include <cstdint>

namespace delayline {

// Quotients by `divisor` of numbers from 0 to INT64_MAX. The quotient in
// double is within 0.01 of the true one for divisors from QUICK_DIVISOR_MIN
// on (three roundings of 2^-53 each, on quotients below 2^63 /
// QUICK_DIVISOR_MIN), so it is off by at most one, and one product puts it
// right. (Signed conversions: to and from double they take one instruction.)
struct QuickDivisor {
    int64_t divisor = 1;
    double inverse = 1;
};

constexpr int64_t QUICK_DIVISOR_MIN = 1000000;

inline QuickDivisor quickDivisor(int64_t divisor)
{
    return QuickDivisor{divisor, 1.0 / static_cast<double>(divisor)};
}

// floor(n / d.divisor) for n from 0 to INT64_MAX and a divisor above 0.
inline int64_t quotient(int64_t n, const QuickDivisor& d)
{
    if (d.divisor < QUICK_DIVISOR_MIN)
        return n / d.divisor;
    const int64_t guess = static_cast<int64_t>(static_cast<double>(n) * d.inverse);
    const __int128 product = static_cast<__int128>(guess) * d.divisor;
    if (product > n)
        return guess - 1;
    if (product + d.divisor <= n)
        return guess + 1;
    return guess;
}

} // namespace delayline
