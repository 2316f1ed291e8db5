// The parts of delayline-play that need no socket: HOST:PORT, the lazy merge
// of many streams, and the lateness quantiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "app/pacing.h"
#include "app/playschedule.h"
#include "base/hostport.h"

using namespace delayline;

// Each piece is held against a reference built another way: HOST:PORT parsing against tables of
// inputs and exact messages, the schedule against a fully sorted list, the quantiles against
// sorted samples. A schedule is driven by one loop: startSchedule sets it up, nextPacket shows the
// packet due, advanceSchedule moves past it, and scheduleDone ends the loop. Times are whole
// nanoseconds there and doubles in the reference, so those comparisons allow a few ns.
TEST(HostPort, TakesTheThreeFormsApart)
{
    struct Case {
        const char* text;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"127.0.0.1:5004", "127.0.0.1", 5004}, {"[::1]:1", "::1", 1},
        {"[fe80::1%lo]:65535", "fe80::1%lo", 65535}, {"media.example:40000", "media.example", 40000},
        {"localhost:007", "localhost", 7},
    };
    for (const Case& c : cases) {
        HostPort hp;
        ASSERT_TRUE(splitHostPort("test", c.text, hp)) << c.text;
        EXPECT_EQ(hp.host, c.host);
        EXPECT_EQ(hp.port, c.port);
    }
    // Port 0 and 65536 lie just outside the range, and a sign or a trailing space is not part of a
    // number. "::1:5" needs brackets, since its last colon could belong to the address. Twenty
    // nines overflow even 64 bits, so a parser that wraps could take them for a valid port.
    for (const char* bad : {"", ":", "host", "host:", "host:0", "host:65536", "host:+5", "host:5 ", "[::1]", "[::1]:",
                            "[]:5", "[::1", "::1:5", "host:99999999999999999999"}) {
        HostPort hp;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(splitHostPort("test", bad, hp)) << bad;
        std::string said = testing::internal::GetCapturedStderr();
        // The first newline must also be the last character, so a refusal is exactly one line.
        EXPECT_TRUE(said.starts_with("test: ") && said.ends_with("\n") && said.find('\n') == said.size() - 1) << said;
    }
}

// A host of digits, dots and 0x parts is a dotted-decimal IPv4 address or
// nothing; the message names the host as given.
TEST(HostPort, TakesNoOlderNumericForm)
{
    struct Case {
        const char* text;
        const char* said; // "" when taken
    } cases[] = {
        {"1.2.3:9", "test: not an IPv4 address: 1.2.3\n"},
        {"1.2:9", "test: not an IPv4 address: 1.2\n"},
        {"16909060:9", "test: not an IPv4 address: 16909060\n"},
        {"0:9", "test: not an IPv4 address: 0\n"},
        {"01.2.3.4:9", "test: not an IPv4 address: 01.2.3.4\n"},
        {"0x1.2.3.4:9", "test: not an IPv4 address: 0x1.2.3.4\n"},
        {"0x01020304:9", "test: not an IPv4 address: 0x01020304\n"},
        {"0x:9", "test: not an IPv4 address: 0x\n"},
        {"1..3.4:9", "test: not an IPv4 address: 1..3.4\n"},
        {"1.2.3.4.:9", "test: not an IPv4 address: 1.2.3.4.\n"},
        {"1.2.3.1000:9", "test: not an IPv4 address: 1.2.3.1000\n"},
        {"[1.2.3.4]:9", "test: not an IPv6 address: 1.2.3.4\n"},
        {"[media.example]:9", "test: not an IPv6 address: media.example\n"},
        {"0.0.0.0:9", ""},
        {"255.255.255.255:9", ""},
        {"1.2.3.4:9", ""},
        {"1.2.3.example:9", ""},
        {"0x1.example:9", ""},
        {"1e3:9", ""},
        {"[::ffff:1.2.3.4]:9", ""},
    };
    // One part that is not numeric makes the whole host a name: "1.2.3.example" and "1e3" are
    // taken, while "1.2.3" and "0x" are refused.
    for (const Case& c : cases) {
        HostPort hp;
        testing::internal::CaptureStderr();
        bool taken = splitHostPort("test", c.text, hp);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said) << c.text;
        EXPECT_EQ(taken, *c.said == '\0') << c.text;
    }
    // The resolver would stop at the NUL and read "2" as 0.0.0.2.
    HostPort hp;
    testing::internal::CaptureStderr();
    // The length is given because a string_view made from the literal alone would end at the NUL
    // and hold just "2".
    EXPECT_FALSE(splitHostPort("test", std::string_view("2\0.example:9", 12), hp));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "test: HOST:PORT has a NUL byte in its host\n");
}

TEST(HostPort, ResolvesLiteralsAndSetsPorts)
{
    Destination d;
    ASSERT_TRUE(resolveDestination(HostPort{"::1", 9}, d));
    EXPECT_EQ(d.family, AF_INET6);
    // The port resolved with the address, 9, gives way to the new one, and an IPv6 address gets
    // its brackets back.
    EXPECT_EQ(formatDestination(withPort(d, 11)), "[::1]:11");
    ASSERT_TRUE(resolveDestination(HostPort{"127.0.0.1", 9}, d));
    EXPECT_EQ(formatDestination(withPort(d, 65535)), "127.0.0.1:65535");
}

// Every stream's every packet comes out once, in the order of the whole
// schedule sorted by deadline (ties by stream), each at its deadline (to the
// ns), and the heap never holds more than one packet per stream.
TEST(PlaySchedule, MergesStreamsLazilyInDeadlineOrder)
{
    RunPackets run;
    // The repeated 0 and 35 give ties within a stream, which must keep file order.
    for (uint32_t t : {0u, 0u, 20u, 35u, 35u, 999u, 1000u, 4000u})
        run.packets.push_back(RunPacket{t, 0, 0});
    run.lastRcvTime = 4000;
    for (uint32_t streams : {1u, 3u, 7u, 200u}) {
        for (double speed : {1.0, 10.0, 0.5}) {
            PlaySchedule schedule = startSchedule(run, streams, speed, 1000);
            struct Due {
                double ns;
                uint32_t stream, packet;
            };
            std::vector<Due> want;
            for (uint32_t s = 0; s < streams; ++s)
                for (uint32_t i = 0; i < run.packets.size(); ++i)
                    want.push_back(Due{1000 + (run.packets[i].rcvTime + 20.0 * s / streams) / speed * 1e6, s, i});
            // Deadlines within 2 ns count as equal, because rounding can part two that are the
            // same. Different ones are at least 10 µs apart here, so the tolerance cannot upset
            // the order. The stable sort keeps a stream's own ties in packet order.
            std::stable_sort(want.begin(), want.end(), [](const Due& a, const Due& b) {
                return std::fabs(a.ns - b.ns) > 2 ? a.ns < b.ns : a.stream < b.stream;
            });
            size_t k = 0;
            for (; !scheduleDone(schedule); ++k) {
                EXPECT_LE(schedule.heap.size(), streams);
                const ScheduledPacket& p = nextPacket(schedule);
                // Stops before want is read past its end, should the schedule yield too many
                // packets.
                ASSERT_LT(k, want.size());
                EXPECT_EQ(p.stream, want[k].stream) << streams << " " << speed << " " << k;
                EXPECT_EQ(p.packet, want[k].packet) << streams << " " << speed << " " << k;
                EXPECT_NEAR(static_cast<double>(p.deadlineNs), want[k].ns, 3);
                advanceSchedule(schedule);
            }
            // Catches a schedule that ends early, which the checks inside the loop cannot see.
            EXPECT_EQ(k, want.size());
            // The length runs to the last packet of the last stream and leaves out the start of
            // 1000 ns: 4019.9 ms for 200 streams at speed 1.
            EXPECT_NEAR(static_cast<double>(scheduleLengthNs(schedule)), (4000 + 20.0 * (streams - 1) / streams) / speed * 1e6,
                        3);
        }
    }
}

// A file whose receive times go back (a hand-made one) is still sent in
// file order within each stream: the packet due earlier is sent late.
TEST(PlaySchedule, KeepsFileOrderWithinAStream)
{
    RunPackets run;
    for (uint32_t t : {50u, 10u, 30u})
        run.packets.push_back(RunPacket{t, 0, 0});
    // This is the largest receive time, not that of the last packet, which is 30.
    run.lastRcvTime = 50;
    PlaySchedule schedule = startSchedule(run, 2, 1, 0);
    std::vector<uint32_t> order[2];
    while (!scheduleDone(schedule)) {
        // Calling nextPacket twice is fine, since only advanceSchedule moves on. Sorting by time
        // alone would give 1, 2, 0 for each stream.
        order[nextPacket(schedule).stream].push_back(nextPacket(schedule).packet);
        advanceSchedule(schedule);
    }
    EXPECT_EQ(order[0], (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(order[1], (std::vector<uint32_t>{0, 1, 2}));
}

TEST(PlaySchedule, NothingToSendForAnEmptyRun)
{
    RunPackets run;
    PlaySchedule schedule = startSchedule(run, 10, 1, 0);
    EXPECT_TRUE(scheduleDone(schedule));
    // The last stream's offset, 18 ms for ten streams, must not count when there are no packets.
    EXPECT_EQ(scheduleLengthNs(schedule), 0);
}

// Quantiles against the exact nearest-rank values of the same numbers, to
// the bucket's resolution (1 µs below 100 ms, 1 ms above).
TEST(Lateness, QuantilesMatchTheSortedValues)
{
    std::mt19937_64 random(5);
    for (int n : {1, 2, 99, 1000, 12345}) {
        LatenessHistogram h;
        std::vector<int64_t> values;
        for (int k = 0; k < n; ++k) {
            // The first value and every 97th after it range up to 200 s, the others stay below 3
            // ms, so both bucket widths and the range past 100 s get used.
            int64_t v = k % 97 == 0 ? static_cast<int64_t>(random() % (200 * NS_PER_S))
                                    : static_cast<int64_t>(random() % (3 * NS_PER_MS));
            values.push_back(v);
            addLateness(h, v);
        }
        std::sort(values.begin(), values.end());
        EXPECT_EQ(h.maxNs, values.back());
        for (double f : {0.5, 0.99, 1.0}) {
            // Ranks count from 1: the median of 99 values has rank ceil(49.5) = 50 and sits at
            // index 49.
            size_t rank = static_cast<size_t>(std::max(1.0, std::ceil(f * n)));
            int64_t exact = values[rank - 1];
            int64_t got = latenessQuantile(h, f);
            int64_t resolution = exact < 100 * NS_PER_MS ? 1000 : NS_PER_MS;
            if (exact < 100 * NS_PER_S) {
                EXPECT_LE(got, exact) << n << " " << f;
                // The answer may fall short by less than one bucket and never exceeds the exact
                // value: for 1234567 ns it must lie from 1233568 to 1234567. From 100 s on, only
                // the upper bound is asked.
                EXPECT_GT(got, exact - resolution) << n << " " << f;
            } else {
                EXPECT_LE(got, exact);
            }
        }
    }
    EXPECT_EQ(latenessQuantile(LatenessHistogram{}, 0.5), 0);
}
