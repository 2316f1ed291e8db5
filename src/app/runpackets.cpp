#include "app/runpackets.h"

#include "net/rtp.h"

namespace delayline {

RtpHeader rtpHeaderOf(const RtpG192Packet& packet, const RtpStreamSettings& settings, bool marker)
{
    RtpHeader header;
    header.marker = marker;
    header.payloadType = settings.payloadType;
    header.sequenceNumber = packet.rtpSeqNo;
    header.timestamp = static_cast<uint32_t>(static_cast<uint64_t>(packet.rtpTs) * (settings.clockRate / 1000));
    header.ssrc = settings.ssrc;
    return header;
}

} // namespace delayline
