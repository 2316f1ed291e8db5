/*
 * Merges the streams' packets by deadline, using a heap with one entry per stream. Each deadline
 * is computed afresh from t0, so rounding does not build up over a run. A stream's packets come
 * out in file order, even where a later one has an earlier receive time.
 */
#include "app/playschedule.h"

#include <algorithm>
#include <cmath>

#include "app/pacing.h"

namespace delayline {

namespace {

constexpr int64_t FRAME_MS = 20;

// The heap's order: std::push_heap keeps the greatest first, so "greater"
// here is "due later".
bool dueLater(const ScheduledPacket& a, const ScheduledPacket& b)
{
    return a.deadlineNs != b.deadlineNs ? a.deadlineNs > b.deadlineNs : a.stream > b.stream;
}

// Run time in ns of packet `packet` of stream `stream`, before the speed.
int64_t runTimeNs(const PlaySchedule& schedule, uint32_t stream, uint32_t packet)
{
    // Multiplying before dividing keeps the fraction of a frame: stream 3 of 4 starts 15 ms later.
    int64_t start = FRAME_MS * NS_PER_MS * static_cast<int64_t>(stream) / static_cast<int64_t>(schedule.streams);
    return static_cast<int64_t>(schedule.run->packets[packet].rcvTime) * NS_PER_MS + start;
}

// The deadline of packet `packet` of stream `stream`.
int64_t packetDeadline(const PlaySchedule& schedule, uint32_t stream, uint32_t packet)
{
    return schedule.t0Ns + std::llround(static_cast<double>(runTimeNs(schedule, stream, packet)) / schedule.speed);
}

} // namespace

PlaySchedule startSchedule(const RunPackets& run, uint32_t streams, double speed, int64_t t0Ns)
{
    PlaySchedule schedule;
    schedule.run = &run;
    schedule.streams = streams;
    schedule.speed = speed;
    schedule.t0Ns = t0Ns;
    if (!run.packets.empty()) {
        schedule.heap.reserve(streams);
        for (uint32_t s = 0; s < streams; ++s)
            schedule.heap.push_back(ScheduledPacket{packetDeadline(schedule, s, 0), s, 0});
        std::make_heap(schedule.heap.begin(), schedule.heap.end(), dueLater);
    }
    return schedule;
}

void advanceSchedule(PlaySchedule& schedule)
{
    std::pop_heap(schedule.heap.begin(), schedule.heap.end(), dueLater);
    // pop_heap only moves the earliest entry to the back, so its slot can be refilled with the
    // stream's next packet and pushed again. A stream that has run out is dropped, which finally
    // empties the heap.
    ScheduledPacket& next = schedule.heap.back();
    if (next.packet + 1 < schedule.run->packets.size()) {
        next.packet += 1;
        next.deadlineNs = packetDeadline(schedule, next.stream, next.packet);
        std::push_heap(schedule.heap.begin(), schedule.heap.end(), dueLater);
    } else {
        schedule.heap.pop_back();
    }
}

int64_t scheduleLengthNs(const PlaySchedule& schedule)
{
    if (schedule.run->packets.empty())
        return 0;
    // The latest receive time is paired with the last stream's offset, the largest one. With 1000
    // ms, 4 streams and speed 2 that is (1000 + 15) / 2 = 507.5 ms.
    int64_t last = static_cast<int64_t>(schedule.run->lastRcvTime) * NS_PER_MS +
                   FRAME_MS * NS_PER_MS * static_cast<int64_t>(schedule.streams - 1) /
                       static_cast<int64_t>(schedule.streams);
    return std::llround(static_cast<double>(last) / schedule.speed);
}

} // namespace delayline
