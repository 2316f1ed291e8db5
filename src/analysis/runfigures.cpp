#include "analysis/runfigures.h"

#include <algorithm>

#include "net/rtptime.h"
#include "formats/trace.h"

namespace delayline {

namespace {

int64_t floorDiv(int64_t a, int64_t b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Columns twice as wide: each pair on the doubled grid merged into one.
void widenColumns(RunFigures& figures)
{
    int64_t first = floorDiv(figures.firstColumn, 2);
    int64_t last = floorDiv(figures.firstColumn + static_cast<int64_t>(figures.columns.size()) - 1, 2);
    std::vector<Column> merged(static_cast<size_t>(last - first + 1));
    for (size_t j = 0; j < figures.columns.size(); ++j) {
        Column& c = figures.columns[j];
        Column& m = merged[static_cast<size_t>(floorDiv(figures.firstColumn + static_cast<int64_t>(j), 2) - first)];
        m.lost += c.lost;
        settle(c.delays);
        mergeTally(m.delays, c.delays);
        c = Column{}; // freed as it goes, not all at the end
    }
    figures.columns = std::move(merged);
    figures.firstColumn = first;
    figures.openColumn = floorDiv(figures.openColumn, 2);
    figures.columnWidth *= 2;
}

// The column holding timestamp `ts`, added (to either side) when new.
Column& columnAt(RunFigures& figures, int64_t ts)
{
    for (;;) {
        int64_t k = floorDiv(ts, figures.columnWidth);
        if (figures.columns.empty()) {
            figures.firstColumn = k;
            figures.columns.resize(1);
        }
        int64_t first = figures.firstColumn;
        int64_t end = first + static_cast<int64_t>(figures.columns.size());
        if (std::max(end, k + 1) - std::min(first, k) > static_cast<int64_t>(MAX_COLUMNS)) {
            widenColumns(figures);
            continue;
        }
        if (k < first) {
            figures.columns.insert(figures.columns.begin(), static_cast<size_t>(first - k), Column{});
            figures.firstColumn = k;
        } else if (k >= end) {
            figures.columns.resize(static_cast<size_t>(k - first + 1));
        }
        // A column left behind takes no more lines as a rule: its last values fold in now.
        if (k != figures.openColumn && figures.openColumn >= figures.firstColumn &&
            figures.openColumn < figures.firstColumn + static_cast<int64_t>(figures.columns.size()))
            settle(figures.columns[static_cast<size_t>(figures.openColumn - figures.firstColumn)].delays);
        figures.openColumn = k;
        return figures.columns[static_cast<size_t>(k - figures.firstColumn)];
    }
}

// Adds a delay by its key: 2d + secondInSlot for the n = 1 delay d while n is open, else 2 × (d with n applied).
void addDelay(const RunFigures& figures, Tally& tally, int64_t delay, bool secondInSlot)
{
    if (figures.knownFramesPerPacket == 0)
        addValue(tally, 2 * delay + secondInSlot);
    else
        addValue(tally, 2 * (delay + (secondInSlot ? secondInSlotShift(figures) : 0)));
}

// The key of a delay kept while n was open, for two frames per packet.
int64_t keyForTwoPerPacket(int64_t key)
{
    return 2 * ((key >> 1) + ((key & 1) != 0 ? FRAME_DURATION : 0));
}

DelayFigures delayFiguresOf(const Tally& keys)
{
    DelayFigures f;
    f.count = keys.total;
    if (f.count == 0)
        return f;
    // Keys 2d and 2d + 1 both stand for d once n is known to be 1.
    f.min = tallyMin(keys) >> 1;
    f.p5 = tallyPercentile(keys, 5) >> 1;
    f.median = tallyPercentile(keys, 50) >> 1;
    f.p95 = tallyPercentile(keys, 95) >> 1;
    f.max = tallyMax(keys) >> 1;
    return f;
}

void addToColumn(RunFigures& figures, const FramePoint& point)
{
    Column& c = columnAt(figures, point.ts);
    if (point.lost)
        ++c.lost;
    else
        addDelay(figures, c.delays, point.delay, point.secondInSlot);
}

// n is known from here on: the delays kept for n = 1 by secondInSlot fold into one tally each.
void settleFramesPerPacket(RunFigures& figures, int framesPerPacket)
{
    figures.knownFramesPerPacket = framesPerPacket;
    auto fold = [](Tally& keys) {
        settle(keys);
        remapTally(keys, keyForTwoPerPacket);
    };
    fold(figures.packetDelays);
    for (Column& c : figures.columns)
        fold(c.delays);
}

void switchToColumns(RunFigures& figures)
{
    figures.inColumns = true;
    figures.columnWidth = FRAME_DURATION;
    while (floorDiv(figures.maxTs, figures.columnWidth) - floorDiv(figures.minTs, figures.columnWidth) >=
           static_cast<int64_t>(MAX_COLUMNS))
        figures.columnWidth *= 2;
    for (const FramePoint& point : figures.points)
        addToColumn(figures, point);
    figures.points.clear();
    figures.points.shrink_to_fit();
}

// Counts the packets in flight that one arriving at `arrival` overtakes, once each.
void noteArrival(RunFigures& figures, int64_t ts, int64_t arrival)
{
    // This packet's slot was sent at ts - 20 or later, and so was every later
    // one; none arrives before it was sent, so a packet in flight that
    // arrived by then can no longer be overtaken.
    std::deque<InFlightArrival>& inFlight = figures.inFlight;
    int64_t earliest = ts - static_cast<int64_t>(FRAME_DURATION);
    while (!inFlight.empty() && inFlight.front().time <= earliest)
        inFlight.pop_front();
    while (!inFlight.empty() && inFlight.back().time > arrival) {
        figures.outOfOrder += inFlight.back().packets;
        inFlight.pop_back();
    }
    if (!inFlight.empty() && inFlight.back().time == arrival)
        ++inFlight.back().packets;
    else
        inFlight.push_back(InFlightArrival{arrival, 1});
}

} // namespace

void addTraceLine(RunFigures& figures, const TraceLine& line)
{
    bool first = figures.frames == 0;
    int64_t ts = first ? line.rtpTs : unwrap32(figures.lastTs, line.rtpTs);
    bool samePacket = !first && line.rtpSeqNo == figures.packetSeqNo && line.rcvTime == figures.packetRcvTime;
    if (first && figures.framesPerPacket != 0)
        figures.knownFramesPerPacket = figures.framesPerPacket;
    if (figures.knownFramesPerPacket == 0 && samePacket)
        settleFramesPerPacket(figures, 2);
    figures.minTs = first ? ts : std::min(figures.minTs, ts);
    figures.maxTs = first ? ts : std::max(figures.maxTs, ts);
    figures.lastTs = ts;
    ++figures.frames;
    bool lost = line.rcvTime < 0;
    uint32_t rcvTime = static_cast<uint32_t>(line.rcvTime);
    if (samePacket) {
        figures.sharedSeqNo = true;
    } else {
        ++figures.packets;
        figures.packetSeqNo = line.rtpSeqNo;
        figures.packetRcvTime = line.rcvTime;
        figures.packetSecondInSlot = slotSendTime(ts, 2) != ts;
        figures.packetDelay = lost ? 0 : timeDifference(rcvTime, line.rtpTs);
        if (lost) {
            ++figures.lostPackets;
        } else {
            addDelay(figures, figures.packetDelays, figures.packetDelay, figures.packetSecondInSlot);
            noteArrival(figures, ts, ts + figures.packetDelay);
        }
    }
    if (lost)
        ++figures.lostFrames;
    else
        addValue(figures.transits, timeDifference(rcvTime, line.rtpTs));

    FramePoint point{ts, figures.packetDelay, figures.packetSecondInSlot, lost};
    if (figures.inColumns) {
        addToColumn(figures, point);
        return;
    }
    figures.points.push_back(point);
    if (figures.points.size() > MAX_POINTS)
        switchToColumns(figures);
}

void finishRunFigures(RunFigures& figures)
{
    settle(figures.transits);
    settle(figures.packetDelays);
    figures.packetFigures = delayFiguresOf(figures.packetDelays);
    figures.packetDelays = Tally{};
    for (Column& c : figures.columns) {
        settle(c.delays);
        c.figures = delayFiguresOf(c.delays);
        c.delays = Tally{};
    }
    figures.inFlight.clear();
    figures.inFlight.shrink_to_fit();
}

int framesPerPacketOf(const RunFigures& figures)
{
    if (figures.knownFramesPerPacket != 0)
        return figures.knownFramesPerPacket;
    return figures.sharedSeqNo ? 2 : 1;
}

int64_t secondInSlotShift(const RunFigures& figures)
{
    return framesPerPacketOf(figures) == 2 ? FRAME_DURATION : 0;
}

int64_t pointDelay(const RunFigures& figures, const FramePoint& point)
{
    return point.delay + (point.secondInSlot ? secondInSlotShift(figures) : 0);
}

double missingShare(const RunFigures& figures, int64_t delay)
{
    if (figures.frames == 0)
        return 0.0;
    uint64_t late = 0;
    for (TallyCursor c{&figures.transits}; nextValue(c);)
        if (c.value > delay)
            late += c.count;
    return static_cast<double>(figures.lostFrames + late) / static_cast<double>(figures.frames);
}

bool playoutDelayFor(const RunFigures& figures, double share, int64_t& delay)
{
    // The missing share only falls at a transit value: at the first one from
    // which no more than `share` of the frames are lost or later.
    uint64_t late = figures.frames - figures.lostFrames;
    for (TallyCursor c{&figures.transits}; nextValue(c);) {
        late -= c.count;
        if (static_cast<double>(figures.lostFrames + late) <= share * static_cast<double>(figures.frames)) {
            delay = c.value;
            return true;
        }
    }
    return false;
}

bool readRunFigures(const char* path, RunFigures& figures)
{
    TraceReader reader;
    if (!openTraceReader(path, reader))
        return false;
    TraceLine line;
    TraceStatus status;
    while ((status = readTraceLine(reader, line)) == TraceStatus::Line)
        addTraceLine(figures, line);
    if (status == TraceStatus::Fault)
        return false;
    finishRunFigures(figures);
    return true;
}

} // namespace delayline
