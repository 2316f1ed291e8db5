#include "net/decode.h"

#include <algorithm>
#include <cstring>

#include "base/cursor.h"
#include "base/hostport.h"
#include "net/udp.h"

namespace delayline {

std::string formatAddress(const IpAddress& address)
{
    return numericAddress(address.v6, address.bytes.data());
}

namespace {

// `from` holds an address's 4 or 16 bytes. Written as two 8-byte words, the
// way a capture's stream reader compares them, so that each of its loads
// comes from one store.
void copyAddress(std::span<const unsigned char> from, bool v6, IpAddress& to)
{
    uint64_t words[2] = {0, 0};
    std::memcpy(words, from.data(), v6 ? 16 : 4);
    to.v6 = v6;
    std::memcpy(to.bytes.data(), &words[0], 8);
    std::memcpy(to.bytes.data() + 8, &words[1], 8);
}

// Each decoder takes its header's bytes as a span, which travels in registers.
bool decodeUdpHeader(std::span<const unsigned char> bytes, UdpDatagram& datagram)
{
    const auto udp = leadingBytes<UDP_HEADER_BYTES>(bytes);
    if (!udp)
        return false;
    size_t length = be16At<4>(*udp); // then the checksum
    if (length < UDP_HEADER_BYTES)
        return false;
    datagram.sourcePort = be16At<0>(*udp);
    datagram.destinationPort = be16At<2>(*udp);
    std::span<const unsigned char> payload = bytes.subspan(UDP_HEADER_BYTES);
    datagram.payload = payload.first(std::min(length - UDP_HEADER_BYTES, payload.size()));
    return true;
}

//   IPv4 header (20 bytes and options, big-endian)
//     0   1   version (4) | header length in 32-bit words
//     2   2   total length
//     6   2   flags | fragment offset (no more-fragments flag, offset 0)
//     9   1   protocol (17: UDP)
//    12   4   source address
//    16   4   destination address
bool decodeIpv4(std::span<const unsigned char> bytes, UdpDatagram& datagram)
{
    const auto ip = leadingBytes<IPV4_HEADER_BYTES>(bytes);
    if (!ip || u8At<0>(*ip) >> 4 != 4)
        return false;
    size_t headerBytes = 4 * static_cast<size_t>(u8At<0>(*ip) & 0x0F);
    size_t total = be16At<2>(*ip);
    if (headerBytes < IPV4_HEADER_BYTES || headerBytes > bytes.size() || total < headerBytes ||
        (be16At<6>(*ip) & 0x3FFF) != 0 || u8At<9>(*ip) != IP_PROTOCOL_UDP)
        return false;
    copyAddress(ip->subspan<12, 4>(), false, datagram.source);
    copyAddress(ip->subspan<16, 4>(), false, datagram.destination);
    std::span<const unsigned char> udp = bytes.subspan(headerBytes);
    return decodeUdpHeader(udp.first(std::min(total - headerBytes, udp.size())), datagram);
}

//   IPv6 header (40 bytes, big-endian)
//     0   1   version (6) | traffic class, then the flow label
//     4   2   payload length: the extension headers and the UDP datagram
//     6   1   next header
//     8  16   source address
//    24  16   destination address
bool decodeIpv6(std::span<const unsigned char> bytes, UdpDatagram& datagram)
{
    const auto ip = leadingBytes<IPV6_HEADER_BYTES>(bytes);
    if (!ip || u8At<0>(*ip) >> 4 != 6)
        return false;
    copyAddress(ip->subspan<8, 16>(), true, datagram.source);
    copyAddress(ip->subspan<24, 16>(), true, datagram.destination);
    uint8_t next = u8At<6>(*ip);
    std::span<const unsigned char> headers = bytes.subspan(IPV6_HEADER_BYTES);
    headers = headers.first(std::min<size_t>(be16At<4>(*ip), headers.size()));
    for (int walked = 0; walked < 16; ++walked) {
        if (next == IP_PROTOCOL_UDP)
            return decodeUdpHeader(headers, datagram);
        // Every extension header starts with the next header's type and its
        // length, and is at least 8 bytes long.
        const auto header = leadingBytes<4>(headers);
        if (!header)
            return false;
        uint8_t following = u8At<0>(*header);
        size_t extent = u8At<1>(*header);
        uint16_t fragmentField = be16At<2>(*header);
        size_t length;
        switch (next) {
        case 0:  // hop-by-hop options
        case 43: // routing
        case 60: // destination options
            length = 8 * (extent + 1);
            break;
        case 44: // fragment: only a packet that is its own only fragment
            if ((fragmentField & 0xFFF9) != 0)
                return false;
            length = 8;
            break;
        case 51: // authentication
            length = 4 * (extent + 2);
            break;
        default:
            return false;
        }
        if (length > headers.size())
            return false;
        headers = headers.subspan(length);
        next = following;
    }
    return false;
}

bool decodeIp(std::span<const unsigned char> ip, UdpDatagram& datagram)
{
    if (ip.empty())
        return false;
    return ip[0] >> 4 == 4 ? decodeIpv4(ip, datagram) : decodeIpv6(ip, datagram);
}

bool decodeByEthertype(uint16_t type, std::span<const unsigned char> ip, UdpDatagram& datagram)
{
    if (type == ETHERTYPE_IPV4)
        return decodeIpv4(ip, datagram);
    if (type == ETHERTYPE_IPV6)
        return decodeIpv6(ip, datagram);
    return false;
}

bool isVlanTag(uint16_t type)
{
    return type == 0x8100 || type == 0x88A8 || type == 0x9100;
}

bool isIpv6Family(uint32_t family)
{
    return family == 10 || family == 24 || family == 28 || family == 30;
}

} // namespace

bool decodeUdp(LinkType linkType, std::span<const unsigned char> bytes, UdpDatagram& datagram)
{
    switch (linkType) {
    case LinkType::Ethernet: {
        const auto ethernet = leadingBytes<ETHERNET_HEADER_BYTES>(bytes); // destination, source, type
        if (!ethernet)
            return false;
        uint16_t type = be16At<12>(*ethernet);
        std::span<const unsigned char> rest = bytes.subspan(ETHERNET_HEADER_BYTES);
        while (isVlanTag(type)) {
            const auto tag = leadingBytes<4>(rest); // the tag's control information, then the type
            if (!tag)
                return false;
            type = be16At<2>(*tag);
            rest = rest.subspan(4);
        }
        return decodeByEthertype(type, rest, datagram);
    }
    case LinkType::LinuxSll: {
        const auto sll = leadingBytes<16>(bytes); // the protocol type last
        return sll && decodeByEthertype(be16At<14>(*sll), bytes.subspan(16), datagram);
    }
    case LinkType::LinuxSll2: {
        const auto sll2 = leadingBytes<20>(bytes); // the protocol type first
        return sll2 && decodeByEthertype(be16At<0>(*sll2), bytes.subspan(20), datagram);
    }
    case LinkType::RawIp:
    case LinkType::RawIpv4:
    case LinkType::RawIpv6:
        return decodeIp(bytes, datagram);
    case LinkType::Null:
    case LinkType::Loop: {
        const auto family = leadingBytes<4>(bytes);
        if (!family)
            return false;
        uint32_t big = be32At<0>(*family), little = le32At<0>(*family);
        bool host = linkType == LinkType::Null;
        if (big == 2 || (host && little == 2))
            return decodeIpv4(bytes.subspan(4), datagram);
        if (isIpv6Family(big) || (host && isIpv6Family(little)))
            return decodeIpv6(bytes.subspan(4), datagram);
        return false;
    }
    case LinkType::Other:
        return false;
    }
    return false;
}

} // namespace delayline
