/*
 * Checks how a delay profile turns the frames of a G.192 bitstream into packet records and trace
 * lines, how those records are sorted by arrival, and how the memory behind large lists is handed
 * out and reused. The scheduling tests go through schedule(), which makes a bitstream from frame
 * lengths, parses it, runs scheduleFrames and returns the records together with the trace text.
 * Records identify their frames by address, so the frames have to stay in place as long as the
 * records are used.
 */
#include "sim/schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "formats/g192.h"
#include "formats/trace.h"
#include "testutil.h"

using namespace delayline;

namespace {

// One call of scheduleFrames on frames of the given lengths, with its trace
// written to a temporary file.
struct Scheduled {
    std::string bytes; // the bitstream the frames point into
    FrameVector frames;
    PacketList packets;
    std::string trace; // without the header line
};

Scheduled schedule(const std::vector<uint16_t>& lengths, const DelayProfile& profile, int32_t n, int32_t offset = 0)
{
    Scheduled s;
    s.bytes = g192Stream(lengths);
    EXPECT_TRUE(parseG192(bytesOf(s.bytes), s.frames));
    // Removed with its contents on return, so the trace has to be read back before that.
    TempDir dir;
    TraceFile traceFile;
    EXPECT_TRUE(openTrace(dir.file("trace.txt").c_str(), traceFile));
    scheduleFrames(profile, s.frames, n, offset, [&traceFile](const TraceLine& line) { writeTraceLine(traceFile, line); },
                   s.packets);
    // Frames that are empty or lost get no record, so an exact reservation means they were left
    // out of the count beforehand.
    EXPECT_EQ(s.packets.capacity(), s.packets.size()) << "the packet list was reserved for another length";
    // Closed before it is read, so that lines still buffered reach the file.
    EXPECT_TRUE(closeTrace(traceFile, "trace.txt"));
    s.trace = readFile(dir.file("trace.txt"));
    EXPECT_EQ(s.trace.substr(0, std::string(TRACE_HEADER).size()), TRACE_HEADER);
    s.trace.erase(0, std::string(TRACE_HEADER).size());
    return s;
}

// The frameIds of the records, in list order.
std::vector<size_t> frameIds(const Scheduled& s)
{
    std::vector<size_t> ids;
    // The address of a record's frame minus the start of the list gives the frame's index.
    for (const PacketRecord& p : s.packets)
        ids.push_back(static_cast<size_t>(p.frame - s.frames.data()));
    return ids;
}

} // namespace

TEST(ScheduleFrames, WorkedExample)
{
    // Slots of two frames, sent 40 apart. Slot 0 takes 150; slot 1 is empty and uses up the 10;
    // slot 2 is lost by the -1 but takes number 1; slot 3 is sent at 120 with delay 0, as number
    // 2; slot 4 starts the profile again and arrives at 160 + 150 = 310.
    Scheduled s = schedule(WORKED_EXAMPLE_LENGTHS, {150, 10, -1, 0}, 2);
    EXPECT_EQ(s.trace, WORKED_EXAMPLE_TRACE);
    EXPECT_EQ(frameIds(s), (std::vector<size_t>{0, 1, 6, 7, 8, 9}));
    ASSERT_EQ(s.packets.size(), 6u);
    EXPECT_EQ(s.packets[2].rcvTime, 120u);
    EXPECT_EQ(s.packets[2].rtpSeqNo, 2);
    EXPECT_EQ(s.packets[2].rtpTs, 120u);
    EXPECT_EQ(s.packets[3].rtpTs, 140u);
    sortByArrival(s.packets);
    // Frames 6 and 7 arrive at 120 and overtake frames 0 and 1, which arrive at 150.
    EXPECT_EQ(frameIds(s), (std::vector<size_t>{6, 7, 0, 1, 8, 9}));
}

TEST(ScheduleFrames, TraceLinesOfSmallCases)
{
    struct Case {
        const char* name;
        std::vector<uint16_t> lengths;
        DelayProfile profile;
        int32_t n;
        // Acts as an unsigned 32-bit number: -1 is 4294967295, which leaves 3 when divided by 6
        // and 0 when divided by 3. One slot later the sum wraps to 0, so entry 0 follows entry 3,
        // not entry 4.
        int32_t offset;
        // Frame index; packet number; send time, 20 per frame; receive time or -1; length divided
        // by 8. The receive time counts from the start of the slot: frame 3 in slots of two is
        // sent at 60, but with delay 5 arrives at 40 + 5 = 45.
        const char* trace;
    };
    const Case cases[] = {
        {"no frames", {}, {5}, 1, 0, ""},
        {"frames without data only", {0, 0, 0}, {5}, 2, 0, ""},
        {"all lost", {8, 16, 9}, {-1, -7}, 1, 0, "0;0;0;-1;1\n1;1;20;-1;2\n2;2;40;-1;1\n"},
        {"one frame per packet", {8, 8}, {50, 10}, 1, 0, "0;0;0;50;1\n1;1;20;30;1\n"},
        {"odd frame count, two per packet", {8, 8, 8}, {7}, 2, 0, "0;0;0;7;1\n1;0;20;7;1\n2;1;40;47;1\n"},
        {"only the second frame of a slot", {0, 8, 8, 8}, {5}, 2, 0, "1;0;20;5;1\n2;1;40;45;1\n3;1;60;45;1\n"},
        {"an empty slot uses a profile entry, no number", {8, 0, 8}, {1, 2, 3}, 1, 0, "0;0;0;1;1\n2;1;40;43;1\n"},
        {"a lost slot uses a number", {8, 8, 8}, {1, -1, 3}, 1, 0, "0;0;0;1;1\n1;1;20;-1;1\n2;2;40;43;1\n"},
        {"sizes round down", {1, 7, 15, 16}, {0}, 1, 0, "0;0;0;0;0\n1;1;20;20;0\n2;2;40;40;1\n3;3;60;60;2\n"},
        {"offset 3 with two entries starts at entry 1", {8, 8}, {100, 200}, 1, 3, "0;0;0;200;1\n1;1;20;120;1\n"},
        {"offset -1 with six entries starts at entry 3", {8}, {0, 1, 2, 3, 4, 5}, 1, -1, "0;0;0;3;1\n"},
        {"offset -1 with three entries starts at entry 0", {8}, {10, 11, 12}, 1, -1, "0;0;0;10;1\n"},
        {"offset -1 wraps to entry 0 in the next slot", {8, 8}, {0, 1, 2, 3, 4, 5}, 1, -1, "0;0;0;3;1\n1;1;20;20;1\n"},
        {"largest offset", {8}, {0, 1, 2, 3, 4, 5, 6}, 2, 2147483647, "0;0;0;1;1\n"},
        {"receive times at and above 2^31 print unsigned", {8, 8, 8}, {2147483647, 2147483628, 2147483628}, 1, 0,
         "0;0;0;2147483647;1\n1;1;20;2147483648;1\n2;2;40;2147483668;1\n"},
        {"the most negative entry loses the slot", {8}, {-2147483647 - 1}, 1, 0, "0;0;0;-1;1\n"},
        {"frames of a slot share the slot's entry", {8, 8}, {2147483647, -1}, 2, 0,
         "0;0;0;2147483647;1\n1;0;20;2147483647;1\n"},
    };
    for (const Case& c : cases) {
        Scheduled s = schedule(c.lengths, c.profile, c.n, c.offset);
        EXPECT_EQ(s.trace, c.trace) << c.name;
    }
}

TEST(ScheduleFrames, SequenceNumberWrapsAfter65535)
{
    std::vector<uint16_t> lengths(65538, 8);
    Scheduled s = schedule(lengths, {0}, 1);
    ASSERT_EQ(s.packets.size(), 65538u);
    EXPECT_EQ(s.packets[65535].rtpSeqNo, 65535);
    EXPECT_EQ(s.packets[65536].rtpSeqNo, 0);
    EXPECT_EQ(s.packets[65537].rtpSeqNo, 1);
    // Only the packet number wraps; the frame index and the times go on, 65536 * 20 = 1310720. The
    // line breaks around the text make it match a whole line.
    EXPECT_NE(s.trace.find("\n65536;0;1310720;1310720;1\n"), std::string::npos);
}

TEST(ScheduleFrames, RecordsReferToTheirFrames)
{
    // The empty frame in the middle gets no record, so record 1 belongs to frame 2.
    Scheduled s = schedule({3, 0, 5}, {9}, 1);
    ASSERT_EQ(s.packets.size(), 2u);
    EXPECT_EQ(s.packets[0].frame, &s.frames[0]);
    EXPECT_EQ(s.packets[1].frame, &s.frames[2]);
}

TEST(LargeList, SitsAtAHugePageBoundaryAndKeepsItsRecordsWhenItGrows)
{
    PacketList packets;
    packets.reserve(LARGE_LIST_BYTES / sizeof(PacketRecord) + 1000); // a little over LARGE_LIST_BYTES
    if (LARGE_LISTS_MAPPED) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(packets.data()) % HUGE_PAGE_BYTES, 0u);
    }
    G192Frame frame;
    // With a capacity c that doubles, 3c + 7 records outgrow c and 2c and fit into 4c.
    const uint32_t n = 3 * static_cast<uint32_t>(packets.capacity()) + 7; // grows twice, block to block
    for (uint32_t i = 0; i < n; ++i)
        packets.push_back(PacketRecord{i, static_cast<uint16_t>(i), ~i, &frame});
    // Each field holds its own function of i, so a record that was moved to a wrong place or
    // copied in part is noticed.
    for (uint32_t i = 0; i < n; ++i) {
        const PacketRecord& p = packets[i];
        ASSERT_TRUE(p.rcvTime == i && p.rtpSeqNo == static_cast<uint16_t>(i) && p.rtpTs == ~i && p.frame == &frame)
            << "record " << i;
    }
    // The copy has to keep its records when the block of the original is released.
    PacketList copy = packets;
    packets.clear();
    packets.shrink_to_fit(); // a large block given back
    EXPECT_EQ(copy.size(), n);
    EXPECT_EQ(copy.back().rcvTime, n - 1);
}

// A block given back serves the next list it is long enough for, and keeps
// its whole length while it does: a longer list can take it again after.
// (Lengths far above any other list's here, so that no other kept block
// fits them.)
TEST(LargeList, AGivenBackBlockServesTheListsAfterItWithItsWholeLength)
{
    constexpr size_t LONG = 96 * HUGE_PAGE_BYTES, SHORT = 80 * HUGE_PAGE_BYTES;
    void* first = allocateLargeList(LONG);
    // Marks the last byte, which lies beyond SHORT: it can be read back later only if the end of
    // the block was kept as well.
    static_cast<unsigned char*>(first)[LONG - 1] = 1;
    freeLargeList(first, LONG);
    void* shorter = allocateLargeList(SHORT);
    EXPECT_EQ(shorter, first);
    // Given back with the shorter length, although the block is LONG bytes; its real length must
    // not be lost by this.
    freeLargeList(shorter, SHORT);
    void* again = allocateLargeList(LONG);
    EXPECT_EQ(again, first);
    EXPECT_EQ(static_cast<unsigned char*>(again)[LONG - 1], 1); // the same memory, not a new mapping
    EXPECT_EQ(reinterpret_cast<uintptr_t>(again) % HUGE_PAGE_BYTES, 0u);
    freeLargeList(again, LONG);
}

TEST(SortByArrival, SortsUnsignedAndKeepsSendingOrderOfEqualTimes)
{
    // Slots 0 and 2 both arrive at 100; slot 1 arrives beyond 2^31 - 1.
    Scheduled s = schedule({8, 8, 8, 8, 8, 8, 8, 8}, {100, 2147483647, 20, 0}, 2);
    sortByArrival(s.packets);
    // Slot 1 arrives at 40 + 2147483647 = 2147483687, which would be negative as a signed number
    // and come first. Slot 3 arrives at 120, between the two slots at 100 and slot 1.
    EXPECT_EQ(frameIds(s), (std::vector<size_t>{0, 1, 4, 5, 6, 7, 2, 3}));
    EXPECT_EQ(s.packets[7].rcvTime, 2147483687u);
}

TEST(SortByArrival, EmptyListStaysEmpty)
{
    PacketList packets;
    sortByArrival(packets);
    EXPECT_TRUE(packets.empty());
}

TEST(SortByArrival, AgreesWithAStableSortHoweverMuchTheNetworkReorders)
{
    // From a little jitter (insertion only) to a list in reverse order (the
    // merge sort takes over); receive times repeat, so stability shows.
    for (uint32_t spread : {3u, 200u, 1000000u}) {
        PacketList packets;
        // Never filled: only the addresses matter, as a distinct mark for each record.
        FrameVector frames(20000);
        for (uint32_t i = 0; i < frames.size(); ++i) {
            // The value 1000000 only selects the falling list: 10000, 9999, 9999, 9998 and so on.
            // Otherwise each pair of records starts 40 after the last, plus a jitter below spread:
            // 3 disturbs the order only within a pair, 200 reaches across several pairs.
            uint32_t rcvTime = spread == 1000000u ? (20000 - i) / 2 : 40 * (i / 2) + (i * 7919u) % spread;
            packets.push_back(PacketRecord{rcvTime, static_cast<uint16_t>(i), 20 * i, &frames[i]});
        }
        PacketList expected = packets;
        std::stable_sort(expected.begin(), expected.end(), arrivesBefore);
        sortByArrival(packets);
        // Comparing frames rather than times also catches two records of equal time that changed
        // places.
        for (size_t k = 0; k < packets.size(); ++k)
            ASSERT_EQ(packets[k].frame, expected[k].frame) << "spread " << spread << ", record " << k;
    }
}
