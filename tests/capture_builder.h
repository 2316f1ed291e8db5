// Streams built in a test and fed to the capture analysis datagram by
// datagram, as a live receiver or the capture reader feeds it.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/captureprofile.h"
#include "analysis/capturestreams.h"

namespace delayline::testcapture {

// One RTP packet of a built stream, with the time it arrived.
struct SentPacket {
    int64_t arrivalNs = 0;
    uint16_t seq = 0;
    uint32_t ts = 0;
};

inline IpAddress ipv4Address(unsigned char last)
{
    IpAddress address;
    address.bytes = {192, 0, 2, last};
    return address;
}

inline IpAddress ipv6Address(unsigned char last)
{
    IpAddress address;
    address.v6 = true;
    address.bytes = {0x20, 0x01, 0x0d, 0xb8, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, last};
    return address;
}

// Feeds one UDP payload from 192.0.2.1:4000 to `destination`:`port`.
inline void feedPayload(CaptureContents& contents, const IpAddress& destination, uint16_t port,
                        std::span<const unsigned char> payload, int64_t arrivalNs)
{
    UdpDatagram datagram;
    datagram.source = ipv4Address(1);
    datagram.destination = destination;
    datagram.sourcePort = 4000;
    datagram.destinationPort = port;
    datagram.payload = payload;
    takeUdpDatagram(datagram, arrivalNs, contents);
}

// Feeds one RTP packet (20 bytes of payload).
inline void feed(CaptureContents& contents, const IpAddress& destination, uint16_t port, uint32_t ssrc,
                 uint16_t seq, uint32_t ts, int64_t arrivalNs, uint8_t payloadType = 96)
{
    const unsigned char rtp[32] = {0x80, payloadType, static_cast<unsigned char>(seq >> 8),
                                   static_cast<unsigned char>(seq), static_cast<unsigned char>(ts >> 24),
                                   static_cast<unsigned char>(ts >> 16), static_cast<unsigned char>(ts >> 8),
                                   static_cast<unsigned char>(ts), static_cast<unsigned char>(ssrc >> 24),
                                   static_cast<unsigned char>(ssrc >> 16), static_cast<unsigned char>(ssrc >> 8),
                                   static_cast<unsigned char>(ssrc)};
    feedPayload(contents, destination, port, rtp, arrivalNs);
}

// The profile of one stream of `packets`, fed in their order.
inline bool profileOf(const std::vector<SentPacket>& packets, const CaptureProfileSettings& settings,
                      CaptureProfile& result, const char* name = "test")
{
    CaptureContents contents;
    for (const SentPacket& p : packets)
        feed(contents, ipv4Address(2), 5004, 0x5555, p.seq, p.ts, p.arrivalNs);
    return profileFromCapture(contents, settings, name, result);
}

} // namespace delayline::testcapture
