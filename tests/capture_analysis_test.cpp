// The profile of a capture's stream from datagrams fed one by one
// (takeUdpDatagram), checked against values computed here: transits far past
// 64 bits of ns * Hz, streams told apart by every byte of their address.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "analysis/captureprofile.h"
#include "capture_builder.h"

using namespace delayline;
using namespace delayline::testcapture;

// A 90 kHz stream of 20 ms packets whose capture clock steps 30 hours
// forward halfway: 30 h is 1.08e14 ns, times 90000 Hz past 2^63, so the
// transits in ns * Hz need more than 64 bits. Send times are whole ns (1800
// units is 20 ms), so each entry is computed here in ns alone.
TEST(CaptureAnalysis, AClockStepOfThirtyHoursAtNinetyKilohertzGivesEveryEntryExactly)
{
    constexpr int64_t STEP_NS = 30LL * 3600 * 1000000000;
    constexpr int COUNT = 400;
    std::mt19937_64 random(5);
    std::vector<SentPacket> packets;
    std::vector<int64_t> transits; // ns: arrival minus send time, from the first packet's send time
    for (int k = 0; k < COUNT; ++k) {
        const int64_t network = 30000000 + static_cast<int64_t>(random() % 40000000);
        const int64_t transit = network + (k >= COUNT / 2 ? STEP_NS : 0);
        transits.push_back(transit);
        packets.push_back({1000000000000LL + 20000000LL * k + transit, static_cast<uint16_t>(65000 + k),
                           static_cast<uint32_t>(4294000000U + 1800U * static_cast<uint32_t>(k))});
    }
    const int64_t smallest = *std::min_element(transits.begin(), transits.end());
    std::vector<int32_t> expected;
    for (int64_t transit : transits)
        expected.push_back(static_cast<int32_t>((transit - smallest + 500000) / 1000000));
    ASSERT_GT(static_cast<double>(expected.back()) * 1e6 * 90000, 9.3e18); // past 2^63 ns * Hz

    CaptureProfileSettings settings;
    settings.clockRate = 90000;
    CaptureProfile result;
    ASSERT_TRUE(profileOf(packets, settings, result));
    EXPECT_EQ(std::vector<int32_t>(result.profile.begin(), result.profile.end()), expected);
    EXPECT_EQ(result.packets, static_cast<uint64_t>(COUNT));
    EXPECT_EQ(result.lost, 0u);
    EXPECT_EQ(result.restarts, 0u);
    EXPECT_EQ(result.intervalMs, 20.0);
}

// Two IPv6 streams to the same port with the same SSRC whose destinations
// differ in one byte (in the low 64 bits, in the high ones), their packets
// interleaved: two streams, each with its own packets and profile.
TEST(CaptureAnalysis, IpvSixStreamsThatDifferInOneByteOfTheAddressStayApart)
{
    for (size_t differing : {size_t{15}, size_t{8}, size_t{7}, size_t{0}}) {
        IpAddress a = ipv6Address(0x20), b = a;
        b.bytes[differing] ^= 0x01;
        CaptureContents contents;
        for (int k = 0; k < 60; ++k) {
            const bool second = k % 3 == 2; // 40 packets to a, 20 to b
            const int n = second ? k / 3 : k - k / 3;
            const int64_t transit = second ? 50000000 : 10000000 + 1000000 * (n % 5);
            feed(contents, second ? b : a, 5004, 0x1234, static_cast<uint16_t>(n + (second ? 7000 : 100)),
                 static_cast<uint32_t>(160 * n), 20000000LL * n + transit);
        }
        ASSERT_EQ(contents.streams.size(), 2u) << "byte " << differing;
        EXPECT_EQ(contents.streams[0].destination.bytes, a.bytes);
        EXPECT_EQ(contents.streams[1].destination.bytes, b.bytes);
        EXPECT_EQ(contents.streams[0].packets, 40u);
        EXPECT_EQ(contents.streams[1].packets, 20u);
        CaptureProfileSettings settings;
        settings.clockRate = 8000;
        CaptureProfile result;
        ASSERT_TRUE(profileFromCapture(contents, settings, "test", result));
        EXPECT_EQ(result.stream.destination.bytes, a.bytes);
        std::vector<int32_t> expected;
        for (int n = 0; n < 40; ++n)
            expected.push_back(n % 5);
        EXPECT_EQ(std::vector<int32_t>(result.profile.begin(), result.profile.end()), expected) << "byte " << differing;
    }
}
