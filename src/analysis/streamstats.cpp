/*
 * Gathers loss, order, jitter and transit figures of an RTP stream in one pass and renders them as
 * text lines or CSV. addRecord counts each record, but only one that opens a packet goes on to
 * addPacket, which unwraps it against the packet before and times it for one and for two frames
 * per slot. Both formatters draw on statsFigures, which picks one of the two timings.
 */
#include "analysis/streamstats.h"

#include "net/rtptime.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace delayline {

namespace {

// Jitter moves a sixteenth of the way towards each new deviation: with receive times 25 apart and
// send times 20 apart, d is 5 and a jitter of 0 becomes 0.3125. The first packet has no
// predecessor, so it only leaves its times and its transit.
void addTiming(PacketTiming& timing, bool first, uint32_t rcvTime, int64_t sendTime)
{
    if (!first) {
        int64_t d = timeDifference(rcvTime, timing.lastRcvTime) - (sendTime - timing.lastSendTime);
        timing.jitter += (static_cast<double>(std::llabs(d)) - timing.jitter) / 16.0;
        timing.jitterSum += timing.jitter;
        timing.jitterMax = std::max(timing.jitterMax, timing.jitter);
    }
    timing.lastRcvTime = rcvTime;
    timing.lastSendTime = sendTime;
    // sendTime is unwrapped to 64 bits and is cut back to 32 to be compared with the 32-bit
    // receive time.
    timing.transits[timeDifference(rcvTime, static_cast<uint32_t>(sendTime))] += 1;
}

void addPacket(StreamStats& stats, uint32_t rcvTime, uint16_t rtpSeqNo, uint32_t rtpTs)
{
    const bool first = stats.packets == 0;
    int64_t extended = first ? rtpSeqNo : unwrap16(stats.lastExtended, rtpSeqNo);
    int64_t ts = first ? rtpTs : unwrap32(stats.lastTs, rtpTs);
    if (first) {
        stats.lowest = stats.highest = extended;
    } else {
        // Compared with the highest number, not the previous one: after 5, 8, 6, 7 both 6 and 7
        // count as out of order. A repeat of the highest does not.
        if (extended < stats.highest)
            ++stats.outOfOrder;
        stats.lowest = std::min(stats.lowest, extended);
        stats.highest = std::max(stats.highest, extended);
    }
    stats.lastExtended = extended;
    stats.lastTs = ts;
    for (int n = 1; n <= 2; ++n)
        addTiming(stats.timing[n - 1], first, rcvTime, slotSendTime(ts, n));
    ++stats.packets;
}

} // namespace

void addRecord(StreamStats& stats, uint32_t rcvTime, uint16_t rtpSeqNo, uint32_t rtpTs)
{
    ++stats.records;
    if (beginsPacket(stats.grouping, rcvTime, rtpSeqNo))
        addPacket(stats, rcvTime, rtpSeqNo, rtpTs);
}

namespace {

std::vector<StatsFigure> statsFigures(const StreamStats& stats)
{
    std::vector<StatsFigure> figures{{"records", std::to_string(stats.records)},
                                     {"packets", std::to_string(stats.packets)}};
    const char* rest[] = {"sequence", "expected", "lost", "out of order", "jitter", "jitter mean", "jitter max",
                          "transit min", "transit median", "transit p95", "transit max"};
    if (stats.packets == 0) {
        // Empty values keep every name in the list, so the CSV columns stay the same for a stream
        // without packets.
        for (const char* name : rest)
            figures.push_back({name, ""});
        return figures;
    }
    // Both ends count: 10..12 expects 3. A number that arrives again as a new packet raises
    // packets but not expected, so 10, 11, 11 gives a lost figure of -1, hence the signed
    // arithmetic.
    int64_t expected = stats.highest - stats.lowest + 1;
    const PacketTiming& timing = stats.timing[framesPerPacketOf(stats.grouping, stats.framesPerPacket) - 1];
    auto twoDecimals = [](double v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.2f", v);
        return std::string(text);
    };
    double runningValues = static_cast<double>(stats.packets - 1);
    // In the order of the names in `rest`, since the loop below pairs them by index.
    const std::string values[] = {
        std::to_string(stats.lowest) + ".." + std::to_string(stats.highest),
        std::to_string(expected),
        std::to_string(expected - static_cast<int64_t>(stats.packets)),
        std::to_string(stats.outOfOrder),
        twoDecimals(timing.jitter),
        twoDecimals(stats.packets > 1 ? timing.jitterSum / runningValues : 0.0),
        twoDecimals(timing.jitterMax),
        std::to_string(timing.transits.begin()->first),
        std::to_string(valueAtRank(timing.transits, nearestRank(50, stats.packets))),
        std::to_string(valueAtRank(timing.transits, nearestRank(95, stats.packets))),
        std::to_string(timing.transits.rbegin()->first),
    };
    for (size_t k = 0; k < std::size(rest); ++k)
        figures.push_back({rest[k], values[k]});
    return figures;
}

} // namespace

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
    // The jitter's mean and max came after the other columns: they stay at the end.
    std::vector<StatsFigure> figures = statsFigures(stats);
    std::stable_partition(figures.begin(), figures.end(), [](const StatsFigure& f) {
        return f.name != "jitter mean" && f.name != "jitter max";
    });
    for (const StatsFigure& figure : figures) {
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
