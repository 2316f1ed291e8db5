#include "net/rtp.h"

#include "net/byteorder.h"
#include "net/cursor.h"

namespace delayline {

void encodeRtpHeader(std::span<unsigned char, RTP_HEADER_BYTES> into, const RtpHeader& header)
{
    into[0] = RTP_VERSION << 6;
    into[1] = static_cast<unsigned char>((header.marker ? 0x80 : 0) | (header.payloadType & 0x7F));
    putBe16(into.data() + 2, header.sequenceNumber);
    putBe32(into.data() + 4, header.timestamp);
    putBe32(into.data() + 8, header.ssrc);
}

bool decodeRtpHeader(std::span<const unsigned char> payload, RtpHeader& header)
{
    ByteCursor c{payload};
    uint8_t first = takeU8(c);
    uint8_t second = takeU8(c);
    header.sequenceNumber = takeBe16(c);
    header.timestamp = takeBe32(c);
    header.ssrc = takeBe32(c);
    header.marker = (second & 0x80) != 0;
    header.payloadType = second & 0x7F;
    return !c.failed && first >> 6 == RTP_VERSION;
}

bool beginsPacket(PacketGrouping& grouping, uint32_t rcvTime, uint16_t rtpSeqNo)
{
    if (grouping.started && rtpSeqNo == grouping.rtpSeqNo && rcvTime == grouping.rcvTime) {
        grouping.sawTwoFrames = true;
        return false;
    }
    grouping = PacketGrouping{true, rtpSeqNo, rcvTime, grouping.sawTwoFrames};
    return true;
}

} // namespace delayline
