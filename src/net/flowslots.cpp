/*
 * Gives each datagram of a flow its slot, with separate numbering for RTP and for the rest.
 */
#include "net/flowslots.h"

#include "net/rtp.h"
#include "net/rtptime.h"

namespace delayline {

bool isRtpData(std::span<const unsigned char> payload)
{
    RtpHeader header;
    if (!decodeRtpHeader(payload, header))
        return false;
    return !(payload[1] >= 192 && payload[1] <= 223);
}

int64_t nextSlot(FlowSlots& slots, std::span<const unsigned char> payload)
{
    RtpHeader header;
    if (!slots.fromRtp || !isRtpData(payload) || !decodeRtpHeader(payload, header))
        return slots.counted++;
    if (!slots.rtpStarted) {
        slots.rtpStarted = true;
        slots.firstExtended = header.sequenceNumber;
        slots.lastExtended = header.sequenceNumber;
        return 0;
    }
    // Extended from the latest number, not the first, so slots keep growing past a wrap: 65534,
    // 65535, 0 extend to 65534, 65535, 65536, slots 0, 1, 2.
    slots.lastExtended = unwrap16(slots.lastExtended, header.sequenceNumber);
    return slots.lastExtended - slots.firstExtended;
}

} // namespace delayline
