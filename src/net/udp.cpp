/*
 * Builds UDP/IPv4 packets in memory, with an Ethernet header on request. buildUdpPacket sizes the
 * buffer and copies the payload behind a gap, then encodeUdpHeaders fills the gap. The payload has
 * to be in place first, because the UDP checksum covers it.
 */
#include "net/udp.h"

#include <cstring>

#include "base/byteorder.h"
#include "net/checksum.h"

namespace delayline {

void encodeUdpHeaders(std::span<unsigned char> packet, uint32_t source, uint32_t destination, uint16_t sourcePort,
                      uint16_t destinationPort, uint16_t identification, bool ethernet)
{
    unsigned char* p = packet.data();
    if (ethernet) {
        // Locally administered addresses that end in the host's last address byte.
        const unsigned char macs[12] = {0x02, 0, 0, 0, 0, static_cast<unsigned char>(destination),
                                        0x02, 0, 0, 0, 0, static_cast<unsigned char>(source)};
        std::memcpy(p, macs, sizeof macs);
        putBe16(p + 12, ETHERTYPE_IPV4);
        p += ETHERNET_HEADER_BYTES;
    }
    // With 100 payload bytes on Ethernet this is 142 - 42 + 8 = 108, and the IPv4 total length
    // becomes 128.
    size_t udpLength = packet.size() - udpHeadBytes(ethernet) + UDP_HEADER_BYTES;
    unsigned char* ip = p;
    ip[0] = 0x45;
    ip[1] = 0;
    putBe16(ip + 2, static_cast<uint16_t>(IPV4_HEADER_BYTES + udpLength));
    putBe16(ip + 4, identification);
    putBe16(ip + 6, 0x4000);
    ip[8] = 64;
    ip[9] = IP_PROTOCOL_UDP;
    // The field counts as zero in its own sum, so bytes left in the caller's buffer must not enter
    // it.
    putBe16(ip + 10, 0);
    putBe32(ip + 12, source);
    putBe32(ip + 16, destination);
    putBe16(ip + 10, static_cast<uint16_t>(~onesComplementSum({ip, IPV4_HEADER_BYTES})));

    unsigned char* udp = ip + IPV4_HEADER_BYTES;
    putBe16(udp, sourcePort);
    putBe16(udp + 2, destinationPort);
    putBe16(udp + 4, static_cast<uint16_t>(udpLength));
    putBe16(udp + 6, 0);
    // The pseudo-header is never sent; its sum is carried into the one over the UDP header and
    // payload.
    unsigned char pseudo[12];
    putBe32(pseudo, source);
    putBe32(pseudo + 4, destination);
    pseudo[8] = 0;
    pseudo[9] = IP_PROTOCOL_UDP;
    putBe16(pseudo + 10, static_cast<uint16_t>(udpLength));
    uint16_t checksum = static_cast<uint16_t>(~onesComplementSum({udp, udpLength}, onesComplementSum(pseudo)));
    // Over IPv4 a zero field means that no checksum was computed, so a computed zero goes out as
    // 0xFFFF.
    putBe16(udp + 6, checksum == 0 ? 0xFFFF : checksum);
}

std::vector<unsigned char> buildUdpPacket(uint32_t source, uint32_t destination, uint16_t sourcePort,
                                          uint16_t destinationPort, uint16_t identification,
                                          std::span<const unsigned char> payload, bool ethernet)
{
    std::vector<unsigned char> packet(udpHeadBytes(ethernet) + payload.size());
    if (!payload.empty())
        std::memcpy(packet.data() + udpHeadBytes(ethernet), payload.data(), payload.size());
    encodeUdpHeaders(packet, source, destination, sourcePort, destinationPort, identification, ethernet);
    return packet;
}

} // namespace delayline
