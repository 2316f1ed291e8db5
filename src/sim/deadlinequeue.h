// Datagrams waiting for their deadlines, from many flows at once: the one
// due first comes out first, those due together in the order they arrived,
// so that a later deadline may overtake an earlier arrival exactly as the
// delays say. Each flow holds at most `limit` datagrams; past it one is
// refused, and the caller drops it.
#pragma once

#include <cstdint>
#include <vector>

namespace delayline {

struct QueuedDatagram {
    int64_t deadlineNs = 0;
    uint64_t order = 0;  // arrival order over all flows
    uint32_t flow = 0;
    uint32_t record = 0; // the caller's index of what it holds for the datagram
};

struct DeadlineQueue {
    std::vector<QueuedDatagram> heap; // a min-heap on (deadline, order)
    std::vector<uint32_t> perFlow;    // datagrams held per flow
    uint32_t limit = 0;
    uint64_t nextOrder = 0;
};

[[nodiscard]] DeadlineQueue startDeadlineQueue(uint32_t flows, uint32_t limit);

// Adds a datagram of `flow` due at `deadlineNs`; false, adding nothing, when
// the flow already holds `limit`.
[[nodiscard]] bool enqueueDatagram(DeadlineQueue& queue, uint32_t flow, int64_t deadlineNs, uint32_t record);

[[nodiscard]] inline bool queueEmpty(const DeadlineQueue& queue)
{
    return queue.heap.empty();
}

// The datagram due first; the queue must not be empty.
[[nodiscard]] inline const QueuedDatagram& nextDue(const DeadlineQueue& queue)
{
    return queue.heap.front();
}

// Takes out the datagram due first; the queue must not be empty.
QueuedDatagram popDue(DeadlineQueue& queue);

} // namespace delayline
