// The figures of a run, gathered from its trace line by line in one pass.
//
// Frames of one packet are consecutive lines with one sequence number and
// one receive time. A packet's delay is its receive time minus its slot's
// send time (slotSendTime), which depends on the frames per packet, n: given,
// or 2 when some two lines share a sequence number, else 1. It is settled
// when given or as soon as two lines share a number; until then every delay
// is kept as it would be for n = 1, split by the position of the packet's
// first frame in a two-frame slot (for n = 2 the delays of packets starting
// on a slot's second frame are 20 more): a delay d is tallied as the key
// 2d + 1 for a packet starting on a slot's second frame, else 2d, and once
// n is settled the keys become 2 × the delay with n applied. A frame's
// transit, for the
// late-loss curve, is its receive time minus its own timestamp.
//
// Up to MAX_POINTS frames are kept one by one; beyond that they are gathered
// into at most MAX_COLUMNS columns of equal width in time (column k covers the
// timestamps k × width to (k + 1) × width), each with the tally of its frames'
// delays, reduced to its figures once the last line is in. Memory grows with the columns and the distinct values in them, and
// for the out-of-order count with the distinct receive times of the packets
// in flight (sent and not yet overtaken or arrived): at most the packets sent
// during the largest delay.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "analysis/tally.h"
#include "sim/records.h"

namespace delayline {

constexpr size_t MAX_POINTS = 2000;
constexpr size_t MAX_COLUMNS = 1000;

// One frame with data: its timestamp (unwrapped), its packet's delay for
// n = 1, whether that packet starts on a slot's second frame, or lost.
struct FramePoint {
    int64_t ts = 0;
    int64_t delay = 0;
    bool secondInSlot = false;
    bool lost = false;
};

// The figures of a set of delays by nearest rank (all 0 when there are none).
struct DelayFigures {
    uint64_t count = 0;
    int64_t min = 0, p5 = 0, median = 0, p95 = 0, max = 0;
};

// The frames with data whose timestamps fall in one column.
struct Column {
    uint64_t lost = 0;
    Tally delays;         // keys of the delivered frames' delays, until the last line is in
    DelayFigures figures; // of the delivered frames' delays (n applied), from then on
};

// A receive time (unwrapped) that a later packet may still overtake, and how
// many packets arrived then.
struct InFlightArrival {
    int64_t time = 0;
    uint64_t packets = 0;
};

struct RunFigures {
    int framesPerPacket = 0; // 1 or 2 when given; 0 to infer
    bool sharedSeqNo = false; // some two lines share a sequence number
    int knownFramesPerPacket = 0; // n once given or settled, else 0

    uint64_t frames = 0;      // with data
    uint64_t lostFrames = 0;
    uint64_t packets = 0;     // sent with data
    uint64_t lostPackets = 0;
    uint64_t outOfOrder = 0;  // packets received after a later-numbered one
    Tally transits;           // of the delivered frames, for the late-loss curve
    Tally packetDelays;       // keys of the received packets' delays, as Column::delays
    DelayFigures packetFigures; // of the received packets' delays, once the last line is in
    int64_t minTs = 0, maxTs = 0;

    // The previous line and the packet it belongs to.
    int64_t lastTs = 0;
    uint16_t packetSeqNo = 0;
    int64_t packetRcvTime = 0;
    int64_t packetDelay = 0;
    bool packetSecondInSlot = false;

    // Single frames while there are at most MAX_POINTS, then columns.
    std::vector<FramePoint> points;
    bool inColumns = false;
    int64_t columnWidth = 0;  // in time units
    int64_t firstColumn = 0;  // the index of columns[0]
    std::vector<Column> columns;
    int64_t openColumn = 0;   // the index of the column that took the last line

    // Ascending by time: each arrival overtakes the later ones, which leave.
    std::deque<InFlightArrival> inFlight;
};

// Adds the next line of the trace (in trace order).
void addTraceLine(RunFigures& figures, const TraceLine& line);

// Settles the transits and reduces the delays to their figures once the last
// line is in; the functions below need it.
void finishRunFigures(RunFigures& figures);

// n: as given, else inferred from the lines read.
int framesPerPacketOf(const RunFigures& figures);

// How much more the delay of a packet starting on a slot's second frame is than its n = 1 delay.
int64_t secondInSlotShift(const RunFigures& figures);

// A point's delay with n applied.
int64_t pointDelay(const RunFigures& figures, const FramePoint& point);

// The share of the frames with data that would be missing at playout delay
// `delay`: lost, or arriving with a transit above it.
double missingShare(const RunFigures& figures, int64_t delay);

// The smallest playout delay at which the missing share is at most `share`;
// false when no delay reaches it (the losses alone are more).
bool playoutDelayFor(const RunFigures& figures, double share, int64_t& delay);

// Reads the trace at `path` into `figures` and settles its tallies; on a
// fault prints one line naming the file and the line and returns false.
bool readRunFigures(const char* path, RunFigures& figures);

} // namespace delayline
