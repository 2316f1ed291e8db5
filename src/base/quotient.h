// Division of many numbers by one divisor, without the divider: a capture's
// profile divides every packet's transit by the ns * Hz of one ms.
#pragma once

#include <cstdint>

namespace delayline {

// Quotients of numbers below 2^64 by `divisor`, from a reciprocal taken
// once: with M = floor(2^64 / d), n * M / 2^64 lies within one below n / d,
// so its whole part is the quotient or one less, and the remainder left
// tells which.
struct QuickDivisor {
    uint64_t divisor = 1;
    uint64_t reciprocal = 0; // floor(2^64 / divisor); 0 for the divisor 1
};

inline QuickDivisor quickDivisor(uint64_t divisor)
{
    const unsigned __int128 whole = static_cast<unsigned __int128>(1) << 64;
    return QuickDivisor{divisor, divisor > 1 ? static_cast<uint64_t>(whole / divisor) : 0};
}

// floor(n / d.divisor), for a divisor above 0.
inline uint64_t quotient(uint64_t n, const QuickDivisor& d)
{
    if (d.divisor == 1)
        return n;
    uint64_t q = static_cast<uint64_t>((static_cast<unsigned __int128>(n) * d.reciprocal) >> 64);
    if (n - q * d.divisor >= d.divisor)
        ++q;
    return q;
}

} // namespace delayline
