// The RTP packets of a run, as delayline-capture export writes them into a
// capture: one per packet of the RTP/G.192 file (its records of one slot),
//
//   RTP header   version 2, the marker on the first packet only, the
//                payload type, the file's sequence number, its timestamp
//                (ms) times clock rate / 1000, mod 2^32, the SSRC
//   payload      the packet's frames one after the other in their G.192
//                framing (sync word, length, words), as in the file
#pragma once

#include <cstdint>
#include <vector>

#include "formats/rtpg192.h"
#include "net/rtp.h"

namespace delayline {

struct RtpStreamSettings {
    uint32_t clockRate = 16000; // Hz, a multiple of 1000 up to 192000
    uint8_t payloadType = 96;   // 0 to 127, not RTCP's 72 to 76
    uint32_t ssrc = 0;
};

// The RTP header of `packet`.
[[nodiscard]] RtpHeader rtpHeaderOf(const RtpG192Packet& packet, const RtpStreamSettings& settings, bool marker);

} // namespace delayline
