// Packets taken apart over the bounded cursor: a packet built here reads
// back, and every cut of it is refused or yields a payload inside the bytes
// (each cut is a heap block of its exact size, so that the sanitizer build
// would catch a read past it).
#include "net/checksum.h"
#include "base/cursor.h"
#include "net/decode.h"
#include "net/rtp.h"
#include "net/udp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace delayline;

namespace {

const std::vector<unsigned char> PAYLOAD{'h', 'e', 'l', 'l', 'o'};

} // namespace

TEST(ByteCursor, AReadPastTheEndFailsAndTheFailureSticks)
{
    const unsigned char bytes[] = {0x12, 0x34, 0x56};
    ByteCursor c{bytes};
    EXPECT_EQ(takeBe16(c), 0x1234);
    EXPECT_FALSE(c.failed);
    EXPECT_EQ(takeBe16(c), 0); // one byte left
    EXPECT_TRUE(c.failed);
    EXPECT_EQ(remaining(c), 0u);
    EXPECT_EQ(takeU8(c), 0);
    EXPECT_TRUE(c.failed);
}

TEST(DecodeUdp, ReadsBackABuiltPacketAndRefusesEveryCutOfItsHeaders)
{
    struct Case {
        LinkType link;
        bool ethernet;
        size_t headers; // bytes before the UDP payload
    };
    const Case cases[] = {
        {LinkType::RawIp, false, IPV4_HEADER_BYTES + UDP_HEADER_BYTES},
        {LinkType::Ethernet, true, ETHERNET_HEADER_BYTES + IPV4_HEADER_BYTES + UDP_HEADER_BYTES},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> packet = buildUdpPacket(0xC0000201, 0xC0000202, 5004, 5006, 1, PAYLOAD, c.ethernet);
        ASSERT_EQ(packet.size(), c.headers + PAYLOAD.size());
        UdpDatagram datagram;
        ASSERT_TRUE(decodeUdp(c.link, packet, datagram));
        EXPECT_EQ(formatAddress(datagram.source), "192.0.2.1");
        EXPECT_EQ(formatAddress(datagram.destination), "192.0.2.2");
        EXPECT_EQ(datagram.sourcePort, 5004);
        EXPECT_EQ(datagram.destinationPort, 5006);
        EXPECT_EQ(std::vector<unsigned char>(datagram.payload.begin(), datagram.payload.end()), PAYLOAD);
        for (size_t n = 0; n < packet.size(); ++n) {
            std::unique_ptr<unsigned char[]> cut(new unsigned char[n > 0 ? n : 1]);
            std::copy(packet.begin(), packet.begin() + static_cast<long>(n), cut.get());
            UdpDatagram part;
            bool found = decodeUdp(c.link, std::span<const unsigned char>(cut.get(), n), part);
            // The payload ends at the captured bytes; the headers must all be there.
            EXPECT_EQ(found, n >= c.headers) << n;
            if (found) {
                EXPECT_EQ(part.payload.data(), cut.get() + c.headers) << n;
                EXPECT_EQ(part.payload.size(), n - c.headers) << n;
            }
        }
    }
}

TEST(Rtp, HeaderBuiltAndReadBackAndRtcpTypesRefused)
{
    RtpHeader header{true, 96, 65535, 4294967295u, 0x11223344};
    std::vector<unsigned char> packet(RTP_HEADER_BYTES);
    encodeRtpHeader(std::span<unsigned char, RTP_HEADER_BYTES>(packet.data(), RTP_HEADER_BYTES), header);
    const std::vector<unsigned char> head{0x80, 0x80 | 96, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(std::vector<unsigned char>(packet.begin(), packet.begin() + RTP_HEADER_BYTES), head);
    RtpHeader back;
    ASSERT_TRUE(decodeRtpHeader(packet, back));
    EXPECT_EQ(back.marker, true);
    EXPECT_EQ(back.payloadType, 96);
    EXPECT_EQ(back.sequenceNumber, 65535);
    EXPECT_EQ(back.timestamp, 4294967295u);
    EXPECT_EQ(back.ssrc, 0x11223344u);
    EXPECT_FALSE(decodeRtpHeader(std::span<const unsigned char>(packet.data(), RTP_HEADER_BYTES - 1), back));
    packet[0] = 0x40; // version 1
    EXPECT_FALSE(decodeRtpHeader(packet, back));
    for (int pt = 0; pt < 128; ++pt)
        EXPECT_EQ(isRtcpPayloadType(static_cast<uint8_t>(pt)), pt >= 72 && pt <= 76) << pt;
}

TEST(Rtp, RecordsWithOneSequenceNumberAndReceiveTimeFormOnePacket)
{
    PacketGrouping grouping;
    struct Record {
        uint32_t rcvTime;
        uint16_t seq;
        bool begins;
    };
    const Record records[] = {{120, 2, true}, {120, 2, false}, {150, 0, true}, {150, 0, false},
                              {150, 1, true}, {160, 1, true},  {160, 1, false}};
    for (const Record& r : records)
        EXPECT_EQ(beginsPacket(grouping, r.rcvTime, r.seq), r.begins) << r.rcvTime << " " << r.seq;
}

namespace {

// The ones' complement sum word by word (RFC 1071), computed here on its own.
uint32_t wordByWord(const std::vector<unsigned char>& data, uint32_t sum)
{
    while (sum >> 16 != 0)
        sum = (sum & 0xFFFF) + (sum >> 16);
    for (size_t k = 0; k < data.size(); k += 2) {
        sum += static_cast<uint32_t>(data[k]) << 8 | (k + 1 < data.size() ? data[k + 1] : 0);
        sum = (sum & 0xFFFF) + (sum >> 16); // the end-around carry at once
    }
    return sum;
}

} // namespace

// Every length (odd ones, ones that are not whole groups of four bytes),
// bytes that carry often or never, and sums carried in from a pseudo-header.
TEST(OnesComplementSum, MatchesTheWordByWordSum)
{
    uint32_t seed = 12345;
    for (int fill = 0; fill < 3; ++fill) {
        for (size_t size = 0; size <= 70; ++size) {
            std::vector<unsigned char> data(size);
            for (unsigned char& b : data) {
                seed = seed * 1103515245 + 12345;
                b = fill == 0 ? static_cast<unsigned char>(seed >> 16) : fill == 1 ? 0xFF : 0x00;
            }
            for (uint32_t start : {0u, 1u, 0xFFFFu, 0x1FFFEu}) {
                SCOPED_TRACE("size " + std::to_string(size) + " fill " + std::to_string(fill) + " start " +
                             std::to_string(start));
                EXPECT_EQ(onesComplementSum(data, start), wordByWord(data, start));
            }
        }
    }
    // The largest IPv4 packet of 0xFF bytes: its four-byte sums carry beyond 32 bits.
    std::vector<unsigned char> large(65535, 0xFF);
    large.back() = 0x12;
    EXPECT_EQ(onesComplementSum(large), wordByWord(large, 0));
}
