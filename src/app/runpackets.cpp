#include "app/runpackets.h"

#include <cstdio>

#include "net/rtp.h"
#include "net/udp.h"

namespace delayline {

bool fitsInUdp(const char* path, uint64_t index, const RtpG192Packet& packet)
{
    if (IPV4_HEADER_BYTES + UDP_HEADER_BYTES + RTP_HEADER_BYTES + packet.payload.size() <= MAX_IPV4_PACKET)
        return true;
    std::fprintf(stderr, "%s: packet %llu (sequence number %u) of %u frames is too large for UDP\n", path,
                 static_cast<unsigned long long>(index), packet.rtpSeqNo, packet.nFrames);
    return false;
}

std::vector<unsigned char> buildRtpPacket(const RtpG192Packet& packet, const RtpStreamSettings& settings, bool marker)
{
    RtpHeader header;
    header.marker = marker;
    header.payloadType = settings.payloadType;
    header.sequenceNumber = packet.rtpSeqNo;
    header.timestamp = static_cast<uint32_t>(static_cast<uint64_t>(packet.rtpTs) * (settings.clockRate / 1000));
    header.ssrc = settings.ssrc;
    return buildRtpPacket(header, packet.payload);
}

} // namespace delayline
