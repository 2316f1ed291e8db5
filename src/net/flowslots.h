// The packet slot of each datagram of a flow, for taking its profile entry.
// By default a flow's k-th datagram (from 0) is slot k. Taken from RTP, a
// datagram that is RTP version 2 has the slot of its sequence number,
// extended to the value nearest the flow's previous RTP datagram's, less
// the flow's first RTP datagram's: a packet lost before it still uses up
// its slot and one reordered before it keeps its own, and a number before
// the first gives a negative slot. The rest (RTCP, a second byte from 192 to
// 223, and anything not RTP) are counted among themselves by order.
#pragma once

#include <cstdint>
#include <span>

namespace delayline {

struct FlowSlots {
    bool fromRtp = false;
    bool rtpStarted = false;
    int64_t firstExtended = 0; // the first RTP datagram's sequence number
    int64_t lastExtended = 0;  // the latest one's, extended
    int64_t counted = 0;       // datagrams whose slot is their order
};

// True when `payload` is an RTP version 2 packet and not RTCP.
[[nodiscard]] bool isRtpData(std::span<const unsigned char> payload);

// The slot of the flow's next datagram.
[[nodiscard]] int64_t nextSlot(FlowSlots& slots, std::span<const unsigned char> payload);

} // namespace delayline
