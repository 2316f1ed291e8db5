// The figures of a run, gathered from its trace line by line: transit per
// frame (receive time minus RTP timestamp), losses, frames received out of
// order and the distribution of transits. Up to MAX_POINTS frames are kept
// one by one; beyond that they are gathered into at most MAX_COLUMNS columns
// of equal width in time, so that memory grows with the columns and the
// distinct transit values, not with the frames.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/counts.h"
#include "sim/records.h"

namespace delayline {

constexpr size_t MAX_POINTS = 2000;
constexpr size_t MAX_COLUMNS = 1000;

// One frame with data: its timestamp (unwrapped) and transit, or lost.
struct FramePoint {
    int64_t ts = 0;
    int64_t transit = 0;
    bool lost = false;
};

// The frames with data whose timestamps fall in one column.
struct Column {
    uint64_t delivered = 0;
    uint64_t lost = 0;
    int64_t minTransit = 0;
    int64_t maxTransit = 0;
};

struct RunFigures {
    uint64_t frames = 0;     // with data
    uint64_t lost = 0;
    uint64_t outOfOrder = 0; // received after a frame with a later timestamp
    ValueCounts transits;    // of the delivered frames
    int64_t firstTs = 0, lastTs = 0;

    // Single frames while there are at most MAX_POINTS, then columns.
    std::vector<FramePoint> points;
    bool inColumns = false;
    int64_t columnWidth = 0;     // in time units; column k starts at firstTs + k * columnWidth
    std::vector<Column> columns;

    // Receive times (unwrapped) of delivered frames that a later frame may
    // still overtake, with how many frames arrived at each.
    ValueCounts inFlight;
};

// Adds the next line of the trace (in trace order).
void addTraceLine(RunFigures& figures, const TraceLine& line);

// The share of the frames with data that would be missing at playout delay
// `delay`: lost, or arriving with a transit above it.
double missingShare(const RunFigures& figures, int64_t delay);

// The smallest playout delay at which the missing share is at most `share`;
// false when no delay reaches it (the losses alone are more).
bool playoutDelayFor(const RunFigures& figures, double share, int64_t& delay);

// Reads the trace at `path` into `figures`; on a fault prints one line naming
// the file and the line and returns false.
bool readRunFigures(const char* path, RunFigures& figures);

} // namespace delayline
