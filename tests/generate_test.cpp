/*
 * Tests the drawing of delay profiles with bursty loss and the writing of G.192 bitstreams.
 * Parameters are first turned into a two-state loss model, which the profile generator then uses
 * slot by slot; a negative entry is a lost slot, any other a delay in ms. Long draws are measured
 * and compared with the rates asked for, while short ones check repeatability, refusals and their
 * exact messages. The bitstream is checked by reading the written file back.
 */
#include "gen/generate.h"

#include <gtest/gtest.h>

#include "formats/g192.h"
#include "testutil.h"

using namespace delayline;

namespace {

// Uses EXPECT rather than ASSERT because a fatal assertion needs a function that returns void;
// after a failure the caller still gets whatever profile was made.
DelayProfile generate(const ProfileParams& params)
{
    GilbertModel model;
    EXPECT_TRUE(gilbertModel(params, model, "test"));
    DelayProfile profile;
    EXPECT_TRUE(generateProfile(params, model, profile, "test"));
    return profile;
}

struct LossShape {
    double lossRate;
    double meanBurst;
    double meanJitter; // of delivered slots, above the fixed delay
};

// Needs at least one slot, since the loss rate divides by the profile's size. For {35, -1, -1, 40,
// -1} and a delay of 30 it gives a loss rate of 0.6, a mean burst of 3 / 2 = 1.5 and a mean jitter
// of (5 + 10) / 2 = 7.5.
LossShape shapeOf(const DelayProfile& profile, int32_t delay)
{
    uint64_t lost = 0, bursts = 0, delivered = 0;
    double jitter = 0;
    for (size_t k = 0; k < profile.size(); ++k) {
        if (profile[k] < 0) {
            ++lost;
            // A burst is counted at its first lost slot only, and slot 0 has no slot before it to
            // look at.
            if (k == 0 || profile[k - 1] >= 0)
                ++bursts;
        } else {
            ++delivered;
            jitter += profile[k] - delay;
        }
    }
    return LossShape{static_cast<double>(lost) / profile.size(), bursts ? static_cast<double>(lost) / bursts : 0.0,
                     delivered ? jitter / delivered : 0.0};
}

} // namespace

TEST(GilbertModel, TransitionProbabilitiesFromRateAndBurst)
{
    struct Case {
        double loss, burst, p, r;
    };
    // With B the mean burst, p = P / (B (1 - P)) and r = 1 / B: a loss of 0.2 in bursts of 4 gives
    // 0.2 / (4 * 0.8) = 0.0625 and 0.25. The last row sits on the limit p = 1, which is still
    // accepted.
    const Case cases[] = {
        {0.1, 0.0, 0.1, 0.9}, // default burst 1 / (1 - P): independent losses
        {0.2, 4.0, 0.0625, 0.25},
        {0.0, 0.0, 0.0, 1.0},
        {0.5, 1.0, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        ProfileParams params;
        params.loss = c.loss;
        params.burst = c.burst;
        GilbertModel model;
        ASSERT_TRUE(gilbertModel(params, model, "test")) << c.loss << " " << c.burst;
        EXPECT_NEAR(model.goodToBad, c.p, 1e-12);
        EXPECT_NEAR(model.badToGood, c.r, 1e-12);
    }
}

TEST(GilbertModel, RefusesAModelWhosePWouldExceedOne)
{
    ProfileParams params;
    params.loss = 0.9;
    params.burst = 2;
    GilbertModel model;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(gilbertModel(params, model, "delayline-gen"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "delayline-gen: a loss rate of 0.9 with a mean burst of 2 slots needs p = P / (B (1 - P)) = 4.5, above 1: "
              "make the bursts longer or the loss rate lower\n");
    // A rate of 1 has to be refused before the default burst 1 / (1 - P) is worked out, as that
    // would divide by zero.
    params.loss = 1.0;
    params.burst = 0;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(gilbertModel(params, model, "delayline-gen"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "delayline-gen: the loss rate must be at least 0 and below 1\n");
}

TEST(GenerateProfile, LongDrawHasTheAskedStatistics)
{
    struct Case {
        double loss, burst, jitter;
    };
    const Case cases[] = {{0.05, 0.0, 0.0}, {0.1, 3.0, 15.0}, {0.3, 8.0, 40.0}, {0.0, 0.0, 5.0}};
    for (const Case& c : cases) {
        ProfileParams params;
        // Enough slots for the 3 % tolerances below: a loss of 0.1 in bursts of 3 still gives
        // about 66,667 bursts to average over.
        params.nSlots = 2000000;
        params.delay = 60;
        params.jitter = c.jitter;
        params.loss = c.loss;
        params.burst = c.burst;
        LossShape shape = shapeOf(generate(params), params.delay);
        double burst = c.burst == 0.0 ? 1.0 / (1.0 - c.loss) : c.burst;
        EXPECT_NEAR(shape.lossRate, c.loss, 0.03 * c.loss + 1e-9) << c.loss << " " << c.burst;
        if (c.loss > 0) {
            EXPECT_NEAR(shape.meanBurst, burst, 0.03 * burst) << c.loss << " " << c.burst;
        }
        // Rounding down takes about half a unit from an exponential's mean.
        double expectedJitter = c.jitter == 0.0 ? 0.0 : c.jitter - 0.5;
        // For a mean of 5 the rounded-down exponential averages 1 / (e^0.2 - 1), about 4.517, well
        // within 0.15 of the 4.5 expected here.
        EXPECT_NEAR(shape.meanJitter, expectedJitter, 0.03 * c.jitter + 1e-9) << c.jitter;
    }
}

TEST(GenerateProfile, ConstantDelayWithoutJitterOrLoss)
{
    ProfileParams params;
    params.nSlots = 5;
    params.delay = 35;
    EXPECT_EQ(generate(params), (DelayProfile{35, 35, 35, 35, 35}));
}

TEST(GenerateProfile, SameSeedSameProfileOtherSeedOther)
{
    ProfileParams params;
    params.nSlots = 1000;
    params.delay = 20;
    params.jitter = 10;
    params.loss = 0.1;
    params.burst = 2;
    params.seed = 99;
    DelayProfile first = generate(params);
    // Each call seeds a new generator, so equal profiles also show that no state is carried over
    // from the call before.
    EXPECT_EQ(generate(params), first);
    params.seed = 100;
    EXPECT_NE(generate(params), first);
}

// A delay past the largest 32-bit value is refused at its slot, never held
// at that value; the slots before it are drawn as they always are.
TEST(GenerateProfile, DelayPastTheLargest32BitValueIsRefused)
{
    ProfileParams params;
    params.nSlots = 200;
    params.delay = 2147483600;
    params.jitter = 10;
    GilbertModel model;
    ASSERT_TRUE(gilbertModel(params, model, "test"));
    // Must have the same model and seed as the generateProfile call below, so that both draw the
    // same entries.
    ProfileGenerator generator{params, model, seededRandom(params.seed)};
    uint32_t firstPast = 0;
    int64_t past = 0;
    // The entry is 64 bits wide, so a delay past the limit shows as itself instead of wrapping.
    // Only entries that fit are counted, which leaves firstPast as the index of the refused slot;
    // here that takes a jitter above 47.
    while ((past = nextProfileEntry(generator)) <= 2147483647)
        ++firstPast;
    ASSERT_LT(firstPast, params.nSlots); // a mean jitter of 10 passes 47 within 200 slots
    DelayProfile profile;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(generateProfile(params, model, profile, "test"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "test: slot " + std::to_string(firstPast) +
                                                          ": --delay 2147483600 with --jitter 10 gives " +
                                                          std::to_string(past) + " ms, past 2147483647 ms\n");
    // The slots drawn before the refused one stay in the profile, and the refused one is not
    // added.
    EXPECT_EQ(profile.size(), firstPast);
}

TEST(WriteBitstream, FramesOfHardBitsWithEmptyFrames)
{
    TempDir dir;
    BitstreamParams params;
    params.nFrames = 7;
    params.nWords = 100;
    params.emptyEvery = 3;
    params.seed = 5;
    ASSERT_TRUE(writeBitstream(dir.file("b.g192").c_str(), params));
    FileBytes storage;
    FrameList frameList;
    ASSERT_TRUE(readG192File(dir.file("b.g192").c_str(), storage, frameList));
    ASSERT_EQ(frameList.frames.size(), 7u);
    int ones = 0;
    for (size_t i = 0; i < 7; ++i) {
        const G192Frame& frame = frameList.frames[i];
        // Counting from 1, frames 3 and 6 are the empty ones, which leaves 5 * 100 = 500 words.
        ASSERT_EQ(frame.nWords, (i + 1) % 3 == 0 ? 0 : 100) << i;
        for (size_t k = 0; k < frame.nWords; ++k) {
            int16_t word = frameWord(frame, k);
            // G.192 writes a hard 0 bit as 0x007F and a hard 1 bit as 0x0081.
            ASSERT_TRUE(word == 0x007F || word == 0x0081);
            ones += word == 0x0081;
        }
    }
    // Half of the 500 words should be ones; the standard deviation is about 11, so 50 either way
    // is wide.
    EXPECT_NEAR(ones, 250, 50);
}
