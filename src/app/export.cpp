/*
 * Turns an RTP/G.192 file into a capture by wrapping each packet of the run in UDP/IPv4 headers.
 * exportCapture opens the writer, optionally puts the invitation first, then has forEachRunPacket
 * hand every RTP packet to writeUdp. All packets share one CaptureWriter, which carries the
 * identification count and the reused buffer from one to the next.
 */
#include "app/export.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/pcapfile.h"
#include "formats/sdp.h"
#include "net/udp.h"

namespace delayline {

namespace {

struct CaptureWriter {
    PcapWriter pcap;
    bool ethernet = false;
    // Goes up by one per packet and wraps from 65535 to 0.
    uint16_t identification = 1;
    std::vector<unsigned char> packet; // the packet being written; its room is kept for the next
};

void writeUdp(CaptureWriter& writer, uint64_t timeMs, uint32_t start, uint32_t source, uint32_t destination,
              uint16_t port, std::span<const unsigned char> payload)
{
    size_t head = udpHeadBytes(writer.ethernet);
    // The buffer only grows, so it may be longer than this packet; the span below cuts it to the
    // exact size.
    if (writer.packet.size() < head + payload.size())
        writer.packet.resize(head + payload.size());
    // memcpy must not be given a null pointer even for zero bytes, and an empty span may hold one.
    if (!payload.empty())
        std::memcpy(writer.packet.data() + head, payload.data(), payload.size());
    std::span<unsigned char> packet(writer.packet.data(), head + payload.size());
    encodeUdpHeaders(packet, source, destination, port, port, writer.identification++, writer.ethernet);
    // With `start` 100 and `timeMs` 1234 this is second 101 and 234000 microseconds. The sum is
    // made in 64 bits, so a late start does not wrap.
    writePcapPacket(writer.pcap, static_cast<int64_t>(start + timeMs / 1000), static_cast<uint32_t>(timeMs % 1000 * 1000),
                    packet);
}

} // namespace

bool exportCapture(const char* rtpPath, const char* capturePath, const ExportSettings& settings)
{
    CaptureWriter writer;
    writer.ethernet = settings.ethernet;
    if (!openPcapWriter(capturePath, settings.ethernet ? LinkType::Ethernet : LinkType::RawIp, writer.pcap))
        return false;
    if (settings.sdp) {
        // Kept in a named string because the payload span only points into it.
        std::string invite = sipInvite(SipInvitation{SENDER_ADDRESS, RECEIVER_ADDRESS, SIP_PORT, RTP_PORT,
                                                     settings.payloadType, settings.clockRate});
        writeUdp(writer, 0, settings.start, RECEIVER_ADDRESS, SENDER_ADDRESS, SIP_PORT,
                 std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(invite.data()), invite.size()));
    }
    // A fault leaves the capture under its temporary name, which goes with the writer.
    if (!forEachRunPacket(rtpPath, settings, [&](uint32_t rcvTime, std::span<const unsigned char> rtp) {
            writeUdp(writer, rcvTime, settings.start, SENDER_ADDRESS, RECEIVER_ADDRESS, RTP_PORT, rtp);
        }))
        return false;
    return closePcapWriter(writer.pcap);
}

} // namespace delayline
