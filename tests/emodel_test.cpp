/*
 * Checks the E-model functions against fixed values: a call's delay, loss and burst figures give a
 * rating R, and mosOfR turns R into a MOS. Narrowband and wideband ratings come from separate
 * functions but share mosOfR, whose limits are pinned at the end.
 */
#include <gtest/gtest.h>

#include "analysis/emodel.h"

namespace delayline {
namespace {

// The check values of the E-model at G.107's defaults: (Ta ms, Ppl %, BurstR) to R and MOS.
TEST(EModel, NarrowbandCheckValues)
{
    struct Case {
        double ta, ppl, burstR, r, mos;
    };
    // Loss takes 95 * Ppl / (Ppl / BurstR + 4.3) off R here: at 1 % and BurstR 1 that is 17.9245,
    // so 93.2062 falls to 75.2817.
    const Case cases[] = {
        {0, 0, 1, 93.2062, 4.4094},   {50, 0, 1, 91.7562, 4.3796},  {100, 0, 1, 90.6637, 4.3549},
        {150, 0, 1, 89.5391, 4.3275}, {200, 0, 1, 85.8047, 4.2232}, {300, 0, 1, 72.6664, 3.7194},
        {400, 0, 1, 62.2468, 3.2156}, {0, 1, 1, 75.2817, 3.8339},   {0, 2, 1, 63.0475, 3.2564},
        {0, 5, 1, 42.1309, 2.1696},   {0, 1, 2, 73.4145, 3.7528},   {0, 2, 2, 57.3572, 2.9623},
        {0, 5, 2, 23.3533, 1.3582},   {150, 2, 2, 53.6901, 2.7693}, {60, 1, 1, 73.5994, 3.7610},
    };
    for (const Case& c : cases) {
        CallFigures call{c.ta, c.ppl, c.burstR, 0, 4.3};
        double r = rFactor(call);
        EXPECT_NEAR(r, c.r, 5e-5) << c.ta << " ms, " << c.ppl << " %, BurstR " << c.burstR;
        EXPECT_NEAR(mosOfR(r), c.mos, 5e-5) << c.ta << " ms, " << c.ppl << " %";
    }
}

TEST(EModel, WidebandCheckValues)
{
    struct Case {
        double ta, ppl, r, mos;
    };
    const Case cases[] = {{0, 0, 128.8463, 4.4992}, {150, 0, 127.4160, 4.4899}, {300, 0, 107.9021, 4.1540},
                          {0, 1, 110.9218, 4.2287}};
    for (const Case& c : cases) {
        double r = widebandRFactor(CallFigures{c.ta, c.ppl, 1, 0, 4.3});
        EXPECT_NEAR(r, c.r, 5e-5) << c.ta;
        // Wideband R runs up to 129, so dividing by 1.29 brings it onto the 0 to 100 scale of
        // mosOfR: 128.8463 becomes about 99.88.
        EXPECT_NEAR(mosOfR(r / 1.29), c.mos, 5e-5) << c.ta;
    }
}

TEST(EModel, MosAtTheEdgesAndTheCategories)
{
    // R outside 0 to 100 is held at the ends of the scale, so these compare exactly.
    EXPECT_EQ(mosOfR(-3), 1);
    EXPECT_EQ(mosOfR(0), 1);
    EXPECT_EQ(mosOfR(100), 4.5);
    EXPECT_EQ(mosOfR(120), 4.5);
    // G.109's category edges: R 90, 80, 70, 60, 50.
    const double edges[][2] = {{90, 4.34}, {80, 4.02}, {70, 3.60}, {60, 3.10}, {50, 2.58}};
    for (const auto& [r, mos] : edges)
        EXPECT_NEAR(mosOfR(r), mos, 0.005) << r;
    // Without loss the burst ratio does not count; with it, burstier is worse.
    EXPECT_EQ(rFactor(CallFigures{80, 0, 1, 10, 4.3}), rFactor(CallFigures{80, 0, 3, 10, 4.3}));
    // At 3 % loss, BurstR 3 costs 85 * 3 / (3 / 3 + 4.3), about 48.1, against about 34.9 at BurstR
    // 1.
    EXPECT_LT(rFactor(CallFigures{80, 3, 3, 10, 4.3}), rFactor(CallFigures{80, 3, 1, 10, 4.3}));
}

} // namespace
} // namespace delayline
