// The schedule of N streams playing one run: stream s sends packet i at
//
//   t0 + (rcvTime_i + 20 s / N) / speed    (ms)
//
// so that the streams start spread over one frame of the run. The streams
// are merged lazily: a heap holds each stream's next packet, never the
// N x packets of the whole schedule.
#pragma once

#include <cstdint>
#include <vector>

#include "app/runpackets.h"

namespace delayline {

struct ScheduledPacket {
    int64_t deadlineNs = 0; // on CLOCK_MONOTONIC
    uint32_t stream = 0;
    uint32_t packet = 0;    // index into RunPackets::packets
};

struct PlaySchedule {
    const RunPackets* run = nullptr;
    uint32_t streams = 1;
    double speed = 1;
    int64_t t0Ns = 0;
    std::vector<ScheduledPacket> heap; // earliest deadline first, then lower stream
};

// A schedule of `streams` copies of `run` starting at `t0Ns`; `run` must
// outlive it.
[[nodiscard]] PlaySchedule startSchedule(const RunPackets& run, uint32_t streams, double speed, int64_t t0Ns);

[[nodiscard]] inline bool scheduleDone(const PlaySchedule& schedule)
{
    return schedule.heap.empty();
}

// The next packet due; the schedule must not be done.
[[nodiscard]] inline const ScheduledPacket& nextPacket(const PlaySchedule& schedule)
{
    return schedule.heap.front();
}

// Takes the next packet off and puts its stream's following one in.
void advanceSchedule(PlaySchedule& schedule);

// When the last packet of every stream is due, in ns after t0.
[[nodiscard]] int64_t scheduleLengthNs(const PlaySchedule& schedule);

} // namespace delayline
