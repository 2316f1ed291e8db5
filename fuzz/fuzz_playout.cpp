// The playout replay on arbitrary traces: every 4 bytes are one line (a step
// of the frame id, a step of the timestamp, the transit or a loss), replayed
// with one strategy of each kind. The replay either refuses a frame that
// arrives before one already taken or gives rows that add up: the frames and
// losses the lines hold, late frames among the received ones, a fixed
// delay's late frames those above it, every talkspurt settled.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/playout.h"
#include "app/playoutoptions.h"

using namespace delayline;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<Strategy> strategies;
    for (const char* spec : {"fixed:40", "fixed:5%", "adaptive:0.5,2", "window:3,0.5", "window:1,1"}) {
        strategies.emplace_back();
        if (!parseStrategy("fuzz", spec, strategies.back()))
            std::abort();
    }
    PlayoutReplay replay;
    startReplay(replay, strategies);
    std::vector<TraceLine> lines;
    uint32_t id = 0, ts = 0;
    for (size_t k = 0; k + 4 <= size && k < 4 * 4096; k += 4) {
        id += lines.empty() ? data[k] % 4 : 1 + data[k] % 4;
        ts += static_cast<uint32_t>(static_cast<int8_t>(data[k + 1])) * 20;
        int16_t transit = static_cast<int16_t>(data[k + 2] | data[k + 3] << 8);
        int64_t rcv = transit == INT16_MIN ? -1 : static_cast<int64_t>(static_cast<uint32_t>(ts + transit));
        lines.push_back({id, static_cast<uint16_t>(k / 4), ts, rcv, 1});
    }
    uint64_t lost = 0;
    for (const TraceLine& line : lines) {
        if (!addReplayLine(replay, line, "fuzz", line.rtpSeqNo + 2u))
            return 0;
        lost += line.rcvTime < 0;
    }
    std::vector<PlayoutRow> rows = finishReplay(replay);
    if (rows.size() != strategies.size() || replay.finalCount != replay.talkspurts.size() || !replay.held.empty() ||
        !replay.inFlight.empty())
        std::abort();
    uint64_t above40 = 0;
    for (const auto& [transit, count] : replay.transits)
        above40 += transit > 40 ? count : 0;
    for (const PlayoutRow& row : rows)
        if (row.frames != lines.size() || row.lost != lost || row.late > row.frames - row.lost ||
            row.missingShare < 0 || row.missingShare > 1)
            std::abort();
    if (rows[0].late != above40)
        std::abort();
    return 0;
}
