// A stream split where it restarted: a sequence number jump that its
// timestamps disagree with.
#include <algorithm>

#include "analysis/capturestages.h"
#include "net/rtptime.h"

namespace delayline {

namespace {

// A restart where a sequence number jump disagrees with its timestamps by
// more than this many packets: the numbers ran ahead of the time, or did not
// move on while the time did (they jumped back) ...
constexpr int64_t RESTART_PACKETS = 500;
// ... or where the timestamps run ahead of numbers that moved on by more than
// this many packet intervals (a minute of 20 ms packets): longer than any pause.
constexpr int64_t MAX_SILENT_SLOTS = 3000;

// Whether a step of `numbers` sequence numbers over `intervals` packet
// intervals of timestamps restarts the stream.
bool restartsAt(int64_t numbers, int64_t intervals)
{
    const int64_t ahead = intervals - numbers; // the timestamps' lead over the numbers, in packets
    return ahead < -RESTART_PACKETS || ahead > MAX_SILENT_SLOTS || (ahead > RESTART_PACKETS && numbers <= 0);
}

} // namespace

StreamPart largestPart(std::span<const CapturedRtp> stream, int64_t interval, uint64_t& restarts)
{
    StreamPart best, current;
    size_t begin = 0;
    auto close = [&](size_t end) {
        if (end - begin > best.packets.size()) {
            best = current;
            best.packets = stream.subspan(begin, end - begin);
        }
    };
    int64_t seq = 0, ts = 0;
    for (size_t k = 0; k < stream.size(); ++k) {
        const CapturedRtp& p = stream[k];
        int64_t nextSeq = unwrap16(seq, p.seq), nextTs = unwrap32(ts, p.ts);
        bool starts = k == 0;
        if (!starts && interval > 0) {
            // One interval on is one packet on, without a division.
            int64_t intervals = nextTs - ts == interval ? 1 : roundedQuotient(nextTs - ts, interval);
            if (restartsAt(nextSeq - seq, intervals)) {
                ++restarts;
                close(k);
                starts = true;
            }
        }
        if (starts) {
            begin = k;
            seq = p.seq;
            ts = p.ts;
            current = StreamPart{{}, seq, seq, ts, ts};
            continue;
        }
        seq = nextSeq;
        ts = nextTs;
        current.minSeq = std::min(current.minSeq, seq);
        current.maxSeq = std::max(current.maxSeq, seq);
        current.minTs = std::min(current.minTs, ts);
        current.maxTs = std::max(current.maxTs, ts);
    }
    close(stream.size());
    return best;
}

} // namespace delayline
