/*
 * Keeps the datagrams of all flows in one heap, with a count per flow that enqueueDatagram raises
 * and popDue lowers.
 */
#include "sim/deadlinequeue.h"

#include <algorithm>

namespace delayline {

namespace {

// std::push_heap keeps the largest in front: "later" puts the earliest there.
bool later(const QueuedDatagram& a, const QueuedDatagram& b)
{
    // Of two entries due at 5 with orders 0 and 1, order 0 comes out first.
    return a.deadlineNs != b.deadlineNs ? a.deadlineNs > b.deadlineNs : a.order > b.order;
}

} // namespace

DeadlineQueue startDeadlineQueue(uint32_t flows, uint32_t limit)
{
    DeadlineQueue queue;
    queue.perFlow.assign(flows, 0);
    queue.limit = limit;
    return queue;
}

bool enqueueDatagram(DeadlineQueue& queue, uint32_t flow, int64_t deadlineNs, uint32_t record)
{
    // The flow must be below the count given to startDeadlineQueue, as the index is not checked.
    if (queue.perFlow[flow] >= queue.limit)
        return false;
    queue.perFlow[flow] += 1;
    queue.heap.push_back(QueuedDatagram{deadlineNs, queue.nextOrder++, flow, record});
    std::push_heap(queue.heap.begin(), queue.heap.end(), later);
    return true;
}

QueuedDatagram popDue(DeadlineQueue& queue)
{
    // pop_heap only moves the earliest entry to the back.
    std::pop_heap(queue.heap.begin(), queue.heap.end(), later);
    QueuedDatagram due = queue.heap.back();
    queue.heap.pop_back();
    queue.perFlow[due.flow] -= 1;
    return due;
}

} // namespace delayline
