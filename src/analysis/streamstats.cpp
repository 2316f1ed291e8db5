#include "analysis/streamstats.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Time differences are taken modulo 2^32, as RTP arithmetic is.
int64_t timeDifference(uint32_t later, uint32_t earlier)
{
    return static_cast<int32_t>(later - earlier);
}

void addPacket(StreamStats& stats, uint32_t rcvTime, uint16_t rtpSeqNo, uint32_t rtpTs)
{
    int64_t extended;
    if (stats.packets == 0) {
        extended = rtpSeqNo;
        stats.lowest = stats.highest = extended;
    } else {
        int16_t step = static_cast<int16_t>(static_cast<uint16_t>(rtpSeqNo - static_cast<uint16_t>(stats.lastExtended)));
        extended = stats.lastExtended + step;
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
    if (stats.inPacket && rtpSeqNo == stats.packetSeqNo && rcvTime == stats.packetRcvTime)
        return;
    stats.inPacket = true;
    stats.packetSeqNo = rtpSeqNo;
    stats.packetRcvTime = rcvTime;
    addPacket(stats, rcvTime, rtpSeqNo, rtpTs);
}

std::string formatStats(const StreamStats& stats)
{
    std::string text = "records: " + std::to_string(stats.records) + "\npackets: " + std::to_string(stats.packets) + "\n";
    if (stats.packets == 0)
        return text;
    int64_t expected = stats.highest - stats.lowest + 1;
    char jitter[64];
    std::snprintf(jitter, sizeof jitter, "%.2f", stats.jitter);
    text += "sequence: " + std::to_string(stats.lowest) + ".." + std::to_string(stats.highest) + "\n";
    text += "expected: " + std::to_string(expected) + "\n";
    text += "lost: " + std::to_string(expected - static_cast<int64_t>(stats.packets)) + "\n";
    text += "out of order: " + std::to_string(stats.outOfOrder) + "\n";
    text += std::string("jitter: ") + jitter + "\n";
    text += "transit min: " + std::to_string(stats.transits.begin()->first) + "\n";
    text += "transit median: " + std::to_string(valueAtRank(stats.transits, nearestRank(50, stats.packets))) + "\n";
    text += "transit p95: " + std::to_string(valueAtRank(stats.transits, nearestRank(95, stats.packets))) + "\n";
    text += "transit max: " + std::to_string(stats.transits.rbegin()->first) + "\n";
    return text;
}
