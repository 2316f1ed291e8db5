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

// `from` holds an address's 4 or 16 bytes. Written as two 8-byte words,
// which is how a capture's stream reader compares them
// (analysis/capturestreams.cpp): a load then comes straight from one store,
// not pieced together from smaller ones, which stalls.
void copyAddress(std::span<const unsigned char> from, bool v6, IpAddress& to)
{
    uint64_t words[2] = {0, 0};
    std::memcpy(words, from.data(), v6 ? 16 : 4);
    to.v6 = v6;
    std::memcpy(to.bytes.data(), &words[0], 8);
    std::memcpy(to.bytes.data() + 8, &words[1], 8);
}

// The decoders take the bytes of their header on as a span, which travels in
// registers: a cursor handed over by value goes through the stack, and
// reading it back whole from the smaller stores that built it stalls.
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

bool decodeIpv6(std::span<const unsigned char> bytes, UdpDatagram& datagram)
{
    ByteCursor ip{bytes};
    uint8_t version = takeU8(ip) >> 4;
    skip(ip, 3); // traffic class, flow label
    size_t payloadLength = takeBe16(ip);
    uint8_t next = takeU8(ip);
    skip(ip, 1); // hop limit
    std::span<const unsigned char> source = takeBytes(ip, 16);
    std::span<const unsigned char> destination = takeBytes(ip, 16);
    if (ip.failed || version != 6)
        return false;
    copyAddress(source, true, datagram.source);
    copyAddress(destination, true, datagram.destination);
    ByteCursor headers = restUpTo(ip, payloadLength);
    for (int walked = 0; walked < 16; ++walked) {
        if (next == IP_PROTOCOL_UDP)
            return decodeUdpHeader(rest(headers), datagram);
        // Every extension header starts with the next header's type and its length.
        ByteCursor header = headers;
        uint8_t following = takeU8(header);
        size_t extent = takeU8(header);
        uint16_t fragmentField = takeBe16(header);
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
        skip(headers, length);
        if (headers.failed)
            return false;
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

bool decodeByEthertype(uint16_t type, const ByteCursor& ip, UdpDatagram& datagram)
{
    if (ip.failed)
        return false;
    if (type == ETHERTYPE_IPV4)
        return decodeIpv4(rest(ip), datagram);
    if (type == ETHERTYPE_IPV6)
        return decodeIpv6(rest(ip), datagram);
    return false;
}

bool isIpv6Family(uint32_t family)
{
    return family == 10 || family == 24 || family == 28 || family == 30;
}

} // namespace

bool decodeUdp(LinkType linkType, std::span<const unsigned char> bytes, UdpDatagram& datagram)
{
    ByteCursor packet{bytes};
    switch (linkType) {
    case LinkType::Ethernet: {
        skip(packet, 12); // destination, source
        uint16_t type = takeBe16(packet);
        while (!packet.failed && (type == 0x8100 || type == 0x88A8 || type == 0x9100)) {
            skip(packet, 2); // the tag's control information
            type = takeBe16(packet);
        }
        return decodeByEthertype(type, packet, datagram);
    }
    case LinkType::LinuxSll: {
        skip(packet, 14);
        uint16_t type = takeBe16(packet);
        return decodeByEthertype(type, packet, datagram);
    }
    case LinkType::LinuxSll2: {
        uint16_t type = takeBe16(packet);
        skip(packet, 18);
        return decodeByEthertype(type, packet, datagram);
    }
    case LinkType::RawIp:
    case LinkType::RawIpv4:
    case LinkType::RawIpv6:
        return decodeIp(bytes, datagram);
    case LinkType::Null:
    case LinkType::Loop: {
        std::span<const unsigned char> family = takeBytes(packet, 4);
        if (packet.failed)
            return false;
        uint32_t big = getBe32(family.data()), little = getLe32(family.data());
        bool host = linkType == LinkType::Null;
        if (big == 2 || (host && little == 2))
            return decodeIpv4(rest(packet), datagram);
        if (isIpv6Family(big) || (host && isIpv6Family(little)))
            return decodeIpv6(rest(packet), datagram);
        return false;
    }
    case LinkType::Other:
        return false;
    }
    return false;
}

} // namespace delayline
