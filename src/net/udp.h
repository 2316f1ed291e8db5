// UDP/IPv4 packets as a sender puts them on the wire, with an Ethernet
// header in front where the link needs one:
//
//   Ethernet (14 bytes, only on an Ethernet link)
//     0   6   destination 02:00:00:00:00:0N, N the last byte of its IPv4
//     6   6   source      02:00:00:00:00:0N  address (locally administered)
//    12   2   type 0x0800 (IPv4), big-endian
//   IPv4 (20 bytes, big-endian fields)
//     0   1   0x45: version 4, 5 header words
//     1   1   0 (type of service)
//     2   2   total length: 20 + 8 + UDP payload
//     4   2   identification
//     6   2   0x4000: don't fragment
//     8   1   64 (time to live)
//     9   1   17 (UDP)
//    10   2   header checksum: ones' complement of the ones' complement
//             sum of the header's 16-bit words
//    12   4   source address
//    16   4   destination address
//   UDP (8 bytes, big-endian)
//     0   2   source port, 2   2   destination port
//     4   2   length: 8 + payload
//     6   2   checksum over the pseudo-header (addresses, 0, 17, UDP
//             length), the UDP header and the payload; 0xFFFF for a sum of 0
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace delayline {

constexpr size_t ETHERNET_HEADER_BYTES = 14;
constexpr size_t IPV4_HEADER_BYTES = 20;
constexpr size_t IPV6_HEADER_BYTES = 40;
constexpr size_t UDP_HEADER_BYTES = 8;
constexpr size_t MAX_IPV4_PACKET = 65535;
constexpr uint8_t IP_PROTOCOL_UDP = 17;
constexpr uint16_t ETHERTYPE_IPV4 = 0x0800;
constexpr uint16_t ETHERTYPE_IPV6 = 0x86DD;

// The bytes in front of a UDP payload: the Ethernet header (when
// `ethernet`), the IPv4 and the UDP header.
[[nodiscard]] constexpr size_t udpHeadBytes(bool ethernet)
{
    return (ethernet ? ETHERNET_HEADER_BYTES : 0) + IPV4_HEADER_BYTES + UDP_HEADER_BYTES;
}

// Writes the headers of `packet`, whose UDP payload already stands after its
// first udpHeadBytes(ethernet) bytes, checksums included; `identification`
// is the IPv4 identification. The packet is at most MAX_IPV4_PACKET bytes
// past the link header.
void encodeUdpHeaders(std::span<unsigned char> packet, uint32_t source, uint32_t destination, uint16_t sourcePort,
                      uint16_t destinationPort, uint16_t identification, bool ethernet);

// An IPv4/UDP packet (with an Ethernet header in front when `ethernet`)
// carrying `payload`; `identification` is the IPv4 identification.
[[nodiscard]] std::vector<unsigned char> buildUdpPacket(uint32_t source, uint32_t destination, uint16_t sourcePort,
                                                        uint16_t destinationPort, uint16_t identification,
                                                        std::span<const unsigned char> payload, bool ethernet);

} // namespace delayline
