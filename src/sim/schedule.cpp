#include "sim/schedule.h"

#include "base/sortfromback.h"

namespace delayline {

namespace {

// The frames with data that the profile delivers: the packet list's length,
// so that the list is reserved once and for no more than it will hold.
size_t countDeliveries(const DelayProfile& profile, std::span<const G192Frame> frames, uint32_t n,
                       uint32_t profileIndex)
{
    size_t count = 0;
    for (size_t first = 0; first < frames.size(); first += n, ++profileIndex) {
        if (profile[static_cast<size_t>(profileIndex % profile.size())] < 0)
            continue;
        for (size_t i = first; i < first + n && i < frames.size(); ++i)
            count += frames[i].nWords != 0;
    }
    return count;
}

} // namespace

void scheduleFrames(const DelayProfile& profile, std::span<const G192Frame> frames, int32_t nFramesPerPacket,
                    int32_t offset, const TraceSink& traceSink, PacketList& packetList)
{
    const uint32_t n = static_cast<uint32_t>(nFramesPerPacket);
    const uint64_t profileSize = profile.size();
    packetList.reserve(packetList.size() + countDeliveries(profile, frames, n, static_cast<uint32_t>(offset)));

    uint32_t sequence = 0;                               // only the low 16 bits are used
    uint32_t framesInSlot = 0;                           // frames with data in the current slot
    uint32_t profileIndex = static_cast<uint32_t>(offset); // wraps
    uint32_t timestamp = 0;                              // wraps
    uint32_t sendTime = 0;                               // of the current slot, wraps
    uint32_t frameInSlot = 0;                            // position of the frame in its slot

    uint32_t frameId = 0;
    for (const G192Frame& frame : frames) {
        if (frame.nWords != 0) {
            ++framesInSlot;
            int32_t delay = profile[static_cast<size_t>(profileIndex % profileSize)];
            int64_t traceTime = -1;
            if (delay >= 0) {
                uint32_t rcvTime = static_cast<uint32_t>(delay) + sendTime;
                packetList.push_back(PacketRecord{rcvTime, static_cast<uint16_t>(sequence), timestamp, &frame});
                traceTime = rcvTime;
            }
            traceSink(TraceLine{frameId, static_cast<uint16_t>(sequence), timestamp, traceTime,
                                static_cast<uint32_t>(frame.nWords / 8)});
        }
        if (++frameInSlot == n) {
            if (framesInSlot != 0)
                ++sequence;
            ++profileIndex;
            framesInSlot = 0;
            frameInSlot = 0;
            sendTime += FRAME_DURATION * n;
        }
        timestamp += FRAME_DURATION;
        ++frameId;
    }
}

void sortByArrival(PacketList& packetList)
{
    // Records come in sending order, and a network overtakes a packet only
    // by the few sent during its delay.
    sortFromBack(std::span<PacketRecord>(packetList), arrivesBefore);
}

} // namespace delayline
