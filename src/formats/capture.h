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
//
// Reading: a pcap or pcapng capture (microsecond or nanosecond times), read
// by libpcap, with these link types, every header bounded by the captured
// length (a short or damaged packet is skipped, never read past):
//
//   Ethernet      14 bytes: destination, source, type; 802.1Q (0x8100) and
//                 802.1ad (0x88A8, 0x9100) tags of 4 bytes each, stacked,
//                 before the type 0x0800 (IPv4) or 0x86DD (IPv6)
//   Linux SLL     16 bytes, the protocol type big-endian at offset 14
//   Linux SLL2    20 bytes, the protocol type big-endian at offset 0
//   RAW, IPV4, IPV6   the IP header at once (the version nibble says which)
//   NULL, LOOP    4 bytes of address family (NULL: the capturing host's byte
//                 order, either is taken; LOOP: big-endian): 2 is IPv4; 10,
//                 24, 28 and 30 are IPv6
//   IPv4          not a fragment (no more-fragments flag, offset 0), UDP
//   IPv6          hop-by-hop (0), routing (43), destination (60), fragment
//                 (44, first and only fragment only) and authentication (51)
//                 headers walked to UDP
//   UDP           8 bytes; its payload ends at the UDP length or the
//                 captured bytes, whichever comes first
//
// An RTP packet is a UDP payload of at least 12 bytes with version 2 and a
// payload type outside 72 to 76 (those are RTCP's). An SDP body in any UDP
// payload ("m=audio PORT RTP/AVP ..." then "a=rtpmap:PT NAME/HZ") tells the
// clock rate of the payload types it lists for that port.
#pragma once

#include <array>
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

// An IPv4 or IPv6 address as it stands in the packet.
struct IpAddress {
    bool v6 = false;
    std::array<unsigned char, 16> bytes{}; // the first 4 for IPv4
};

std::string formatAddress(const IpAddress& address);

// The UDP datagram inside one captured packet.
struct UdpDatagram {
    IpAddress source, destination;
    uint16_t sourcePort = 0, destinationPort = 0;
    const unsigned char* payload = nullptr;
    size_t payloadSize = 0;
};

// Finds the UDP datagram in the `size` captured bytes of a packet of link
// type `linkType` (a DLT_ value); false when there is none or the headers do
// not fit in the bytes.
bool decodeUdp(int linkType, const unsigned char* data, size_t size, UdpDatagram& datagram);

// One RTP stream: a destination address and port and a synchronisation source.
struct RtpStream {
    IpAddress source, destination;
    uint16_t sourcePort = 0, destinationPort = 0;
    uint32_t ssrc = 0;
    uint8_t payloadType = 0; // of its first packet
    uint64_t packets = 0;
};

// One RTP packet of a capture, in capture order.
struct CapturedRtp {
    uint32_t stream = 0;  // index into CaptureContents::streams
    int64_t timeNs = 0;   // capture time, ns since 1970
    uint16_t seq = 0;
    uint32_t ts = 0;
};

// A payload type's clock rate announced by SDP for a destination port.
struct SdpClock {
    uint16_t port = 0;
    uint8_t payloadType = 0;
    uint32_t clockRate = 0;
};

struct CaptureContents {
    std::vector<RtpStream> streams;
    std::vector<CapturedRtp> packets;
    std::vector<SdpClock> clocks;
};

// Takes the SDP clock rates out of a UDP payload, if it holds SDP.
void readSdpClocks(const unsigned char* payload, size_t size, std::vector<SdpClock>& clocks);

// Reads every RTP packet and SDP announcement of the capture at `path`. On
// failure (not a capture, a capture cut short, one that libpcap refuses)
// prints one line naming the file and what is wrong and returns false.
bool readCapture(const char* path, CaptureContents& contents);

// The same for a capture held in memory; `name` names it in the message.
bool readCaptureBytes(const unsigned char* data, size_t size, const char* name, CaptureContents& contents);
