/*
 * Encodes the fixed RTP header, looks up static clock rates and splits a sequence of records into
 * packets, with the grouping state held by the caller between calls.
 */
#include "net/rtp.h"

#include "base/byteorder.h"

namespace delayline {

void encodeRtpHeader(std::span<unsigned char, RTP_HEADER_BYTES> into, const RtpHeader& header)
{
    into[0] = RTP_VERSION << 6;
    // The mask keeps a payload type above 127 from setting the marker bit: 200 goes out as 72.
    into[1] = static_cast<unsigned char>((header.marker ? 0x80 : 0) | (header.payloadType & 0x7F));
    putBe16(into.data() + 2, header.sequenceNumber);
    putBe32(into.data() + 4, header.timestamp);
    putBe32(into.data() + 8, header.ssrc);
}

uint32_t staticClockRate(uint8_t payloadType)
{
    switch (payloadType) {
    case 0: case 3: case 4: case 5: case 7: case 8: case 9: case 12: case 13: case 15: case 18:
        return 8000;
    case 6:
        return 16000;
    case 10: case 11:
        return 44100;
    case 16:
        return 11025;
    case 17:
        return 22050;
    case 14: case 25: case 26: case 28: case 31: case 32: case 33: case 34:
        return 90000;
    default:
        return 0;
    }
}

bool beginsPacket(PacketGrouping& grouping, uint32_t rcvTime, uint16_t rtpSeqNo)
{
    if (grouping.started && rtpSeqNo == grouping.rtpSeqNo && rcvTime == grouping.rcvTime) {
        grouping.sawTwoFrames = true;
        return false;
    }
    // sawTwoFrames is carried over, since a fresh value would forget a pair seen in an earlier
    // packet.
    grouping = PacketGrouping{true, rtpSeqNo, rcvTime, grouping.sawTwoFrames};
    return true;
}

} // namespace delayline
