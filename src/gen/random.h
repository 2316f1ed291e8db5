// A small random source that gives the same numbers on every platform and
// compiler: SplitMix64 (Steele, Lea and Flood), with its own mapping to
// uniform and exponential values. The standard library's distributions are
// not used, since their output differs between implementations.
#pragma once

#include <cstdint>

namespace delayline {

struct Random {
    uint64_t state = 1;
};

inline Random seededRandom(uint64_t seed)
{
    return Random{seed};
}

// The next 64 random bits: state += 0x9E3779B97F4A7C15, then the mix below.
inline uint64_t nextBits(Random& random)
{
    uint64_t z = (random.state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// A uniform value in [0, 1): the top 53 bits of one draw, times 2^-53.
inline double nextUniform(Random& random)
{
    return static_cast<double>(nextBits(random) >> 11) * (1.0 / 9007199254740992.0);
}

// The natural logarithm of x > 0, computed with + - * / alone (each exactly
// rounded under IEEE 754), so that every platform gets the same bits.
double portableLog(double x);

// An exponential value of the given mean: -mean * log(1 - u), u uniform.
double nextExponential(Random& random, double mean);

} // namespace delayline
