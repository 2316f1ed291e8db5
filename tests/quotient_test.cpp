#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "base/quotient.h"

using namespace delayline;

// Every quotient against the divider's, at the edges where a quotient from
// the reciprocal could land one off: just below, at and above whole
// multiples, small and large, for the divisors of the usual clock rates,
// small ones, powers of two and the extremes.
TEST(QuickDivisor, GivesTheDividersQuotientAtEveryEdge)
{
    const std::vector<uint64_t> divisors = {1,           2,           3,          7,           1000000,
                                            1000001,     1u << 20,    8000000000, 16000000000, 44100000000,
                                            90000000000, 10000000000000, 4294967295000000, UINT64_MAX / 3,
                                            uint64_t{1} << 63, UINT64_MAX - 1, UINT64_MAX};
    std::mt19937_64 random(23);
    for (uint64_t d : divisors) {
        const QuickDivisor quick = quickDivisor(d);
        std::vector<uint64_t> numbers = {0, 1, UINT64_MAX, UINT64_MAX - 1, UINT64_MAX - d + 1, d - 1, d};
        for (uint64_t k : {uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{1000}, uint64_t{1} << 31, UINT64_MAX / d}) {
            if (k > UINT64_MAX / d)
                continue;
            for (uint64_t n : {k * d - 1, k * d, k * d + 1})
                if (n / d + 1 >= k) // not wrapped past 2^64
                    numbers.push_back(n);
        }
        for (int i = 0; i < 2000; ++i)
            numbers.push_back(random() >> (random() % 64));
        for (uint64_t n : numbers)
            ASSERT_EQ(quotient(n, quick), n / d) << n << " / " << d;
    }
}
