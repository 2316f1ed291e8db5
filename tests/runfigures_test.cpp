#include "analysis/runfigures.h"

#include <gtest/gtest.h>

using namespace delayline;

namespace {

RunFigures figuresOf(const std::vector<TraceLine>& lines)
{
    RunFigures figures;
    for (const TraceLine& line : lines)
        addTraceLine(figures, line);
    return figures;
}

} // namespace

TEST(RunFigures, OutOfOrderCountsEachOvertakenFrameOnce)
{
    // Frame 1 (sent at 20) arrives at 300: frames 2, 3 and 4 overtake it.
    // Frames 5 and 6 share a slot and a receive time: neither is out of order.
    // Frame 7 arrives at 139, before frame 6 (140): one more.
    RunFigures f = figuresOf({{0, 0, 0, 10, 1}, {1, 1, 20, 300, 1}, {2, 2, 40, 50, 1}, {3, 3, 60, 70, 1},
                              {4, 4, 80, 90, 1}, {5, 5, 100, 140, 1}, {6, 5, 120, 140, 1}, {7, 6, 140, 139, 1}});
    EXPECT_EQ(f.outOfOrder, 3u);
    EXPECT_EQ(f.frames, 8u);
    EXPECT_EQ(f.lost, 0u);
    EXPECT_EQ(f.transits.begin()->first, -1); // frame 7: 139 - 140
}

TEST(RunFigures, TransitWrapsLikeRtpAndLossesCount)
{
    // Received at 5 after the receive time wrapped, sent at 2^32 - 20.
    RunFigures f = figuresOf({{0, 0, 4294967276u, 5, 1}, {1, 1, 0, -1, 1}});
    EXPECT_EQ(f.transits.begin()->first, 25);
    EXPECT_EQ(f.lost, 1u);
    EXPECT_EQ(f.lastTs - f.firstTs, 20); // the timestamps unwrap too
}

TEST(RunFigures, PlayoutDelaysForAShareOfMissingFrames)
{
    // 96 frames at transit 40, 4 at 100; none lost.
    std::vector<TraceLine> lines;
    for (uint32_t i = 0; i < 100; ++i)
        lines.push_back(TraceLine{i, static_cast<uint16_t>(i), 20 * i, 20 * i + (i % 25 == 0 ? 100 : 40), 1});
    RunFigures f = figuresOf(lines);
    EXPECT_DOUBLE_EQ(missingShare(f, 39), 1.0);
    EXPECT_DOUBLE_EQ(missingShare(f, 40), 0.04);
    EXPECT_DOUBLE_EQ(missingShare(f, 100), 0.0);
    int64_t delay = 0;
    ASSERT_TRUE(playoutDelayFor(f, 0.05, delay));
    EXPECT_EQ(delay, 40);
    ASSERT_TRUE(playoutDelayFor(f, 0.01, delay));
    EXPECT_EQ(delay, 100);
    // Two lost of 102: the losses alone exceed 1 %.
    f = figuresOf(lines);
    addTraceLine(f, TraceLine{100, 100, 2000, -1, 1});
    addTraceLine(f, TraceLine{101, 101, 2020, -1, 1});
    EXPECT_FALSE(playoutDelayFor(f, 0.01, delay));
    EXPECT_TRUE(playoutDelayFor(f, 0.05, delay));
}

TEST(RunFigures, ManyFramesGatherIntoColumnsThatKeepEveryFrame)
{
    RunFigures f;
    uint64_t lost = 0;
    for (uint32_t i = 0; i < 300000; ++i) {
        bool isLost = i % 97 == 3;
        lost += isLost;
        addTraceLine(f, TraceLine{i, static_cast<uint16_t>(i), 20 * i, isLost ? int64_t{-1} : int64_t{20} * i + 40 + i % 13, 1});
    }
    ASSERT_TRUE(f.inColumns);
    EXPECT_TRUE(f.points.empty());
    EXPECT_LE(f.columns.size(), MAX_COLUMNS);
    uint64_t delivered = 0, columnLost = 0;
    for (const Column& c : f.columns) {
        delivered += c.delivered;
        columnLost += c.lost;
        if (c.delivered > 0) {
            EXPECT_GE(c.minTransit, 40);
            EXPECT_LE(c.maxTransit, 52);
        }
    }
    EXPECT_EQ(delivered + columnLost, 300000u);
    EXPECT_EQ(columnLost, lost);
    // The columns cover the whole run, each as wide as the others.
    EXPECT_GT(static_cast<int64_t>(f.columns.size()) * f.columnWidth, f.lastTs - f.firstTs);
}
