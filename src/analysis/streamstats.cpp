#include "analysis/streamstats.h"

#include "net/rtptime.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace delayline {

namespace {

void addPacket(StreamStats& stats, uint32_t rcvTime, uint16_t rtpSeqNo, uint32_t rtpTs)
{
    int64_t extended;
    if (stats.packets == 0) {
        extended = rtpSeqNo;
        stats.lowest = stats.highest = extended;
    } else {
        extended = unwrap16(stats.lastExtended, rtpSeqNo);
        if (extended < stats.highest)
            ++stats.outOfOrder;
        if (extended < stats.lowest)
            stats.lowest = extended;
        if (extended > stats.highest)
            stats.highest = extended;
        int64_t d = timeDifference(rcvTime, stats.lastRcvTime) - timeDifference(rtpTs, stats.lastTs);
        stats.jitter += (static_cast<double>(std::llabs(d)) - stats.jitter) / 16.0;
    }
    stats.lastExtended = extended;
    stats.lastRcvTime = rcvTime;
    stats.lastTs = rtpTs;
    stats.transits[timeDifference(rcvTime, rtpTs)] += 1;
    ++stats.packets;
}

} // namespace

void addRecord(StreamStats& stats, uint32_t rcvTime, uint16_t rtpSeqNo, uint32_t rtpTs)
{
    ++stats.records;
    if (beginsPacket(stats.grouping, rcvTime, rtpSeqNo))
        addPacket(stats, rcvTime, rtpSeqNo, rtpTs);
}

std::vector<StatsFigure> statsFigures(const StreamStats& stats)
{
    std::vector<StatsFigure> figures{{"records", std::to_string(stats.records)},
                                     {"packets", std::to_string(stats.packets)}};
    const char* rest[] = {"sequence", "expected", "lost", "out of order", "jitter",
                          "transit min", "transit median", "transit p95", "transit max"};
    if (stats.packets == 0) {
        for (const char* name : rest)
            figures.push_back({name, ""});
        return figures;
    }
    int64_t expected = stats.highest - stats.lowest + 1;
    char jitter[64];
    std::snprintf(jitter, sizeof jitter, "%.2f", stats.jitter);
    const std::string values[] = {
        std::to_string(stats.lowest) + ".." + std::to_string(stats.highest),
        std::to_string(expected),
        std::to_string(expected - static_cast<int64_t>(stats.packets)),
        std::to_string(stats.outOfOrder),
        jitter,
        std::to_string(stats.transits.begin()->first),
        std::to_string(valueAtRank(stats.transits, nearestRank(50, stats.packets))),
        std::to_string(valueAtRank(stats.transits, nearestRank(95, stats.packets))),
        std::to_string(stats.transits.rbegin()->first),
    };
    for (size_t k = 0; k < std::size(rest); ++k)
        figures.push_back({rest[k], values[k]});
    return figures;
}

std::string formatStats(const StreamStats& stats)
{
    std::string text;
    for (const StatsFigure& figure : statsFigures(stats))
        if (!figure.value.empty())
            text += figure.name + ": " + figure.value + "\n";
    return text;
}

std::string formatStatsCsv(const StreamStats& stats)
{
    std::string header, row;
    const char* separator = "";
    for (const StatsFigure& figure : statsFigures(stats)) {
        std::string name = figure.name;
        for (char& c : name)
            c = c == ' ' ? '_' : c;
        header += separator + name;
        row += separator + figure.value;
        separator = ",";
    }
    return header + "\n" + row + "\n";
}

} // namespace delayline
