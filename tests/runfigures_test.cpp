#include "analysis/runfigures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "base/counts.h"
#include "net/rtptime.h"
#include "draw/svg.h"

using namespace delayline;

namespace {

RunFigures figuresOf(const std::vector<TraceLine>& lines, int framesPerPacket = 0)
{
    RunFigures figures;
    figures.framesPerPacket = framesPerPacket;
    for (const TraceLine& line : lines)
        addTraceLine(figures, line);
    finishRunFigures(figures);
    return figures;
}

// A settled tally's values with their counts, read back one by one.
std::vector<ValueCount> countsOf(const Tally& tally)
{
    std::vector<ValueCount> counts;
    for (TallyCursor c{&tally}; nextValue(c);)
        counts.push_back({c.value, c.count});
    return counts;
}

bool sameFigures(const DelayFigures& a, const DelayFigures& b)
{
    return a.count == b.count && a.min == b.min && a.p5 == b.p5 && a.median == b.median && a.p95 == b.p95 &&
           a.max == b.max;
}

// Every delay the same: `count` of them at `delay`.
DelayFigures constantDelay(uint64_t count, int64_t delay)
{
    return DelayFigures{count, delay, delay, delay, delay, delay};
}

} // namespace

TEST(RunFigures, OutOfOrderCountsEachOvertakenPacketOnce)
{
    // Packet 1 (sent at 20) arrives at 300: packets 2, 3 and 4 overtake it.
    // Frames 5 and 6 share packet 5 and its receive time; packet 6 arrives at
    // 139, before packet 5 (140): one more packet, not two frames.
    RunFigures f = figuresOf({{0, 0, 0, 10, 1}, {1, 1, 20, 300, 1}, {2, 2, 40, 50, 1}, {3, 3, 60, 70, 1},
                              {4, 4, 80, 90, 1}, {5, 5, 100, 140, 1}, {6, 5, 120, 140, 1}, {7, 6, 140, 139, 1}});
    EXPECT_EQ(f.outOfOrder, 2u);
    EXPECT_EQ(f.frames, 8u);
    EXPECT_EQ(f.packets, 7u);
    EXPECT_EQ(f.lostFrames, 0u);
    EXPECT_EQ(tallyMin(f.transits), -1); // frame 7: 139 - 140
    EXPECT_EQ(framesPerPacketOf(f), 2);             // frames 5 and 6 share a sequence number
}

TEST(RunFigures, OutOfOrderWithDelaysFarLongerThanThePacketInterval)
{
    // Delays falling by 21 units a packet from 10^9: every packet arrives one
    // unit before the one sent before it, which is counted once.
    std::vector<TraceLine> lines;
    for (uint32_t i = 0; i < 1000; ++i)
        lines.push_back(TraceLine{i, static_cast<uint16_t>(i), 20 * i, int64_t{1000000000} - i, 1});
    RunFigures f = figuresOf(lines);
    EXPECT_EQ(f.outOfOrder, 999u);
    // Rising delays: nothing is overtaken.
    lines.clear();
    for (uint32_t i = 0; i < 1000; ++i)
        lines.push_back(TraceLine{i, static_cast<uint16_t>(i), 20 * i, int64_t{20} * i + 1000000 + i, 1});
    EXPECT_EQ(figuresOf(lines).outOfOrder, 0u);
}

TEST(RunFigures, TransitWrapsLikeRtpAndLossesCount)
{
    // Received at 5 after the receive time wrapped, sent at 2^32 - 20.
    RunFigures f = figuresOf({{0, 0, 4294967276u, 5, 1}, {1, 1, 0, -1, 1}});
    EXPECT_EQ(tallyMin(f.transits), 25);
    EXPECT_EQ(f.lostFrames, 1u);
    EXPECT_EQ(f.lostPackets, 1u);
    EXPECT_EQ(f.maxTs - f.minTs, 20); // the timestamps unwrap too
}

TEST(RunFigures, SlotSendTimeIsTheSlotsFirstFrame)
{
    struct Case {
        int64_t ts, n, send;
    } cases[] = {{0, 1, 0},     {20, 1, 20},   {0, 2, 0},     {20, 2, 0},   {40, 2, 40},
                 {60, 2, 40},   {-20, 2, -40}, {-40, 2, -40}, {4294967300, 2, 4294967280}};
    for (const Case& c : cases)
        EXPECT_EQ(slotSendTime(c.ts, c.n), c.send) << c.ts << " " << c.n;
}

TEST(RunFigures, DelayIsFromTheSlotsSendTime)
{
    // Two frames per packet, every slot's first frame without data: each
    // packet starts on its slot's second frame, 20 after the slot was sent.
    std::vector<TraceLine> lines;
    for (uint32_t k = 0; k < 10; ++k)
        lines.push_back(TraceLine{2 * k + 1, static_cast<uint16_t>(k), 40 * k + 20, int64_t{40} * k + 40, 1});
    RunFigures inferred = figuresOf(lines); // no two lines share a number: taken as 1 frame per packet
    EXPECT_EQ(framesPerPacketOf(inferred), 1);
    EXPECT_TRUE(sameFigures(inferred.packetFigures, constantDelay(10, 20)));
    RunFigures given = figuresOf(lines, 2);
    EXPECT_TRUE(sameFigures(given.packetFigures, constantDelay(10, 40)));
    EXPECT_EQ(pointDelay(given, given.points[3]), 40);
    // A pair late in the trace makes it two per packet for all of it.
    lines.push_back(TraceLine{20, 10, 400, 440, 1});
    lines.push_back(TraceLine{21, 10, 420, 440, 1});
    RunFigures late = figuresOf(lines);
    EXPECT_EQ(framesPerPacketOf(late), 2);
    EXPECT_TRUE(sameFigures(late.packetFigures, constantDelay(11, 40)));
    EXPECT_EQ(late.packets, 11u);
    EXPECT_EQ(late.frames, 12u);
}

TEST(RunFigures, ColumnsFoldWhenTwoFramesPerPacketShowLate)
{
    // A constant delay of 40 from the slot's send time, two frames per slot:
    // for 6000 frames only every slot's second frame has data, then both. The
    // columns, gathered before the first shared number, end at 40 throughout.
    RunFigures f;
    uint32_t line = 0;
    uint16_t seq = 0;
    for (uint32_t frame = 0; frame < 8000; ++frame) {
        if (frame < 6000 && frame % 2 == 0)
            continue;
        uint32_t slotStart = 20 * (frame - frame % 2);
        addTraceLine(f, TraceLine{line++, seq, 20 * frame, int64_t{slotStart} + 40, 1});
        if (frame < 6000 || frame % 2 == 1)
            ++seq;
    }
    finishRunFigures(f);
    ASSERT_TRUE(f.inColumns);
    EXPECT_EQ(framesPerPacketOf(f), 2);
    uint64_t frames = 0;
    for (const Column& c : f.columns) {
        frames += c.figures.count;
        if (c.figures.count > 0) {
            EXPECT_TRUE(sameFigures(c.figures, constantDelay(c.figures.count, 40)));
        }
    }
    EXPECT_EQ(frames, f.frames);
    EXPECT_TRUE(sameFigures(f.packetFigures, constantDelay(f.packets, 40)));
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
    lines.push_back(TraceLine{100, 100, 2000, -1, 1});
    lines.push_back(TraceLine{101, 101, 2020, -1, 1});
    f = figuresOf(lines);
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
    finishRunFigures(f);
    ASSERT_TRUE(f.inColumns);
    EXPECT_TRUE(f.points.empty());
    EXPECT_LE(f.columns.size(), MAX_COLUMNS);
    uint64_t delivered = 0, columnLost = 0;
    for (const Column& c : f.columns) {
        delivered += c.figures.count;
        columnLost += c.lost;
        if (c.figures.count > 0) {
            EXPECT_GE(c.figures.min, 40);
            EXPECT_LE(c.figures.max, 52);
        }
    }
    EXPECT_EQ(delivered + columnLost, 300000u);
    EXPECT_EQ(columnLost, lost);
    // The columns cover the whole run, each as wide as the others.
    EXPECT_LE(f.firstColumn * f.columnWidth, f.minTs);
    EXPECT_GT((f.firstColumn + static_cast<int64_t>(f.columns.size())) * f.columnWidth, f.maxTs);
}

TEST(RunFigures, ColumnsFollowTheTimestampsWhateverTheLineOrder)
{
    // The second half of the run comes first in the trace, as in a trace
    // edited by hand: every frame still lands in the column of its timestamp.
    RunFigures f;
    const uint32_t half = 5000;
    for (uint32_t pass = 0; pass < 2; ++pass)
        for (uint32_t i = 0; i < half; ++i) {
            uint32_t frame = pass == 0 ? half + i : i;
            int64_t delay = frame < half ? 30 : 90;
            addTraceLine(f, TraceLine{pass * half + i, static_cast<uint16_t>(pass * half + i), 20 * frame,
                                      int64_t{20} * frame + delay, 1});
        }
    finishRunFigures(f);
    ASSERT_TRUE(f.inColumns);
    EXPECT_EQ(f.minTs, 0);
    EXPECT_EQ(f.maxTs, 20 * (2 * half - 1));
    EXPECT_LE(f.columns.size(), MAX_COLUMNS);
    uint64_t frames = 0;
    for (size_t j = 0; j < f.columns.size(); ++j) {
        const DelayFigures& delays = f.columns[j].figures;
        frames += delays.count;
        int64_t start = (f.firstColumn + static_cast<int64_t>(j)) * f.columnWidth;
        if (delays.count > 0 && start + f.columnWidth <= 20 * half) {
            EXPECT_EQ(delays.max, 30) << j;
        }
        if (delays.count > 0 && start >= 20 * half) {
            EXPECT_EQ(delays.min, 90) << j;
        }
    }
    EXPECT_EQ(frames, 2 * half);
}

TEST(Tally, CountsMergesAndRanks)
{
    Tally a;
    for (int64_t v : {5, 3, 5, -2, 9, 3, 5})
        addValue(a, v);
    settle(a);
    EXPECT_EQ(countsOf(a), (std::vector<ValueCount>{{-2, 1}, {3, 2}, {5, 3}, {9, 1}}));
    Tally b;
    for (int64_t v = 0; v < 1000; ++v)
        addValue(b, (v * 7919) % 1000); // every value once, out of order
    settle(b);
    ASSERT_EQ(countsOf(b).size(), 1000u);
    EXPECT_EQ(tallyPercentile(b, 50), 499); // rank 500
    EXPECT_EQ(tallyPercentile(b, 95), 949);
    Tally moved = a;
    remapTally(moved, [](int64_t v) { return v + 4; }); // 2 7 9 13
    Tally c = a;
    mergeTally(c, moved); // -2 3 5 9 and 2 7 9 13
    EXPECT_EQ(countsOf(c), (std::vector<ValueCount>{{-2, 1}, {2, 1}, {3, 2}, {5, 3}, {7, 2}, {9, 4}, {13, 1}}));
    EXPECT_EQ(c.total, 14u);
}

TEST(Tally, PackedValuesReadBackAsAMapCountsThem)
{
    // Values near each other, far apart (gaps past 2^32, whole int32 range and
    // beyond), negative and repeated, added in random order; compared with a
    // std::map after every few thousand and after a merge.
    std::mt19937_64 random(21);
    std::map<int64_t, uint64_t> expected;
    Tally tally;
    const int64_t spreads[] = {3, 1000, int64_t{1} << 33, int64_t{1} << 62};
    for (int i = 0; i < 20000; ++i) {
        int64_t spread = spreads[(i / 5000) % 4];
        int64_t v = static_cast<int64_t>(random() % static_cast<uint64_t>(spread)) - spread / 2;
        addValue(tally, v);
        ++expected[v];
        if (i % 5000 == 4999) {
            settle(tally);
            ASSERT_EQ(countsOf(tally), (std::vector<ValueCount>(expected.begin(), expected.end()))) << i;
        }
    }
    Tally other;
    for (int64_t v : {INT64_MIN / 2, int64_t{-1}, int64_t{0}, INT64_MAX / 2}) {
        addValue(other, v);
        ++expected[v];
    }
    settle(other);
    mergeTally(tally, other);
    ASSERT_EQ(countsOf(tally), (std::vector<ValueCount>(expected.begin(), expected.end())));
    EXPECT_EQ(tally.total, 20004u);
    EXPECT_EQ(tallyMin(tally), INT64_MIN / 2);
    EXPECT_EQ(tallyMax(tally), INT64_MAX / 2);
    for (uint64_t percent : {1, 5, 50, 95, 100}) {
        uint64_t rank = (percent * 20004 + 99) / 100, seen = 0;
        int64_t at = 0;
        for (const auto& [v, n] : expected)
            if (seen < rank) {
                seen += n;
                at = v;
            }
        EXPECT_EQ(tallyPercentile(tally, percent), at) << percent;
    }
}

TEST(Svg, AnyBytesBecomeCharactersXmlAllows)
{
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain <&>", "plain <&>"},
        {"caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80"},
        {"\xFF", R},
        {"a\x01" "b\tc\n", "a" + R + "b\tc\n"},
        {"\xC3", R},                          // cut short
        {"\xC0\xAF", R + R},                  // overlong
        {"\xE0\x80\xAF", R + R + R},          // overlong
        {"\xED\xA0\x80", R + R + R},          // a surrogate
        {"\xEF\xBF\xBE", R + R + R},          // U+FFFE
        {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
        {"\xE2\x80", R + R},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cleanUtf8(c.in), c.out) << c.in;
    EXPECT_EQ(escapeXml("\xFF<"), R + "&lt;");
}

TEST(Svg, FitTextCutsAtACharacter)
{
    EXPECT_EQ(fitText("short", 12, 500), "short");
    std::string cut = fitText(std::string(200, 'a') + "\xC3\xA9", 12, 300);
    EXPECT_LE(textWidth(cut, 12), 300.001);
    EXPECT_EQ(cut.substr(cut.size() - 3), "\xE2\x80\xA6");
    EXPECT_EQ(cleanUtf8(cut), cut);
    std::string accents;
    for (int k = 0; k < 100; ++k)
        accents += "\xC3\xA9";
    cut = fitText(accents, 12, 100);
    EXPECT_EQ(cleanUtf8(cut), cut); // never inside a character
    EXPECT_LE(textWidth(cut, 12), 100.001);
}

// The one rank walk over a map, a sorted list and a packed tally of the same
// values: at every rank it stops at the value the sorted values hold there,
// and past the last it reaches the end.
TEST(RankWalk, AMapASortedListAndATallyStopAtTheSortedValueOfEachRank)
{
    std::mt19937_64 random(5);
    std::vector<int64_t> values;
    ValueCounts map;
    Tally tally;
    for (int i = 0; i < 3000; ++i) {
        int64_t v = static_cast<int64_t>(random() % 200) - 100;
        values.push_back(v);
        ++map[v];
        addValue(tally, v);
    }
    settle(tally);
    std::sort(values.begin(), values.end());
    const std::vector<std::pair<int64_t, uint64_t>> list(map.begin(), map.end());
    const TallyValues packed{&tally};
    for (uint64_t rank = 1; rank <= values.size(); ++rank) {
        int64_t expected = values[rank - 1];
        ASSERT_EQ(valueAtRank(map, rank), expected) << rank;
        ASSERT_EQ(entryAtRank(list, rank)->first, expected) << rank;
        ASSERT_EQ((*entryAtRank(packed, rank)).first, expected) << rank;
    }
    const uint64_t past = values.size() + 1;
    EXPECT_EQ(valueAtRank(map, past), values.back());
    EXPECT_TRUE(entryAtRank(list, past) == list.end());
    EXPECT_TRUE(entryAtRank(packed, past) == packed.end());
    for (uint64_t percent : {1, 5, 50, 95, 100})
        EXPECT_EQ(tallyPercentile(tally, percent), values[nearestRank(percent, values.size()) - 1]) << percent;
}
