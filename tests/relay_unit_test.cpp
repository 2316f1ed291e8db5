// The relay's model without sockets: the deadline queue's order and limit,
// the slots of a flow from counts and RTP sequence numbers, the entries of a
// profile and of a netem condition against delayline-gen's file, and the
// trace's lines.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "formats/relaytrace.h"
#include "gen/entrysource.h"
#include "gen/netem.h"
#include "net/flowslots.h"
#include "sim/deadlinequeue.h"
#include "testutil.h"

using namespace delayline;

namespace {

std::vector<unsigned char> rtpPacket(uint16_t seq, uint8_t second = 96)
{
    std::vector<unsigned char> p = {0x80, second, static_cast<unsigned char>(seq >> 8),
                                    static_cast<unsigned char>(seq), 0, 0, 0, 0, 0, 0, 0, 1};
    return p;
}

TEST(DeadlineQueue, EarliestFirstTiesInArrivalOrderAndALimitPerFlow)
{
    DeadlineQueue q = startDeadlineQueue(2, 3);
    // (flow, deadline, record): flow 0 fills at three; flow 1 is not held back by it.
    EXPECT_TRUE(enqueueDatagram(q, 0, 50, 0));
    EXPECT_TRUE(enqueueDatagram(q, 0, 10, 1));
    EXPECT_TRUE(enqueueDatagram(q, 1, 10, 2));
    EXPECT_TRUE(enqueueDatagram(q, 0, 30, 3));
    EXPECT_FALSE(enqueueDatagram(q, 0, 5, 4));
    EXPECT_TRUE(enqueueDatagram(q, 1, 30, 5));
    std::vector<uint32_t> order;
    while (!queueEmpty(q))
        order.push_back(popDue(q).record);
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, 3, 5, 0}));
    EXPECT_TRUE(enqueueDatagram(q, 0, 5, 6)); // room again once sent
}

TEST(FlowSlots, CountedWithoutRtp)
{
    FlowSlots slots;
    for (int64_t k = 0; k < 4; ++k)
        EXPECT_EQ(nextSlot(slots, rtpPacket(static_cast<uint16_t>(100 - k))), k);
}

TEST(FlowSlots, FromExtendedSequenceNumbersWithRtcpCountedApart)
{
    FlowSlots slots;
    slots.fromRtp = true;
    struct Case {
        std::vector<unsigned char> packet;
        int64_t slot;
    };
    std::vector<unsigned char> notRtp = {0x40, 0, 0, 9};
    const Case cases[] = {
        {rtpPacket(65534), 0},      {rtpPacket(0), 2},    // 65535 lost before the relay: its slot stays used
        {rtpPacket(65535), 1},      {rtpPacket(65533), -1}, // late, and before the first
        {rtpPacket(7, 200), 0},     {rtpPacket(1), 3},    // RTCP (second byte 200) counted apart
        {rtpPacket(3, 223), 1},     {notRtp, 2},          // 223 is RTCP's too; version 1 is not RTP
        {rtpPacket(2, 191), 4},     {rtpPacket(3, 224), 5}, // 191 and 224 are RTP
    };
    for (const Case& c : cases)
        EXPECT_EQ(nextSlot(slots, c.packet), c.slot);
}

TEST(EntrySource, AProfileTakenAsDelaylineTakesItsOffset)
{
    // Six entries: offset -1 starts at entry (2^32 - 1) mod 6 = 3; slot -2 of offset 0 is entry 2.
    const DelayProfile profile = {10, 20, -1, 40, 50, 60};
    struct Case {
        uint32_t offset;
        int64_t slot;
        int32_t entry;
    } cases[] = {{0, 0, 10}, {0, 7, 20}, {static_cast<uint32_t>(-1), 0, 40}, {0, -2, -1}, {3, 4, 20}, {0, -1, 40}};
    for (const Case& c : cases) {
        EntrySource source;
        startProfileSource(source, profile, c.offset);
        EXPECT_EQ(entryOf(source, c.slot), c.entry) << c.offset << " " << c.slot;
    }
}

TEST(EntrySource, NetemEntriesAreDelaylineGensInAnyOrderWithinTheWindow)
{
    NetemCondition condition;
    ASSERT_TRUE(parseNetemWords({"delay", "40ms", "30ms", "25%", "loss", "gemodel", "5%", "30%", "reorder", "10%"},
                                condition, "test"));
    TempDir dir;
    const uint32_t offset = 11, slots = 3000;
    ASSERT_TRUE(writeNetemProfile(dir.file("p.txt").c_str(), condition, offset + slots, 42, "test"));
    std::istringstream text(readFile(dir.file("p.txt")));
    std::vector<int32_t> want;
    for (int32_t v; text >> v;)
        want.push_back(v);
    EntrySource source;
    startNetemSource(source, condition, 42, offset);
    // Forward, a jump ahead, then back into the window: each slot its own entry.
    for (int64_t k : {0, 1, 2, 1500, 3, 1499, 2999, 1000, 2998})
        EXPECT_EQ(entryOf(source, k), want[offset + static_cast<size_t>(k)]) << k;
    EXPECT_EQ(entryOf(source, -1), want[offset]); // before the first: the first's
}

TEST(EntrySource, NetemSlotsOutOfReachTakeTheFirstEntry)
{
    NetemCondition condition;
    ASSERT_TRUE(parseNetemWords({"delay", "10ms", "5ms"}, condition, "test"));
    EntrySource source;
    startNetemSource(source, condition, 1, 0);
    int32_t first = entryOf(source, 0);
    EXPECT_EQ(entryOf(source, NETEM_LEAD + 1), first);
    (void)entryOf(source, NETEM_WINDOW + 10);
    EXPECT_EQ(entryOf(source, 5), first); // fell out of the window
}

TEST(RelayTrace, EachOutcomeItsLine)
{
    TempDir dir;
    ReplacingOutput trace;
    ASSERT_TRUE(openRelayTrace(dir.file("t.txt").c_str(), trace));
    RelayTraceLine line{false, 5004, 3, 40, 172, 1500, 40001500, RelayOutcome::SENT, 40001900};
    writeRelayTraceLine(trace, line);
    for (RelayOutcome o : {RelayOutcome::OVERFLOW, RelayOutcome::REFUSED, RelayOutcome::WAITING}) {
        line.outcome = o;
        writeRelayTraceLine(trace, line);
    }
    writeRelayTraceLine(trace, {true, 5005, -2, -1, 0, 7, 0, RelayOutcome::LOST, 0});
    writeRelayTraceLine(trace, {true, 5005, 0, 0, 60, 9, 0, RelayOutcome::STRANGER, 0});
    ASSERT_TRUE(closeRelayTrace(trace));
    EXPECT_EQ(readFile(dir.file("t.txt")), "# direction;port;slot;entry;size;arrival_ns;deadline_ns;sent_ns\n"
                                           "forward;5004;3;40;172;1500;40001500;40001900\n"
                                           "forward;5004;3;40;172;1500;40001500;overflow\n"
                                           "forward;5004;3;40;172;1500;40001500;refused\n"
                                           "forward;5004;3;40;172;1500;40001500;waiting\n"
                                           "reverse;5005;-2;-1;0;7;-;lost\n"
                                           "reverse;5005;-;-;60;9;-;stranger\n");
}

} // namespace
