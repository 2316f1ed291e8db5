// Packet captures: an RTP/G.192 file exported as the UDP/IP packets a
// receiver would have captured, and RTP streams read back from captures.
// The files themselves are written and read by libpcap; this module builds
// and takes apart what is inside them.
//
// Exported capture: classic pcap, microsecond timestamps, link type RAW (the
// packet starts with its IPv4 header) or Ethernet. Each packet:
//
//   Ethernet (14 bytes, only with --link ethernet)
//     0   6   destination 02:00:00:00:00:0N, N the last byte of its IPv4
//     6   6   source      02:00:00:00:00:0N  address (locally administered)
//    12   2   type 0x0800 (IPv4), big-endian
//   IPv4 (20 bytes, big-endian fields)
//     0   1   0x45: version 4, 5 header words
//     1   1   0 (type of service)
//     2   2   total length: 20 + 8 + UDP payload
//     4   2   identification: 1 for the first packet, counting up
//     6   2   0x4000: don't fragment
//     8   1   64 (time to live)
//     9   1   17 (UDP)
//    10   2   header checksum: ones' complement of the ones' complement
//             sum of the header's 16-bit words
//    12   4   source 192.0.2.1 (the sender)
//    16   4   destination 192.0.2.2 (the receiver)
//   UDP (8 bytes, big-endian)
//     0   2   source port, 2   2   destination port (5004, or 5060 for SIP)
//     4   2   length: 8 + payload
//     6   2   checksum over the pseudo-header (addresses, 0, 17, UDP
//             length), the UDP header and the payload; 0xFFFF for a sum of 0
//   RTP (12 bytes, big-endian)
//     0   1   0x80: version 2, no padding, no extension, no CSRC
//     1   1   marker bit (first packet only) | payload type
//     2   2   sequence number, as in the file
//     4   4   timestamp: the file's (ms) times clock rate / 1000, mod 2^32
//     8   4   synchronisation source
//    12   -   the packet's frames in their G.192 framing, as in the file
//
// The capture time of a packet is --start seconds plus its receive time in
// ms. Unless told not to, the capture opens with a SIP INVITE from the
// receiver (192.0.2.2:5060 to 192.0.2.1:5060) whose SDP announces the
// stream: "m=audio 5004 RTP/AVP PT", "a=rtpmap:PT G192/HZ" and the
// receiving address, so that capture tools decode the stream as RTP and know
// its clock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/rtpg192.h"

constexpr uint16_t RTP_PORT = 5004;
constexpr uint16_t SIP_PORT = 5060;
constexpr uint32_t SENDER_ADDRESS = 0xC0000201;   // 192.0.2.1
constexpr uint32_t RECEIVER_ADDRESS = 0xC0000202; // 192.0.2.2
constexpr size_t IPV4_HEADER_BYTES = 20;
constexpr size_t UDP_HEADER_BYTES = 8;
constexpr size_t RTP_HEADER_BYTES = 12;
constexpr size_t ETHERNET_HEADER_BYTES = 14;

struct ExportSettings {
    uint32_t clockRate = 16000;  // Hz, a multiple of 1000 up to 192000
    uint8_t payloadType = 96;    // 0 to 127, not 72 to 76
    uint32_t ssrc = 0;
    uint32_t start = 0;          // seconds since 1970 of receive time 0
    bool ethernet = false;       // else raw IP
    bool sdp = true;             // open with the SIP INVITE
};

// The ones' complement sum of `data` as big-endian 16-bit words (an odd last
// byte padded with zero), folded to 16 bits, added to `sum`.
uint32_t onesComplementSum(const unsigned char* data, size_t size, uint32_t sum = 0);

// An IPv4/UDP packet (with an Ethernet header in front when `ethernet`)
// carrying `payload`; `identification` is the IPv4 identification.
std::vector<unsigned char> buildUdpPacket(uint32_t source, uint32_t destination, uint16_t sourcePort,
                                          uint16_t destinationPort, uint16_t identification,
                                          const std::vector<unsigned char>& payload, bool ethernet);

// The RTP packet of `packet`: header and payload.
std::vector<unsigned char> buildRtpPacket(const RtpG192Packet& packet, const ExportSettings& settings, bool marker);

// The SIP INVITE whose SDP announces the exported stream.
std::string sipInvite(const ExportSettings& settings);

// Writes the capture of the RTP/G.192 file at `rtpPath` to `capturePath`.
// On failure prints one line naming the file and what is wrong and returns
// false, leaving no capture behind.
bool exportCapture(const char* rtpPath, const char* capturePath, const ExportSettings& settings);
