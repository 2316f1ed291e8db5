#include "analysis/runfigures.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "net/rtptime.h"
#include "formats/trace.h"

namespace delayline {

namespace {

void addToColumn(RunFigures& figures, const FramePoint& point)
{
    size_t k = static_cast<size_t>((point.ts - figures.firstTs) / figures.columnWidth);
    // Twice as wide columns, two merged into one, until the frame fits.
    while (k >= MAX_COLUMNS) {
        std::vector<Column> merged((figures.columns.size() + 1) / 2);
        for (size_t j = 0; j < figures.columns.size(); ++j) {
            const Column& c = figures.columns[j];
            Column& m = merged[j / 2];
            if (c.delivered > 0) {
                m.minTransit = m.delivered > 0 ? std::min(m.minTransit, c.minTransit) : c.minTransit;
                m.maxTransit = m.delivered > 0 ? std::max(m.maxTransit, c.maxTransit) : c.maxTransit;
            }
            m.delivered += c.delivered;
            m.lost += c.lost;
        }
        figures.columns = std::move(merged);
        figures.columnWidth *= 2;
        k /= 2;
    }
    if (k >= figures.columns.size())
        figures.columns.resize(k + 1);
    Column& c = figures.columns[k];
    if (point.lost) {
        ++c.lost;
        return;
    }
    c.minTransit = c.delivered > 0 ? std::min(c.minTransit, point.transit) : point.transit;
    c.maxTransit = c.delivered > 0 ? std::max(c.maxTransit, point.transit) : point.transit;
    ++c.delivered;
}

void switchToColumns(RunFigures& figures)
{
    figures.inColumns = true;
    figures.columnWidth = FRAME_DURATION;
    while ((figures.lastTs - figures.firstTs) / figures.columnWidth >= static_cast<int64_t>(MAX_COLUMNS))
        figures.columnWidth *= 2;
    for (const FramePoint& point : figures.points)
        addToColumn(figures, point);
    figures.points.clear();
    figures.points.shrink_to_fit();
}

// Counts the frames in flight that `rcvTime` overtakes, once each.
void noteArrival(RunFigures& figures, int64_t ts, int64_t rcvTime)
{
    // No later frame is sent before ts - FRAME_DURATION (a slot's second frame
    // has the timestamp of its first plus one frame), so none can arrive before
    // then: frames in flight that arrived by then can no longer be overtaken.
    ValueCounts& inFlight = figures.inFlight;
    inFlight.erase(inFlight.begin(), inFlight.upper_bound(ts - static_cast<int64_t>(FRAME_DURATION)));
    for (auto it = inFlight.upper_bound(rcvTime); it != inFlight.end(); it = inFlight.erase(it))
        figures.outOfOrder += it->second;
    inFlight[rcvTime] += 1;
}

} // namespace

void addTraceLine(RunFigures& figures, const TraceLine& line)
{
    int64_t ts = figures.frames == 0
                     ? line.rtpTs
                     : unwrap32(figures.lastTs, line.rtpTs);
    if (figures.frames == 0)
        figures.firstTs = ts;
    figures.lastTs = std::max(figures.lastTs, ts);
    ++figures.frames;

    FramePoint point{ts, 0, line.rcvTime < 0};
    if (point.lost) {
        ++figures.lost;
    } else {
        point.transit = timeDifference(static_cast<uint32_t>(line.rcvTime), line.rtpTs);
        figures.transits[point.transit] += 1;
        noteArrival(figures, ts, ts + point.transit);
    }
    if (figures.inColumns) {
        addToColumn(figures, point);
        return;
    }
    figures.points.push_back(point);
    if (figures.points.size() > MAX_POINTS)
        switchToColumns(figures);
}

double missingShare(const RunFigures& figures, int64_t delay)
{
    if (figures.frames == 0)
        return 0.0;
    uint64_t late = 0;
    for (auto it = figures.transits.upper_bound(delay); it != figures.transits.end(); ++it)
        late += it->second;
    return static_cast<double>(figures.lost + late) / static_cast<double>(figures.frames);
}

bool playoutDelayFor(const RunFigures& figures, double share, int64_t& delay)
{
    // The missing share only falls at a transit value: at the first one from
    // which no more than `share` of the frames are lost or later.
    uint64_t late = figures.frames - figures.lost;
    for (const auto& [transit, count] : figures.transits) {
        late -= count;
        if (static_cast<double>(figures.lost + late) <= share * static_cast<double>(figures.frames)) {
            delay = transit;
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
    return status != TraceStatus::Fault;
}

} // namespace delayline
