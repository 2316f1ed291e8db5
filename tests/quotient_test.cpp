#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "analysis/quotient.h"

using namespace delayline;

// Every quotient against the divider's, at the edges where a quotient
// estimated in double could land one off: just below, at and above whole
// multiples, small and large, for the divisors of the usual clock rates and
// the extremes, and on either side of QUICK_DIVISOR_MIN.
TEST(QuickDivisor, GivesTheDividersQuotientAtEveryEdge)
{
    const std::vector<int64_t> divisors = {1,          7,           QUICK_DIVISOR_MIN - 1, QUICK_DIVISOR_MIN,
                                           1000001,    8000000000,  16000000000,           44100000000,
                                           90000000000, 10000000000000, 4294967295000000,  INT64_MAX / 3,
                                           INT64_MAX};
    std::mt19937_64 random(23);
    for (int64_t d : divisors) {
        const QuickDivisor quick = quickDivisor(d);
        std::vector<int64_t> numbers = {0, 1, INT64_MAX, INT64_MAX - 1, INT64_MAX - d + 1};
        for (int64_t k : {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{1000}, int64_t{1} << 31, INT64_MAX / d}) {
            if (k > INT64_MAX / d)
                continue;
            for (int64_t off : {int64_t{-1}, int64_t{0}, int64_t{1}})
                if (k * d + off >= 0 && !(off > 0 && k * d > INT64_MAX - off))
                    numbers.push_back(k * d + off);
        }
        for (int i = 0; i < 2000; ++i)
            numbers.push_back(static_cast<int64_t>(random() >> (1 + random() % 63)));
        for (int64_t n : numbers)
            ASSERT_EQ(quotient(n, quick), n / d) << n << " / " << d;
    }
}
