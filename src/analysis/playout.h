// Playout strategies replayed on a run: how a receiver that plays every
// frame at its timestamp plus a playout delay would have fared.
//
// The frames are those of a trace (frames with data, in sending order). A
// talkspurt is a maximal run of consecutive frame ids; a missing id is 20 ms
// of silence. Each strategy gives every talkspurt one playout delay p,
// decided when the talkspurt's first frame arrives (frames taken in order of
// arrival: receive time, ties in sending order) from the frames arrived up
// to and including it. A talkspurt of which nothing arrives keeps the p
// before it (0 for the first); p falls by at most the silence before its
// talkspurt: p = max(pNew, pBefore - silence). A received frame whose
// transit exceeds its talkspurt's p is late.
//
// Memory: one entry per talkspurt and strategy, the last W transits of a
// window strategy, one counter per distinct transit, and the frames the
// arrival order holds back: those received no earlier than 20 ms before the
// timestamp of the last frame read (a later frame may still arrive before
// them), and the few that arrived before an earlier talkspurt's first frame.
#pragma once

#include <cstdint>
#include <queue>
#include <string>
#include <vector>

#include "base/counts.h"
#include "net/rtp.h"
#include "sim/records.h"

namespace delayline {

enum class StrategyKind { FixedDelay, FixedShare, Adaptive, Window, Anchored };

// A strategy as the command line names it: "fixed:D", "fixed:S%",
// "adaptive[:ALPHA,BETA]", "window[:W,Q]", "anchored:L".
struct Strategy {
    std::string given; // as the command line gave it
    StrategyKind kind = StrategyKind::FixedDelay;
    int64_t delay = 0;      // fixed:D, in ms
    double share = 0;       // fixed:S%, as S / 100
    double alpha = 0.998002; // adaptive
    double beta = 4;
    uint64_t window = 500;  // window: W frames
    double quantile = 0.95; // window: Q
    double latency = 0;     // anchored: L ms after the base transit
};

constexpr uint64_t MAX_WINDOW = 100000000;
constexpr int64_t MAX_FIXED_DELAY = 2147483647;
// The largest adaptive BETA: a variation is below 2^32 ms, so that every
// playout delay, and a sum of them over 2^32 frames, stays finite.
constexpr double MAX_BETA = 1e9;

// What one strategy gives on a run.
struct PlayoutRow {
    std::string strategy; // as given
    uint64_t frames = 0; // with data
    uint64_t lost = 0;
    uint64_t late = 0;
    double missingShare = 0; // (lost + late) / frames
    double meanDelay = 0;    // over the frames
    double p95Delay = 0;     // nearest rank over the frames
    uint64_t adjustments = 0; // talkspurts whose p differs from the one before
    bool unreachable = false; // fixed:S% below the share of lost frames
    double mouthToEar = 0;    // ms: mean delay, packetisation and the extra delay
    double burstRatio = 1;
    double rFactor = 0; // rounded to one decimal
    double mos = 0;     // rounded to two
};

// What the replay keeps of each frame with data, in sending order, to judge
// the frames of any playout delay once it is known.
struct FrameNote {
    int32_t transit = 0;   // receive time minus timestamp
    bool lost = false;
    bool secondInSlot = false; // the second frame of a slot with two frames per packet
};

// The base of an anchored strategy: the packet it plays from.
struct Anchor {
    double latency = 0;
    bool found = false;
    int64_t ts = 0;   // the base packet's timestamp, unwrapped
    int64_t time = 0; // its receive time, unwrapped
};

struct Talkspurt {
    uint64_t frames = 0;
    int64_t silence = 0;  // before it, in ms
    bool received = false; // one of its frames is received
    bool decided = false;  // its first frame has arrived
};

// A received frame on its way into the arrival order.
struct Arrival {
    int64_t time = 0;   // receive time, unwrapped
    uint64_t order = 0; // in sending order
    int64_t transit = 0;
    size_t talkspurt = 0;
    bool operator>(const Arrival& other) const
    {
        return time != other.time ? time > other.time : order > other.order;
    }
};

// An adaptive or window strategy while it replays.
struct StrategyState {
    Strategy strategy;
    double d = 0, v = 0;         // adaptive: the estimates
    bool started = false;
    std::vector<int64_t> recent; // window: the last W transits, a ring
    size_t next = 0;
    ValueCounts recentCounts;
    // Per talkspurt: the decision until the talkspurts before it are final,
    // then the final delay, its fall limited.
    std::vector<double> delays;
    uint64_t late = 0;
};

struct PlayoutReplay {
    std::vector<Strategy> strategies;
    std::vector<StrategyState> states; // the adaptive and window ones
    std::vector<Talkspurt> talkspurts;
    ValueCounts transits; // of the received frames
    uint64_t frames = 0, lost = 0;
    uint32_t lastFrameId = 0;
    int64_t lastTs = 0;
    std::priority_queue<Arrival, std::vector<Arrival>, std::greater<Arrival>> inFlight;
    std::vector<Arrival> held; // arrived, their talkspurt's p not yet final
    size_t finalCount = 0;     // talkspurts whose p is final
    bool haveReleased = false;
    int64_t lastReleased = 0;
    bool ended = false;
    std::vector<FrameNote> notes;
    std::vector<Anchor> anchors; // one per anchored strategy, in order
    int framesPerPacket = 0;     // stated (1 or 2), or 0 to infer it from the trace
    PacketGrouping grouping;
};

void startReplay(PlayoutReplay& replay, const std::vector<Strategy>& strategies);

// Adds the next line of the trace, line `lineNumber` of `path`. When it
// arrives before a frame already taken in order of arrival, prints
// "PATH: line N: frame X arrives more than 20 ms before the timestamp of a
// frame sent before it" and returns false.
[[nodiscard]] bool addReplayLine(PlayoutReplay& replay, const TraceLine& line, const char* path, uint64_t lineNumber);

// Takes the frames still in flight and gives a row per strategy, in order.
std::vector<PlayoutRow> finishReplay(PlayoutReplay& replay);

// Reads the trace at `path` into `replay`; on a fault prints one line naming
// the file and the line and returns false.
[[nodiscard]] bool replayTrace(const char* path, PlayoutReplay& replay);

// The fixed playout delay D that misses at most `share` of the frames: the
// smallest transit that does, else the largest transit (0 without any).
int64_t fixedDelayFor(const ValueCounts& transits, uint64_t frames, uint64_t lost, double share);

// The missing share of a fixed delay, from one transit on: at every distinct
// transit D, the share of frames lost or with a transit above D.
struct CurveStep {
    int64_t delay = 0;
    double share = 0;
};
std::vector<CurveStep> fixedDelayCurve(const ValueCounts& transits, uint64_t frames, uint64_t lost);

// How the rows are rated: the rule for late packets and the call's figures.
struct CallSettings {
    bool wholePackets = false; // a late packet loses all its frames
    double extraDelay = 0;     // ms, for coding and devices
    double ie = 0;
    double bpl = 4.3;
    bool wideband = false;
};

// Records a line of the trace for the judging at the end (called as it is read).
void noteLine(PlayoutReplay& replay, const TraceLine& line, int64_t ts);
// Moves the anchors on a frame taken in order of arrival.
void anchorArrival(PlayoutReplay& replay, int64_t time, int64_t ts);
// The frames per packet: stated, else 2 when some packet held two frames.
int framesPerPacketOf(const PlayoutReplay& replay);
// The playout delay of a fixed:D, fixed:S% or anchored:L strategy.
double constantDelay(const PlayoutReplay& replay, const Strategy& strategy);
// Judges every row again by `settings` (whole packets when asked) and adds
// the burst ratio, the mouth-to-ear delay, R and MOS.
void rateRows(const PlayoutReplay& replay, std::vector<PlayoutRow>& rows, const CallSettings& settings);

// The rows as an aligned table, and as CSV with a header line.
std::string formatPlayoutTable(const std::vector<PlayoutRow>& rows);
std::string formatPlayoutCsv(const std::vector<PlayoutRow>& rows);

} // namespace delayline
