// Packets taken apart by the bounded reads: a packet built here reads
// back, and every cut of it is refused or yields a payload inside the bytes
// (each cut is a heap block of its exact size, so that the sanitizer build
// would catch a read past it).
#include "net/checksum.h"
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

namespace {

// An IPv6/UDP packet from 2001:db8::1 port 5004 to 2001:db8::2 port 5006
// carrying PAYLOAD, with `extensions` (each starting with its next header's
// type) between the IPv6 and the UDP header; `first` is the next header of
// the IPv6 header.
std::vector<unsigned char> ipv6Packet(uint8_t first, const std::vector<unsigned char>& extensions)
{
    std::vector<unsigned char> packet(40, 0);
    packet[0] = 0x60;
    size_t payloadLength = extensions.size() + UDP_HEADER_BYTES + PAYLOAD.size();
    packet[4] = static_cast<unsigned char>(payloadLength >> 8);
    packet[5] = static_cast<unsigned char>(payloadLength);
    packet[6] = first;
    packet[7] = 64;
    for (int k : {8, 24}) {
        packet[k] = 0x20, packet[k + 1] = 0x01, packet[k + 2] = 0x0d, packet[k + 3] = 0xb8;
        packet[k + 15] = k == 8 ? 1 : 2;
    }
    packet.insert(packet.end(), extensions.begin(), extensions.end());
    const unsigned char udp[8] = {0x13, 0x8C, 0x13, 0x8E, 0, static_cast<unsigned char>(8 + PAYLOAD.size()), 0, 0};
    packet.insert(packet.end(), udp, udp + 8);
    packet.insert(packet.end(), PAYLOAD.begin(), PAYLOAD.end());
    return packet;
}

std::vector<unsigned char> joined(std::vector<unsigned char> link, const std::vector<unsigned char>& ip)
{
    link.insert(link.end(), ip.begin(), ip.end());
    return link;
}

} // namespace

// Every link layer and IPv6 extension header the decoder walks: the datagram
// reads back, every cut short of the UDP header is refused, and the payload
// of a longer cut ends at the captured bytes.
TEST(DecodeUdp, EveryLinkLayerAndExtensionHeaderReadsBackAndEveryCutIsRefused)
{
    const std::vector<unsigned char> v4 = buildUdpPacket(0xC0000201, 0xC0000202, 5004, 5006, 1, PAYLOAD, false);
    const std::vector<unsigned char> hopByHop{17, 0, 0, 0, 0, 0, 0, 0};               // 8 bytes, then UDP
    const std::vector<unsigned char> fragmentThenUdp{17, 0, 0, 0, 0, 0, 0, 7};         // offset 0, no more
    const std::vector<unsigned char> authentication{60, 1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}; // 4 * (1 + 2) bytes
    const std::vector<unsigned char> destination{17, 0, 0, 0, 0, 0, 0, 0};
    std::vector<unsigned char> chain = hopByHop;
    chain[0] = 44;
    chain.insert(chain.end(), fragmentThenUdp.begin(), fragmentThenUdp.end());
    std::vector<unsigned char> authenticated = authentication;
    authenticated.insert(authenticated.end(), destination.begin(), destination.end());
    const std::vector<unsigned char> mac(12, 0x02);
    auto ethernet = [&](std::vector<unsigned char> tags, uint16_t type) {
        std::vector<unsigned char> link = mac;
        link.insert(link.end(), tags.begin(), tags.end());
        link.push_back(static_cast<unsigned char>(type >> 8));
        link.push_back(static_cast<unsigned char>(type));
        return link;
    };
    std::vector<unsigned char> sll(16, 0), sll2(20, 0);
    sll[14] = 0x86, sll[15] = 0xDD;
    sll2[0] = 0x08, sll2[1] = 0x00;
    struct Case {
        const char* name;
        LinkType link;
        std::vector<unsigned char> packet;
        size_t headers; // bytes before the UDP payload
        bool v6;
    };
    const size_t v4Headers = IPV4_HEADER_BYTES + UDP_HEADER_BYTES, v6Headers = 40 + UDP_HEADER_BYTES;
    const Case cases[] = {
        {"802.1Q", LinkType::Ethernet, joined(ethernet({0x81, 0x00, 0, 7}, 0x0800), v4), 18 + v4Headers, false},
        {"802.1ad and 802.1Q, hop-by-hop and fragment", LinkType::Ethernet,
         joined(ethernet({0x88, 0xA8, 0, 1, 0x81, 0x00, 0, 2}, 0x86DD), ipv6Packet(0, chain)), 22 + v6Headers + 16, true},
        {"SLL", LinkType::LinuxSll, joined(sll, ipv6Packet(17, {})), 16 + v6Headers, true},
        {"SLL2", LinkType::LinuxSll2, joined(sll2, v4), 20 + v4Headers, false},
        {"NULL in little-endian", LinkType::Null, joined({2, 0, 0, 0}, v4), 4 + v4Headers, false},
        {"LOOP, IPv6", LinkType::Loop, joined({0, 0, 0, 24}, ipv6Packet(17, {})), 4 + v6Headers, true},
        {"authentication and destination options", LinkType::RawIpv6, ipv6Packet(51, authenticated),
         v6Headers + 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.packet.size(), c.headers + PAYLOAD.size());
        UdpDatagram datagram;
        ASSERT_TRUE(decodeUdp(c.link, c.packet, datagram));
        EXPECT_EQ(formatAddress(datagram.source), c.v6 ? "2001:db8::1" : "192.0.2.1");
        EXPECT_EQ(formatAddress(datagram.destination), c.v6 ? "2001:db8::2" : "192.0.2.2");
        EXPECT_EQ(datagram.sourcePort, 5004);
        EXPECT_EQ(datagram.destinationPort, 5006);
        EXPECT_EQ(std::vector<unsigned char>(datagram.payload.begin(), datagram.payload.end()), PAYLOAD);
        for (size_t n = 0; n < c.packet.size(); ++n) {
            std::unique_ptr<unsigned char[]> cut(new unsigned char[n > 0 ? n : 1]);
            std::copy(c.packet.begin(), c.packet.begin() + static_cast<long>(n), cut.get());
            UdpDatagram part;
            bool found = decodeUdp(c.link, std::span<const unsigned char>(cut.get(), n), part);
            EXPECT_EQ(found, n >= c.headers) << n;
            if (found) {
                EXPECT_EQ(part.payload.size(), n - c.headers) << n;
            }
        }
    }
}

// What the IPv6 walk refuses: a later fragment, one with more to come, a
// header it does not know (TCP), a length past the captured bytes.
TEST(DecodeUdp, Ipv6PacketsWithoutAWholeDatagramAreRefused)
{
    std::vector<unsigned char> later{17, 0, 0, 8, 0, 0, 0, 7}, more{17, 0, 0, 1, 0, 0, 0, 7};
    std::vector<unsigned char> tooLong{17, 200, 0, 0, 0, 0, 0, 0};
    UdpDatagram datagram;
    EXPECT_FALSE(decodeUdp(LinkType::RawIpv6, ipv6Packet(44, later), datagram));
    EXPECT_FALSE(decodeUdp(LinkType::RawIpv6, ipv6Packet(44, more), datagram));
    EXPECT_FALSE(decodeUdp(LinkType::RawIpv6, ipv6Packet(6, {}), datagram));
    EXPECT_FALSE(decodeUdp(LinkType::RawIpv6, ipv6Packet(0, tooLong), datagram));
    std::vector<unsigned char> v4 = ipv6Packet(17, {});
    v4[0] = 0x40; // an IPv4 version in an IPv6 header
    EXPECT_FALSE(decodeUdp(LinkType::RawIpv6, v4, datagram));
    EXPECT_TRUE(decodeUdp(LinkType::RawIpv6, ipv6Packet(17, {}), datagram));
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
