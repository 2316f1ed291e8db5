/*
 * Replays a made-up trace through the playout strategies and checks the results against the
 * late-loss figures computed from the same lines. Each trace goes two ways: through addTraceLine
 * into RunFigures, and either through addReplayLine into a replay or as transit counts into
 * fixedDelayFor. Figures are read only after finishRunFigures, and rows come from finishReplay
 * once every line is in. The remaining tests give parseStrategy command-line texts and compare its
 * verdict, its message and some of the values it stores.
 */
#include "analysis/playout.h"

#include <gtest/gtest.h>

#include <cmath>

#include "analysis/runfigures.h"
#include "app/playoutoptions.h"

namespace {

using namespace delayline;

// A run as delayline traces it: two frames per slot sent at the slot's
// start, every third frame without data, each slot's delay from a small
// generator, one slot in eleven lost.
std::vector<TraceLine> jitteryRun(uint32_t frames)
{
    std::vector<TraceLine> lines;
    uint64_t state = 12345;
    int64_t delay = 0;
    for (uint32_t id = 0; id < frames; ++id) {
        // Only the even frame of a slot draws a delay, so both frames of the slot share it and are
        // lost or late together.
        if (id % 2 == 0) {
            // The product wraps modulo 2^64, which is well defined for unsigned numbers, so each
            // run of the test gets the same trace.
            state = state * 6364136223846793005u + 1442695040888963407u;
            // Slots 5, 16, 27 and so on get -1, the mark of a loss; the others get 30 to 179 ms.
            // The shift takes high bits, as the low bits of such a generator repeat quickly.
            delay = (id / 2) % 11 == 5 ? -1 : 30 + static_cast<int64_t>((state >> 33) % 150);
        }
        // The skip comes after the draw on purpose: frame 2 is left out, but frame 3 still needs
        // the delay drawn for their slot.
        if (id % 3 == 2)
            continue;
        uint32_t ts = 20 * id;
        // Frame 7 has timestamp 140 but leaves with frame 6 at 120, so with a delay of 30 it
        // arrives at 150.
        uint32_t sent = 20 * (id - id % 2);
        int64_t rcv = delay < 0 ? -1 : static_cast<int64_t>(sent + static_cast<uint32_t>(delay));
        lines.push_back({id, static_cast<uint16_t>(id / 2), ts, rcv, 33});
    }
    return lines;
}

TEST(Playout, FixedDelayMissesWhatTheLateLossCurveSaysAtEveryDelay)
{
    std::vector<TraceLine> lines = jitteryRun(3000);
    RunFigures figures;
    for (const TraceLine& line : lines)
        addTraceLine(figures, line);
    finishRunFigures(figures);
    std::vector<Strategy> strategies;
    // Going 2 ms past both ends of the transits covers the delays where every frame is late and
    // where none is. Delays below 0 are left out.
    int64_t low = tallyMin(figures.transits) - 2, high = tallyMax(figures.transits) + 2;
    for (int64_t d = std::max<int64_t>(0, low); d <= high; ++d) {
        strategies.emplace_back();
        strategies.back().given = "fixed:" + std::to_string(d);
        strategies.back().kind = StrategyKind::FixedDelay;
        strategies.back().delay = d;
    }
    PlayoutReplay replay;
    // One replay carries all the strategies, so each trace line is fed in once.
    startReplay(replay, strategies);
    for (const TraceLine& line : lines)
        ASSERT_TRUE(addReplayLine(replay, line, "run", line.frameId + 2));
    std::vector<PlayoutRow> rows = finishReplay(replay);
    // The loop below indexes both lists by i, so it needs equal sizes and rows in the order of the
    // strategies.
    ASSERT_EQ(rows.size(), strategies.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        int64_t d = strategies[i].delay;
        double missing = missingShare(figures, d);
        // The share times the frame count is a whole number but for rounding error, which llround
        // removes.
        EXPECT_EQ(rows[i].lost + rows[i].late, static_cast<uint64_t>(std::llround(missing * figures.frames)))
            << "at D = " << d;
        // The doubles are compared for equality, without a tolerance, so both sides must arrive at
        // the very same value.
        EXPECT_EQ(rows[i].missingShare, missing) << "at D = " << d;
        // The playout delay moves only the late count; a lost frame stays lost at every D.
        EXPECT_EQ(rows[i].lost, figures.lostFrames);
    }
}

TEST(Playout, FixedShareIsThePointThePlotMarks)
{
    std::vector<TraceLine> lines = jitteryRun(3000);
    RunFigures figures;
    for (const TraceLine& line : lines)
        addTraceLine(figures, line);
    finishRunFigures(figures);
    ValueCounts transits;
    // fixedDelayFor takes a map of counts, so the tally is copied into one through a cursor, which
    // points into figures.
    for (TallyCursor c{&figures.transits}; nextValue(c);)
        transits[c.value] = c.count;
    // The losses are one slot in eleven: 5 % is out of reach, 10 % is not.
    for (double share : {0.05, 0.10, 0.12, 0.2, 0.5}) {
        int64_t marked = 0;
        // Where the share cannot be reached, as with 5 % when about 9.1 % is lost, playoutDelayFor
        // returns false and the delay must fall back to the largest transit. The value in marked
        // counts only when it returns true.
        int64_t d = fixedDelayFor(transits, figures.frames, figures.lostFrames, share);
        if (playoutDelayFor(figures, share, marked))
            EXPECT_EQ(d, marked) << share;
        else
            EXPECT_EQ(d, transits.rbegin()->first) << share;
    }
}

// A parameter too long for a double, or a BETA whose playout delays would
// not be finite, is refused like any other bad value.
TEST(Playout, StrategyNumbersBeyondADoubleAreRefused)
{
    // 400 nines exceed the largest double, about 1.8e308, and a 1 after 400 zeros behind the point
    // is below the smallest, so it would round to 0. After "0." the nines would round to 1.
    // Despite its name, googol is 10^308, which a double does hold; the limit on BETA is what
    // refuses it.
    const std::string nines(400, '9'), zeros(400, '0'), googol = "1" + std::string(308, '0');
    const std::string beta = "BETA takes a number from 0 to 1000000000, not '";
    const std::pair<std::string, std::string> cases[] = {
        {"adaptive:0.5," + googol, beta + googol + "'"},
        {"adaptive:0.5," + nines, beta + nines + "'"},
        {"adaptive:0.5," + nines + ".5", beta + nines + ".5'"},
        {"adaptive:0." + nines + ",4", "ALPHA takes a number from 0 to below 1, not '0." + nines + "'"},
        {"window:10,0." + zeros + "1", "Q takes a number above 0 and up to 1, not '0." + zeros + "1'"},
        {"fixed:" + nines + "%", "S takes a number above 0 and below 100, not '" + nines + "'"},
        {"fixed:0." + zeros + "1%", "S takes a number above 0 and below 100, not '0." + zeros + "1'"},
    };
    for (const auto& [text, fault] : cases) {
        Strategy s;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(parseStrategy("delayline-playout", text, s)) << text;
        // The message must quote the number in full, all 400 digits, without the percent sign.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "delayline-playout: --strategy '" + text + "': " + fault + "\n");
    }
}

TEST(Playout, StrategiesAsTheCommandLineNamesThem)
{
    // The cases sit on both sides of each limit, such as 2147483647 and 2147483648. Numbers are
    // plain decimals: "1e1" and ".9" are refused although their values would fit. The text is
    // split at the first comma, so "0.9,4," is blamed on BETA as '4,'.
    struct Case {
        const char* text;
        const char* fault; // "" when taken
    } cases[] = {
        {"fixed:0", ""},
        {"fixed:2147483647", ""},
        {"fixed:2147483648", "--strategy 'fixed:2147483648': D takes a whole number of ms from 0 to 2147483647, not '2147483648'"},
        {"fixed:-1", "--strategy 'fixed:-1': D takes a whole number of ms from 0 to 2147483647, not '-1'"},
        {"fixed:40ms", "--strategy 'fixed:40ms': D takes a whole number of ms from 0 to 2147483647, not '40ms'"},
        {"fixed:", "--strategy 'fixed:': D takes a whole number of ms from 0 to 2147483647, not ''"},
        {"fixed:0.5%", ""},
        {"fixed:0%", "--strategy 'fixed:0%': S takes a number above 0 and below 100, not '0'"},
        {"fixed:100%", "--strategy 'fixed:100%': S takes a number above 0 and below 100, not '100'"},
        {"fixed:%", "--strategy 'fixed:%': S takes a number above 0 and below 100, not ''"},
        {"fixed:1e1%", "--strategy 'fixed:1e1%': S takes a number above 0 and below 100, not '1e1'"},
        {"adaptive", ""},
        {"adaptive:0,0", ""},
        {"adaptive:0.5,2.5", ""},
        {"adaptive:1,4", "--strategy 'adaptive:1,4': ALPHA takes a number from 0 to below 1, not '1'"},
        {"adaptive:0.9", "--strategy 'adaptive:0.9': adaptive takes two numbers ALPHA,BETA, not '0.9'"},
        {"adaptive:0.9,-1", "--strategy 'adaptive:0.9,-1': BETA takes a number from 0 to 1000000000, not '-1'"},
        {"adaptive:0.9,4,", "--strategy 'adaptive:0.9,4,': BETA takes a number from 0 to 1000000000, not '4,'"},
        {"adaptive:0.5,1000000000", ""},
        {"adaptive:0.5,1000000000.5",
         "--strategy 'adaptive:0.5,1000000000.5': BETA takes a number from 0 to 1000000000, not '1000000000.5'"},
        {"adaptive:.9,4", "--strategy 'adaptive:.9,4': ALPHA takes a number from 0 to below 1, not '.9'"},
        {"window", ""},
        {"window:1,1", ""},
        {"window:0,0.5", "--strategy 'window:0,0.5': W takes a whole number of frames from 1 to 100000000, not '0'"},
        {"window:10,0", "--strategy 'window:10,0': Q takes a number above 0 and up to 1, not '0'"},
        {"window:10,1.01", "--strategy 'window:10,1.01': Q takes a number above 0 and up to 1, not '1.01'"},
        {"window:10,0.5x", "--strategy 'window:10,0.5x': Q takes a number above 0 and up to 1, not '0.5x'"},
        {"window:10", "--strategy 'window:10': window takes two numbers W,Q, not '10'"},
        {"fixed", "--strategy takes fixed:D, fixed:S%, adaptive[:ALPHA,BETA], window[:W,Q] or anchored:L, not 'fixed'"},
        {"quantile:0.9", "--strategy takes fixed:D, fixed:S%, adaptive[:ALPHA,BETA], window[:W,Q] or anchored:L, not 'quantile:0.9'"},
        {"", "--strategy takes fixed:D, fixed:S%, adaptive[:ALPHA,BETA], window[:W,Q] or anchored:L, not ''"},
    };
    for (const Case& c : cases) {
        Strategy s;
        testing::internal::CaptureStderr();
        bool taken = parseStrategy("delayline-playout", c.text, s);
        std::string printed = testing::internal::GetCapturedStderr();
        // The expected text is built from the program name handed to parseStrategy; an empty fault
        // means that the strategy is taken and nothing is printed.
        std::string fault = *c.fault == '\0' ? "" : std::string("delayline-playout: ") + c.fault + "\n";
        EXPECT_EQ(taken, fault.empty()) << c.text;
        EXPECT_EQ(printed, fault) << c.text;
    }
    Strategy s;
    ASSERT_TRUE(parseStrategy("t", "adaptive:0.5,2.5", s));
    EXPECT_EQ(s.alpha, 0.5);
    EXPECT_EQ(s.beta, 2.5);
    ASSERT_TRUE(parseStrategy("t", "fixed:0.5%", s));
    // The percentage is stored as a fraction, so 0.5 % becomes 0.005.
    EXPECT_EQ(s.share, 0.005);
    ASSERT_TRUE(parseStrategy("t", "window", s));
    // A bare "window" must still fill in both of its parameters, here with their defaults.
    EXPECT_EQ(s.window, 500u);
    EXPECT_EQ(s.quantile, 0.95);
}

} // namespace
