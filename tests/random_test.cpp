/*
 * Checks the seeded generator against a fixed sequence, its derived values against their ranges
 * and means, and portableLog against std::log. The sampling tests each seed their own Random,
 * whose state the draws advance, so results depend on the order of calls and repeat from run to
 * run.
 */
#include "gen/random.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace delayline;

TEST(Random, SplitMix64ReferenceSequence)
{
    Random random = seededRandom(1234567);
    const uint64_t expected[] = {6457827717110365317ULL, 3203168211198807973ULL, 9817491932198370423ULL,
                                 4593380528125082431ULL, 16408922859458223821ULL};
    for (uint64_t value : expected)
        EXPECT_EQ(nextBits(random), value);
}

TEST(Random, UniformStaysInTheHalfOpenInterval)
{
    Random random = seededRandom(7);
    double sum = 0;
    for (int k = 0; k < 100000; ++k) {
        double u = nextUniform(random);
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        sum += u;
    }
    EXPECT_NEAR(sum / 100000, 0.5, 0.005);
}

TEST(Random, PortableLogAgreesWithTheLibrary)
{
    for (double x : {1e-300, 1e-17, 1.1102230246251565e-16, 0.001, 0.25, 0.5, 0.70710678118654752, 0.7071067811865476,
                     0.9, 0.999999, 1.0, 1.0000001, 1.5, 2.0, 3.0, 10.0, 12345.678, 1e300}) {
        // The bound is relative where |log x| exceeds 1 and absolute below that, since log 1 is 0
        // and would leave no room for rounding.
        EXPECT_NEAR(portableLog(x), std::log(x), 4e-16 * std::max(1.0, std::fabs(std::log(x)))) << x;
    }
}

TEST(Random, ExponentialHasItsMean)
{
    Random random = seededRandom(3);
    double sum = 0;
    for (int k = 0; k < 200000; ++k) {
        double e = nextExponential(random, 12.5);
        ASSERT_GE(e, 0.0);
        sum += e;
    }
    EXPECT_NEAR(sum / 200000, 12.5, 0.15);
    EXPECT_EQ(nextExponential(random, 0.0), 0.0);
}
