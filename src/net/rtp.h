// RTP packets (RFC 3550): the fixed header, the payload types RTCP takes,
// and which records of a run form one packet.
//
//   RTP fixed header (12 bytes, big-endian)
//     0   1   0x80: version 2, no padding, no extension, no CSRC
//     1   1   marker bit | payload type
//     2   2   sequence number
//     4   4   timestamp
//     8   4   synchronisation source
//    12   -   the payload
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/cursor.h"

namespace delayline {

constexpr size_t RTP_HEADER_BYTES = 12;
constexpr uint8_t RTP_VERSION = 2;

struct RtpHeader {
    bool marker = false;
    uint8_t payloadType = 0; // 0 to 127
    uint16_t sequenceNumber = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
};

// True for the payload types 72 to 76, which RTCP's packet types take
// (RFC 5761): a packet with one of them is not RTP.
[[nodiscard]] constexpr bool isRtcpPayloadType(uint8_t payloadType)
{
    return payloadType >= 72 && payloadType <= 76;
}

// The clock rate of a static payload type (RFC 3551), or 0.
[[nodiscard]] uint32_t staticClockRate(uint8_t payloadType);

// The header bytes of `header`, version 2, no CSRC.
void encodeRtpHeader(std::span<unsigned char, RTP_HEADER_BYTES> into, const RtpHeader& header);

// Reads the fixed header at the start of a UDP payload; false when the
// payload is shorter than it or its version is not 2. (Inline: a capture's
// every packet passes here.)
[[nodiscard]] inline bool decodeRtpHeader(std::span<const unsigned char> payload, RtpHeader& header)
{
    const auto fixed = leadingBytes<RTP_HEADER_BYTES>(payload);
    if (!fixed)
        return false;
    const uint8_t second = u8At<1>(*fixed);
    header.marker = (second & 0x80) != 0;
    header.payloadType = second & 0x7F;
    header.sequenceNumber = be16At<2>(*fixed);
    header.timestamp = be32At<4>(*fixed);
    header.ssrc = be32At<8>(*fixed);
    return u8At<0>(*fixed) >> 6 == RTP_VERSION;
}

// The records of one packet follow each other in a run's file with one
// sequence number and one receive time: the frames of one packet slot. The
// lines of a trace group the same way (a lost slot's lines share the
// receive time -1). Seeing two in one packet tells the slot's frame count.
struct PacketGrouping {
    bool started = false;
    uint16_t rtpSeqNo = 0;
    uint32_t rcvTime = 0;
    bool sawTwoFrames = false; // some packet held more than one record
};

// True when the record with these fields begins a new packet (the first
// record always does); false when it belongs to the packet before it.
[[nodiscard]] bool beginsPacket(PacketGrouping& grouping, uint32_t rcvTime, uint16_t rtpSeqNo);

// The frames per packet slot: `stated` when it is 1 or 2, else what the
// grouping saw, 2 when some packet held two records and 1 otherwise.
[[nodiscard]] inline int framesPerPacketOf(const PacketGrouping& grouping, int stated)
{
    return stated != 0 ? stated : grouping.sawTwoFrames ? 2 : 1;
}
} // namespace delayline
