#include "app/export.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/pcapfile.h"
#include "formats/sdp.h"
#include "net/rtp.h"
#include "net/udp.h"

namespace delayline {

namespace {

struct CaptureWriter {
    PcapWriter pcap;
    bool ethernet = false;
    uint16_t identification = 1;
    std::vector<unsigned char> packet; // the packet being written, room for the largest
};

// Where the UDP payload of the next packet goes in `writer.packet`.
unsigned char* udpPayload(CaptureWriter& writer)
{
    return writer.packet.data() + udpHeadBytes(writer.ethernet);
}

// Writes the packet whose `payloadSize` bytes of UDP payload stand at udpPayload().
void writeUdp(CaptureWriter& writer, uint64_t timeMs, uint32_t start, uint32_t source, uint32_t destination,
              uint16_t port, size_t payloadSize)
{
    std::span<unsigned char> packet(writer.packet.data(), udpHeadBytes(writer.ethernet) + payloadSize);
    encodeUdpHeaders(packet, source, destination, port, port, writer.identification++, writer.ethernet);
    writePcapPacket(writer.pcap, static_cast<int64_t>(start + timeMs / 1000), static_cast<uint32_t>(timeMs % 1000 * 1000),
                    packet);
}

} // namespace

bool exportCapture(const char* rtpPath, const char* capturePath, const ExportSettings& settings)
{
    RtpG192PacketReader reader;
    if (!openRtpG192Reader(rtpPath, reader.records))
        return false;
    CaptureWriter writer;
    writer.ethernet = settings.ethernet;
    writer.packet.resize(udpHeadBytes(true) + MAX_IPV4_PACKET);
    if (!openPcapWriter(capturePath, settings.ethernet ? LinkType::Ethernet : LinkType::RawIp, writer.pcap))
        return false;
    if (settings.sdp) {
        std::string invite = sipInvite(SipInvitation{SENDER_ADDRESS, RECEIVER_ADDRESS, SIP_PORT, RTP_PORT,
                                                     settings.payloadType, settings.clockRate});
        std::memcpy(udpPayload(writer), invite.data(), invite.size());
        writeUdp(writer, 0, settings.start, RECEIVER_ADDRESS, SENDER_ADDRESS, SIP_PORT, invite.size());
    }
    RtpG192Packet packet;
    ReadStatus status;
    bool first = true;
    uint64_t index = 0;
    while ((status = readRtpG192Packet(reader, packet)) == ReadStatus::Record) {
        if (IPV4_HEADER_BYTES + UDP_HEADER_BYTES + RTP_HEADER_BYTES + packet.payload.size() > MAX_IPV4_PACKET) {
            std::fprintf(stderr, "%s: packet %llu (sequence number %u) of %u frames is too large for UDP\n", rtpPath,
                         static_cast<unsigned long long>(index), packet.rtpSeqNo, packet.nFrames);
            return false;
        }
        unsigned char* rtp = udpPayload(writer);
        encodeRtpHeader(std::span<unsigned char, RTP_HEADER_BYTES>(rtp, RTP_HEADER_BYTES),
                        rtpHeaderOf(packet, settings, first));
        std::memcpy(rtp + RTP_HEADER_BYTES, packet.payload.data(), packet.payload.size());
        writeUdp(writer, packet.rcvTime, settings.start, SENDER_ADDRESS, RECEIVER_ADDRESS, RTP_PORT,
                 RTP_HEADER_BYTES + packet.payload.size());
        first = false;
        ++index;
    }
    if (status == ReadStatus::Fault)
        return false;
    return closePcapWriter(writer.pcap);
}

} // namespace delayline
