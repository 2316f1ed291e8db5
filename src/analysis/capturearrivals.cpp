// The first arrival of each sequence number of a part of a stream.
#include <algorithm>

#include "analysis/capturestages.h"
#include "net/rtptime.h"

namespace delayline {

// Gives each number from minSeq to maxSeq one entry, at index number minus minSeq, filled by the
// first packet in capture order that carries it.
bool firstArrivals(const StreamPart& part, CaptureProfile& result, CaptureList<FirstArrival>& arrivals, std::string& fault)
{
    int64_t span = part.maxSeq - part.minSeq + 1;
    // Checked before the list is sized, since the span sets its length: 100 packets may cover at
    // most 400 numbers plus MAX_SPAN_SLACK.
    if (span > 4 * static_cast<int64_t>(part.packets.size()) + MAX_SPAN_SLACK) {
        fault = "the sequence numbers of the stream jump too far to be one stream";
        return false;
    }
    reserveCaptureList(arrivals, static_cast<size_t>(span));
    arrivals.assign(static_cast<size_t>(span), FirstArrival{});
    int64_t latest = part.packets.front().seq;
    int64_t seq = part.packets.front().seq, ts = part.packets.front().ts;
    for (const CapturedRtp& p : part.packets) {
        // Unwraps from the part's first packet as largestPart does, duplicates included, so the
        // index stays within the span.
        seq = unwrap16(seq, p.seq);
        ts = unwrap32(ts, p.ts);
        FirstArrival& a = arrivals[static_cast<size_t>(seq - part.minSeq)];
        if (a.timeNs != NOT_RECEIVED) {
            ++result.duplicates;
            continue;
        }
        a = FirstArrival{p.timeNs, ts};
        ++result.packets;
        if (seq < latest)
            ++result.reordered;
        latest = std::max(latest, seq);
    }
    return true;
}

} // namespace delayline
