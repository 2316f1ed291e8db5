// RTP arithmetic: times and timestamps are compared modulo 2^32 and sequence
// numbers modulo 2^16, each difference taken as the nearest signed value.
#pragma once

#include <cstdint>

#include "sim/records.h"

namespace delayline {

// later - earlier, modulo 2^32, as a signed 32-bit value.
inline int64_t timeDifference(uint32_t later, uint32_t earlier)
{
    return static_cast<int32_t>(later - earlier);
}

// The value nearest `previous` whose low 16 bits are `value`.
inline int64_t unwrap16(int64_t previous, uint16_t value)
{
    return previous + static_cast<int16_t>(static_cast<uint16_t>(value - static_cast<uint16_t>(previous)));
}

// The value nearest `previous` whose low 32 bits are `value`.
inline int64_t unwrap32(int64_t previous, uint32_t value)
{
    return previous + timeDifference(value, static_cast<uint32_t>(previous));
}

// The send time of a packet whose first frame has the unwrapped timestamp
// `ts`, with `framesPerPacket` frames (of 20 units each) per slot: the
// timestamp of its slot's first frame, ts - 20 × ((ts / 20) mod n), even when
// that frame carried no data and was not sent.
inline int64_t slotSendTime(int64_t ts, int64_t framesPerPacket)
{
    const int64_t frameUnits = FRAME_DURATION;
    int64_t frame = ts >= 0 ? ts / frameUnits : -((-ts + frameUnits - 1) / frameUnits); // rounded down
    int64_t position = ((frame % framesPerPacket) + framesPerPacket) % framesPerPacket;
    return ts - frameUnits * position;
}

} // namespace delayline
