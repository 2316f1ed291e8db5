// Receiver-side statistics of an RTP/G.192 stream, gathered record by record
// in file order. A packet is a run of consecutive records with the same
// sequence number and receive time. Its timestamp is its slot's send time:
// its first record's timestamp (unwrapped) less 20 for each frame of the
// slot before that record's (net/rtptime.h), so that a slot whose first
// frame had no data is timed as sent. The frames per slot are stated or
// inferred from the file (net/rtp.h); since the file is read once, the
// figures of both counts are gathered and the right one chosen at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/counts.h"
#include "net/rtp.h"

namespace delayline {
// The timing figures of the packets for one count of frames per slot.
struct PacketTiming {
    // RFC 3550 interarrival jitter, in the file's time units.
    double jitter = 0.0;
    // Its mean and max over the values after each packet from the second on.
    double jitterSum = 0.0;
    double jitterMax = 0.0;
    uint32_t lastRcvTime = 0;
    int64_t lastSendTime = 0;
    // Transit times (receive time minus send time) and how often each
    // occurred: memory grows with the distinct values, not with the packets.
    ValueCounts transits;
};

struct StreamStats {
    int framesPerPacket = 0; // stated (1 or 2), or 0 to infer it from the file
    uint64_t records = 0;
    uint64_t packets = 0;
    // The packet being gathered.
    PacketGrouping grouping;
    // Sequence numbers, extended (unwrapped) to the value nearest the previous packet's.
    int64_t lastExtended = 0;
    int64_t lowest = 0;
    int64_t highest = 0;
    uint64_t outOfOrder = 0; // packets that arrived after one with a higher extended number
    int64_t lastTs = 0;      // the previous packet's first timestamp, unwrapped
    PacketTiming timing[2];  // with 1 and with 2 frames per slot
};

void addRecord(StreamStats& stats, uint32_t rcvTime, uint16_t rtpSeqNo, uint32_t rtpTs);

// One figure of the summary: its name ("out of order") and its value, empty
// when the stream has no packet to tell it.
struct StatsFigure {
    std::string name;
    std::string value;
};

// The summary, one "name: value" line for each figure with a value.
std::string formatStats(const StreamStats& stats);

// The same figures as a CSV header line (names in snake_case) and one row.
std::string formatStatsCsv(const StreamStats& stats);

} // namespace delayline
