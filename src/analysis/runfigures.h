// The figures of a run, gathered from its trace line by line in one pass.
//
// Frames of one packet are consecutive lines with one sequence number and
// one receive time. A packet's delay is its receive time minus its slot's
// send time (slotSendTime), which depends on the frames per packet, n: given,
// or 2 when some two lines share a sequence number, else 1. It is settled
// when given or as soon as two lines share a number; until then every delay
// is kept as it would be for n = 1, split by the position of the packet's
// first frame in a two-frame slot (for n = 2 the delays of packets starting
// on a slot's second frame are 20 more), and the two halves fold into one
// when n is settled. A frame's transit, for the
// late-loss curve, is its receive time minus its own timestamp.
//
// Up to MAX_POINTS frames are kept one by one; beyond that they are gathered
// into at most MAX_COLUMNS columns of equal width in time (column k covers the
// timestamps k × width to (k + 1) × width), each with the tally of its frames'
// delays. Memory grows with the columns and the distinct values in them, and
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

// The frames with data whose timestamps fall in one column.
struct Column {
    uint64_t lost = 0;
    Tally delays[2]; // delays of the delivered frames: by secondInSlot for n = 1 while n is open, else all in [0]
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
    Tally packetDelays[2];    // delays of the received packets, kept as Column::delays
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

    // Ascending by time: each arrival overtakes the later ones, which leave.
    std::deque<InFlightArrival> inFlight;
};

// Adds the next line of the trace (in trace order).
void addTraceLine(RunFigures& figures, const TraceLine& line);

// Settles every tally once the last line is in; the functions below need it.
void finishRunFigures(RunFigures& figures);

// n: as given, else inferred from the lines read.
int framesPerPacketOf(const RunFigures& figures);

// How much more the delay of a packet starting on a slot's second frame is than its n = 1 delay.
int64_t secondInSlotShift(const RunFigures& figures);

// The delays of the received packets (n applied).
Tally packetDelayTally(const RunFigures& figures);

// The delays of a column's delivered frames (n applied).
Tally columnDelayTally(const RunFigures& figures, const Column& column);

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
