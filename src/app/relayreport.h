// What delayline-relay tells of a run: the counts of each direction, the
// summary printed at the end and the progress line shown on a terminal.
#pragma once

#include <cstdint>

#include "app/pacing.h"

namespace delayline {

struct DirectionCounts {
    uint64_t heard = 0;     // from the direction's sender, strangers apart
    uint64_t lost = 0;      // a negative entry
    uint64_t overflow = 0;  // the flow's queue was full
    uint64_t strangers = 0; // from any other address
    uint64_t refused = 0;   // the destination answered with ICMP, or the send failed
    uint64_t waiting = 0;   // still queued at the end
    uint64_t sent = 0;
    LatenessHistogram lateness; // sent time less deadline
};

// For each direction that heard anything, forward first:
//   forward: P datagrams, L lost by the profile, O dropped by the queue, S from strangers, R refused by the target, W left waiting
//   lateness: median A ms, p99 B ms, max C ms
void printRelaySummary(const DirectionCounts& forward, const DirectionCounts& reverse);

// "\rdelayline-relay: T s, forward P heard S sent, reverse P heard S sent" on
// standard error, and the line cleared at the end.
void printRelayProgress(int64_t elapsedNs, const DirectionCounts& forward, const DirectionCounts& reverse);
void clearRelayProgress();

} // namespace delayline
