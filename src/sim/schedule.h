// Packet scheduling: frames into packet slots, loss and receive time from the
// delay and error profile, RTP numbering, and the order of arrival.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "sim/records.h"

namespace delayline {

// Receives the trace line of each frame with data, in sending order.
using TraceSink = std::function<void(const TraceLine& line)>;

// Walks `frames` once in order. Slot k holds frames k*n .. k*n+n-1 (n is
// nFramesPerPacket, 1 or 2) and uses profile entry ((offset + k) mod 2^32)
// mod L. Every frame with data gets a trace line, handed to `traceSink`;
// every delivered one also a PacketRecord appended to `packetList`.
// `profile` is never empty.
void scheduleFrames(const DelayProfile& profile, std::span<const G192Frame> frames, int32_t nFramesPerPacket,
                    int32_t offset, const TraceSink& traceSink, PacketList& packetList);

// True when `a` arrives strictly before `b` (unsigned receive times).
inline bool arrivesBefore(const PacketRecord& a, const PacketRecord& b)
{
    return a.rcvTime < b.rcvTime;
}

// Stable sort by arrival: equal receive times keep their sending order.
void sortByArrival(PacketList& packetList);

} // namespace delayline
