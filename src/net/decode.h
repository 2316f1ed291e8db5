// The UDP datagram inside a captured packet, every header bounded by the
// captured bytes (a short or damaged packet is refused, never read past).
// The link layers, by what comes before the IP header:
//
//   Ethernet      14 bytes: destination, source, type; 802.1Q (0x8100) and
//                 802.1ad (0x88A8, 0x9100) tags of 4 bytes each, stacked,
//                 before the type 0x0800 (IPv4) or 0x86DD (IPv6)
//   Linux SLL     16 bytes, the protocol type big-endian at offset 14
//   Linux SLL2    20 bytes, the protocol type big-endian at offset 0
//   raw IP        the IP header at once (the version nibble says which)
//   NULL, LOOP    4 bytes of address family (NULL: the capturing host's byte
//                 order, either is taken; LOOP: big-endian): 2 is IPv4; 10,
//                 24, 28 and 30 are IPv6
//
// and then:
//
//   IPv4          not a fragment (no more-fragments flag, offset 0), UDP
//   IPv6          hop-by-hop (0), routing (43), destination (60), fragment
//                 (44, first and only fragment only) and authentication (51)
//                 headers walked to UDP
//   UDP           8 bytes; its payload ends at the UDP length or the
//                 captured bytes, whichever comes first
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace delayline {

// The link layer a capture's packets start with.
enum class LinkType { Ethernet, LinuxSll, LinuxSll2, RawIp, RawIpv4, RawIpv6, Null, Loop, Other };

// One packet as a capture holds it: the captured bytes and the capture time.
struct CapturedPacket {
    LinkType linkType = LinkType::Other;
    int64_t seconds = 0;     // since 1970, as the capture says (negative when damaged)
    int64_t nanoseconds = 0; // within the second
    std::span<const unsigned char> bytes;
};

// An IPv4 or IPv6 address as it stands in the packet.
struct IpAddress {
    bool v6 = false;
    std::array<unsigned char, 16> bytes{}; // the first 4 for IPv4
};

[[nodiscard]] std::string formatAddress(const IpAddress& address);

// The UDP datagram inside one captured packet.
struct UdpDatagram {
    IpAddress source, destination;
    uint16_t sourcePort = 0, destinationPort = 0;
    std::span<const unsigned char> payload; // inside the packet's bytes
};

// Finds the UDP datagram in the captured bytes of a packet of `linkType`;
// false when there is none or the headers do not fit in the bytes.
[[nodiscard]] bool decodeUdp(LinkType linkType, std::span<const unsigned char> bytes, UdpDatagram& datagram);

} // namespace delayline
