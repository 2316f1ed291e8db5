/*
 * Rebuilds a raw IP packet around a received UDP payload and passes it on to be taken like a
 * captured one. takeDatagram leaves room for the headers at the front of the caller's buffer,
 * copies the payload behind them, then fills them in for the address family. The buffer is
 * overwritten by the next datagram that fits.
 */
#include "analysis/datagramstreams.h"

#include <cstring>

#include "net/byteorder.h"
#include "net/udp.h"

namespace delayline {

namespace {

constexpr size_t IPV6_HEADER_BYTES = 40;

// The IPv6 and UDP headers in front of a payload of `payloadBytes`; the UDP
// checksum is left 0, which nothing that takes the packet reads.
void encodeIpv6UdpHeaders(unsigned char* packet, const UdpDatagram& d, size_t payloadBytes)
{
    // The buffer may still hold the previous packet, so this clearing is what makes the fields not
    // written below 0.
    std::memset(packet, 0, IPV6_HEADER_BYTES + UDP_HEADER_BYTES);
    packet[0] = 0x60;
    // Counts the UDP header but not the IPv6 one: a payload of 160 bytes gives 168.
    putBe16(packet + 4, static_cast<uint16_t>(UDP_HEADER_BYTES + payloadBytes));
    packet[6] = IP_PROTOCOL_UDP;
    packet[7] = 64;
    std::memcpy(packet + 8, d.source.bytes.data(), 16);
    std::memcpy(packet + 24, d.destination.bytes.data(), 16);
    unsigned char* udp = packet + IPV6_HEADER_BYTES;
    putBe16(udp, d.sourcePort);
    putBe16(udp + 2, d.destinationPort);
    putBe16(udp + 4, static_cast<uint16_t>(UDP_HEADER_BYTES + payloadBytes));
}

} // namespace

void takeDatagram(const UdpDatagram& datagram, int64_t timeNs, CaptureContents& contents,
                  std::vector<unsigned char>& scratch)
{
    const bool v6 = datagram.source.v6 || datagram.destination.v6;
    const size_t head = v6 ? IPV6_HEADER_BYTES + UDP_HEADER_BYTES : udpHeadBytes(false);
    const size_t size = datagram.payload.size();
    // The IPv6 allowance cancels the fixed header, so UDP header plus payload is what is held to
    // the limit.
    if (head + size > MAX_IPV4_PACKET + (v6 ? IPV6_HEADER_BYTES : 0))
        return; // larger than any UDP datagram
    scratch.resize(head + size);
    if (size != 0)
        std::memcpy(scratch.data() + head, datagram.payload.data(), size);
    if (v6) {
        encodeIpv6UdpHeaders(scratch.data(), datagram, size);
    } else {
        uint32_t source = getBe32(datagram.source.bytes.data());
        uint32_t destination = getBe32(datagram.destination.bytes.data());
        encodeUdpHeaders(scratch, source, destination, datagram.sourcePort, datagram.destinationPort, 0, false);
    }
    CapturedPacket packet;
    packet.linkType = v6 ? LinkType::RawIpv6 : LinkType::RawIpv4;
    packet.seconds = timeNs / 1000000000;
    packet.nanoseconds = timeNs % 1000000000;
    packet.bytes = scratch;
    takeCapturedPacket(packet, contents);
}

} // namespace delayline
