#include "app/export.h"

#include <cstdio>
#include <string>

#include "formats/pcapfile.h"
#include "formats/sdp.h"
#include "net/rtp.h"
#include "net/udp.h"

namespace {

struct CaptureWriter {
    PcapWriter pcap;
    bool ethernet = false;
    uint16_t identification = 1;
};

void writeUdp(CaptureWriter& writer, uint64_t timeMs, uint32_t start, uint32_t source, uint32_t destination,
              uint16_t port, std::span<const unsigned char> payload)
{
    std::vector<unsigned char> packet =
        buildUdpPacket(source, destination, port, port, writer.identification++, payload, writer.ethernet);
    writePcapPacket(writer.pcap, static_cast<int64_t>(start + timeMs / 1000), static_cast<uint32_t>(timeMs % 1000 * 1000),
                    packet);
}

} // namespace

bool exportCapture(const char* rtpPath, const char* capturePath, const ExportSettings& settings)
{
    RtpG192PacketReader reader;
    std::string fault;
    if (!openRtpG192Reader(rtpPath, reader.records, fault)) {
        std::fprintf(stderr, "%s\n", fault.c_str());
        return false;
    }
    CaptureWriter writer;
    writer.ethernet = settings.ethernet;
    if (!openPcapWriter(capturePath, settings.ethernet ? LinkType::Ethernet : LinkType::RawIp, writer.pcap))
        return false;
    if (settings.sdp) {
        std::string invite = sipInvite(SipInvitation{SENDER_ADDRESS, RECEIVER_ADDRESS, SIP_PORT, RTP_PORT,
                                                     settings.payloadType, settings.clockRate});
        writeUdp(writer, 0, settings.start, RECEIVER_ADDRESS, SENDER_ADDRESS, SIP_PORT,
                 std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(invite.data()), invite.size()));
    }
    RtpG192Packet packet;
    ReadStatus status;
    bool first = true;
    uint64_t index = 0;
    while ((status = readRtpG192Packet(reader, packet, fault)) == ReadStatus::Record) {
        if (IPV4_HEADER_BYTES + UDP_HEADER_BYTES + RTP_HEADER_BYTES + packet.payload.size() > MAX_IPV4_PACKET) {
            std::fprintf(stderr, "%s: packet %llu (sequence number %u) of %u frames is too large for UDP\n", rtpPath,
                         static_cast<unsigned long long>(index), packet.rtpSeqNo, packet.nFrames);
            return false;
        }
        writeUdp(writer, packet.rcvTime, settings.start, SENDER_ADDRESS, RECEIVER_ADDRESS, RTP_PORT,
                 buildRtpPacket(packet, settings, first));
        first = false;
        ++index;
    }
    if (status == ReadStatus::Fault) {
        std::fprintf(stderr, "%s\n", fault.c_str());
        return false;
    }
    return closePcapWriter(writer.pcap);
}
