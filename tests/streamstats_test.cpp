/*
 * Feeds short hand-made record lists through addRecord() in arrival order and compares the whole
 * text of formatStats(), so a changed figure, label or line order fails. statsOf() starts each
 * list from a fresh StreamStats.
 */
#include "analysis/streamstats.h"

#include <gtest/gtest.h>

#include "testutil.h"

using namespace delayline;

namespace {

struct Rec {
    uint32_t rcvTime;
    uint16_t seq;
    uint32_t ts;
};

std::string statsOf(const std::vector<Rec>& records)
{
    StreamStats stats;
    for (const Rec& r : records)
        addRecord(stats, r.rcvTime, r.seq, r.ts);
    return formatStats(stats);
}

} // namespace

TEST(StreamStats, WorkedExampleInArrivalOrder)
{
    EXPECT_EQ(statsOf({{120, 2, 120}, {120, 2, 140}, {150, 0, 0}, {150, 0, 20}, {310, 3, 160}, {310, 3, 180}}),
              WORKED_EXAMPLE_STATS);
}

TEST(StreamStats, EmptyStream)
{
    EXPECT_EQ(statsOf({}), "records: 0\npackets: 0\n");
}

// The late 65533 has transit 60 - 0 = 60 against 10 before it, so the jitter goes 0, 0, 50/16 =
// 3.125, then 3.125 + (50 - 3.125)/16 = 6.05.
TEST(StreamStats, SequenceNumbersUnwrapAcrossZero)
{
    // 65534, 65535, 0, 1 are four consecutive packets; 65533 comes late.
    EXPECT_EQ(statsOf({{10, 65534, 0}, {30, 65535, 20}, {50, 0, 40}, {60, 65533, 0}, {70, 1, 60}}),
              "records: 5\n"
              "packets: 5\n"
              "sequence: 65533..65537\n"
              "expected: 5\n"
              "lost: 0\n"
              "out of order: 1\n"
              "jitter: 6.05\n"
              "jitter mean: 2.29\n"
              "jitter max: 6.05\n"
              "transit min: 10\n"
              "transit median: 10\n"
              "transit p95: 60\n"
              "transit max: 60\n");
}

TEST(StreamStats, SamePacketNeedsSameNumberAndTime)
{
    // Equal numbers at different times are two packets (a duplicate).
    std::string text = statsOf({{100, 5, 0}, {100, 5, 20}, {120, 5, 0}});
    // The span 5..5 expects one packet and two are counted, so lost is 1 - 2 = -1.
    EXPECT_EQ(text.substr(0, text.find("out of order")), "records: 3\npackets: 2\nsequence: 5..5\nexpected: 1\nlost: -1\n");
}
