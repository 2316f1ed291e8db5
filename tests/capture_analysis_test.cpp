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

namespace {

// The summary's lines from "packets:" to "restarts:".
std::string countLines(const CaptureProfile& result)
{
    const std::string summary = formatCaptureSummary(result);
    const size_t from = summary.find("packets: "), to = summary.find("packet interval: ");
    return from == std::string::npos || to == std::string::npos ? summary : summary.substr(from, to - from);
}

std::string counts(int packets, int lost, int duplicates, int silent, int reordered, int restarts)
{
    return "packets: " + std::to_string(packets) + "\nlost: " + std::to_string(lost) + "\nduplicates: " +
           std::to_string(duplicates) + "\nsilent slots: " + std::to_string(silent) + "\nreordered: " +
           std::to_string(reordered) + "\nrestarts: " + std::to_string(restarts) + "\n";
}

} // namespace

// 300 packets of 20 ms at 8 kHz, then 200 more after one step that
// disagrees with the timestamps by J packets: the numbers run J ahead, jump
// J back, or the timestamps run J intervals ahead (a silence) or J back. A
// restart keeps the 300; otherwise every packet stays, and a number jumped
// back lands among the first 300's (reordered, and at J = 499 one duplicate).
TEST(CaptureAnalysis, RestartsOnEitherSideOfTheThresholds)
{
    enum Kind { NumbersAhead, NumbersBack, TimeAhead, TimeBack };
    struct Row {
        Kind kind;
        int jump;
        std::string lines;
    };
    const std::string first = counts(300, 0, 0, 0, 0, 1);
    const std::vector<Row> rows = {
        {NumbersAhead, 499, counts(500, 499, 0, 0, 0, 0)},   {NumbersAhead, 500, counts(500, 500, 0, 0, 0, 0)},
        {NumbersAhead, 501, first},                           {NumbersAhead, 2999, first},
        {NumbersAhead, 3000, first},                          {NumbersAhead, 3001, first},
        {NumbersBack, 499, counts(499, 0, 1, 0, 199, 0)},     {NumbersBack, 500, counts(500, 0, 0, 0, 200, 0)},
        {NumbersBack, 501, first},                            {NumbersBack, 2999, first},
        {NumbersBack, 3000, first},                           {NumbersBack, 3001, first},
        {TimeAhead, 499, counts(500, 0, 0, 499, 0, 0)},       {TimeAhead, 500, counts(500, 0, 0, 500, 0, 0)},
        {TimeAhead, 501, counts(500, 0, 0, 501, 0, 0)},       {TimeAhead, 2999, counts(500, 0, 0, 2999, 0, 0)},
        {TimeAhead, 3000, counts(500, 0, 0, 3000, 0, 0)},     {TimeAhead, 3001, first},
        {TimeBack, 499, counts(500, 0, 0, 0, 0, 0)},          {TimeBack, 500, counts(500, 0, 0, 0, 0, 0)},
        {TimeBack, 501, first},                               {TimeBack, 2999, first},
        {TimeBack, 3000, first},                              {TimeBack, 3001, first},
    };
    const char* names[] = {"numbers ahead", "numbers back", "timestamps ahead", "timestamps back"};
    for (const Row& row : rows) {
        std::vector<SentPacket> packets;
        for (int k = 0; k < 500; ++k) {
            int seq = 40000 + k, slot = k;
            if (k >= 300) {
                seq += row.kind == NumbersAhead ? row.jump : row.kind == NumbersBack ? -row.jump : 0;
                slot += row.kind == TimeAhead ? row.jump : row.kind == TimeBack ? -row.jump : 0;
            }
            // Arrivals follow the timestamps, but not where the sender's clock stepped back.
            const int64_t sent = 20000000LL * (row.kind == TimeBack ? k : slot);
            packets.push_back({1000000000000LL + sent + 30000000, static_cast<uint16_t>(seq),
                               static_cast<uint32_t>(160 * slot)});
        }
        CaptureProfileSettings settings;
        settings.clockRate = 8000;
        CaptureProfile result;
        ASSERT_TRUE(profileOf(packets, settings, result));
        EXPECT_EQ(countLines(result), row.lines) << names[row.kind] << " " << row.jump;
        EXPECT_EQ(result.intervalMs, 20.0);
    }
}

// The clock rate of an rtpmap line is taken only as a whole number from 1 to
// 10000000, alone or with /CHANNELS; otherwise the line is passed over and
// the rate of this 16 kHz stream on a dynamic payload type is estimated.
TEST(CaptureAnalysis, AnSdpClockRateIsAWholeNumberFromOneToTenMillion)
{
    const std::string estimated = "clock rate: 16000 Hz (estimated: timestamp span over arrival span, nearest of "
                                  "8000, 16000, 32000, 44100, 48000 and 90000 Hz)\n";
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"X/-1", estimated},
        {"X/0", estimated},
        {"X/16000x", estimated},
        {"X/10000001", estimated},
        {"X/99999999999999999999", estimated},
        {"X/+8000", estimated},
        {"X/8000 ", estimated},
        {"opus/48000/", estimated},
        {"opus/48000/2x", estimated},
        {"X/", estimated},
        {"X", estimated},
        {"X/8000", "clock rate: 8000 Hz (SDP)\n"},
        {"opus/48000/2", "clock rate: 48000 Hz (SDP)\n"},
        {"X/1", "clock rate: 1 Hz (SDP)\n"},
        {"X/10000000", "clock rate: 10000000 Hz (SDP)\n"},
    };
    for (const auto& [rtpmap, line] : rows) {
        CaptureContents contents;
        const std::string sdp = "v=0\r\nm=audio 5004 RTP/AVP 96\r\na=rtpmap:96 " + rtpmap + "\r\n";
        feedPayload(contents, ipv4Address(2), 5004,
                    std::span(reinterpret_cast<const unsigned char*>(sdp.data()), sdp.size()), 999000000000LL);
        for (int k = 0; k < 100; ++k)
            feed(contents, ipv4Address(2), 5004, 7, static_cast<uint16_t>(k), static_cast<uint32_t>(320 * k),
                 1000000000000LL + 20000000LL * k);
        CaptureProfile result;
        ASSERT_TRUE(profileFromCapture(contents, CaptureProfileSettings{}, "test", result)) << rtpmap;
        const std::string summary = formatCaptureSummary(result);
        const size_t at = summary.find("clock rate: ");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(summary.substr(at, summary.find('\n', at) + 1 - at), line) << rtpmap;
    }
}
