// The anchored strategy, the judging of frames or whole packets against the
// final playout delays, and each row's call quality by the E-model.
#include <algorithm>
#include <cmath>

#include "analysis/emodel.h"
#include "analysis/playout.h"
#include "net/rtptime.h"

namespace delayline {

namespace {

// What the frames in sending order give against the playout delays.
struct Judged {
    uint64_t late = 0;
    double burstRatio = 1;
};

// What a frame's packet adds to its transit: the frames of its slot sent before it.
int64_t slotShift(const FrameNote& note, int framesPerPacket)
{
    return framesPerPacket == 2 && note.secondInSlot ? FRAME_DURATION : 0;
}

// The two-state burst ratio of the missing and kept frames in sending order:
// 1 / (p + q) from the transitions between neighbours, at least 1.
double burstRatioOf(uint64_t kk, uint64_t km, uint64_t mk, uint64_t mm)
{
    if (km + mk + mm == 0 || kk + km == 0 || mk + mm == 0)
        return 1;
    double p = static_cast<double>(km) / static_cast<double>(kk + km);
    double q = static_cast<double>(mk) / static_cast<double>(mk + mm);
    return std::max(1.0, 1 / (p + q));
}

// `delayOf(k)` is talkspurt k's playout delay. A frame misses when lost, or
// when its transit (whole packets: its packet's, from the slot's send time)
// is above the delay.
template <typename DelayOf>
Judged judgeFrames(const PlayoutReplay& replay, DelayOf delayOf, bool wholePackets, int framesPerPacket)
{
    Judged judged;
    uint64_t kk = 0, km = 0, mk = 0, mm = 0;
    bool havePrevious = false, previousMissing = false;
    size_t f = 0;
    for (size_t k = 0; k < replay.talkspurts.size(); ++k) {
        double delay = delayOf(k);
        for (uint64_t j = 0; j < replay.talkspurts[k].frames; ++j) {
            const FrameNote& note = replay.notes[f++];
            int64_t shift = wholePackets ? slotShift(note, framesPerPacket) : 0;
            bool missing = note.lost || static_cast<double>(note.transit + shift) > delay;
            if (missing && !note.lost)
                ++judged.late;
            if (havePrevious)
                ++(previousMissing ? (missing ? mm : mk) : (missing ? km : kk));
            havePrevious = true;
            previousMissing = missing;
        }
    }
    judged.burstRatio = burstRatioOf(kk, km, mk, mm);
    return judged;
}

// Each received frame's packet transit: its receive time minus its slot's send time.
ValueCounts packetTransitsOf(const PlayoutReplay& replay, int framesPerPacket)
{
    ValueCounts transits;
    for (const FrameNote& note : replay.notes)
        if (!note.lost)
            transits[note.transit + slotShift(note, framesPerPacket)] += 1;
    return transits;
}

double rounded(double value, double scale)
{
    return std::round(value * scale) / scale;
}

} // namespace

void noteLine(PlayoutReplay& replay, const TraceLine& line, int64_t ts)
{
    FrameNote note;
    note.lost = line.rcvTime < 0;
    if (!note.lost)
        note.transit = static_cast<int32_t>(timeDifference(static_cast<uint32_t>(line.rcvTime), line.rtpTs));
    note.secondInSlot = slotSendTime(ts, 2) != ts;
    replay.notes.push_back(note);
    (void)beginsPacket(replay.grouping, static_cast<uint32_t>(line.rcvTime), line.rtpSeqNo);
}

void anchorArrival(PlayoutReplay& replay, int64_t time, int64_t ts)
{
    for (Anchor& anchor : replay.anchors) {
        // Until the base packet would play, a packet stamped before it takes its place.
        if (!anchor.found || (ts < anchor.ts && static_cast<double>(time) < static_cast<double>(anchor.time) + anchor.latency)) {
            anchor.found = true;
            anchor.ts = ts;
            anchor.time = time;
        }
    }
}

int framesPerPacketOf(const PlayoutReplay& replay)
{
    return framesPerPacketOf(replay.grouping, replay.framesPerPacket);
}

double constantDelay(const PlayoutReplay& replay, const Strategy& strategy)
{
    if (strategy.kind == StrategyKind::FixedDelay)
        return static_cast<double>(strategy.delay);
    if (strategy.kind == StrategyKind::FixedShare)
        return static_cast<double>(fixedDelayFor(replay.transits, replay.frames, replay.lost, strategy.share));
    size_t index = 0;
    for (const Strategy& s : replay.strategies) {
        if (&s == &strategy)
            break;
        index += s.kind == StrategyKind::Anchored;
    }
    const Anchor& anchor = replay.anchors[index];
    if (!anchor.found)
        return 0;
    int64_t base = anchor.time - slotSendTime(anchor.ts, framesPerPacketOf(replay));
    return static_cast<double>(base) + anchor.latency;
}

void rateRows(const PlayoutReplay& replay, std::vector<PlayoutRow>& rows, const CallSettings& settings)
{
    int n = framesPerPacketOf(replay);
    size_t state = 0;
    ValueCounts packetTransits;
    for (size_t i = 0; i < rows.size() && i < replay.strategies.size(); ++i) {
        const Strategy& s = replay.strategies[i];
        PlayoutRow& row = rows[i];
        Judged judged;
        if (s.kind == StrategyKind::Adaptive || s.kind == StrategyKind::Window) {
            const std::vector<double>& delays = replay.states[state++].delays;
            judged = judgeFrames(replay, [&delays](size_t k) { return delays[k]; }, settings.wholePackets, n);
        } else {
            double delay = constantDelay(replay, s);
            if (s.kind == StrategyKind::FixedShare && settings.wholePackets) {
                // The smallest delay missing at most S % when late packets are dropped whole.
                if (packetTransits.empty())
                    packetTransits = packetTransitsOf(replay, n);
                delay = static_cast<double>(fixedDelayFor(packetTransits, replay.frames, replay.lost, s.share));
                row.meanDelay = row.p95Delay = row.frames == 0 ? 0 : delay;
            }
            judged = judgeFrames(replay, [delay](size_t) { return delay; }, settings.wholePackets, n);
        }
        if (settings.wholePackets) {
            row.late = judged.late;
            if (row.frames > 0)
                row.missingShare = static_cast<double>(row.lost + row.late) / static_cast<double>(row.frames);
        }
        row.unreachable = s.kind == StrategyKind::FixedShare &&
                          static_cast<double>(row.lost) > s.share * static_cast<double>(row.frames);
        row.burstRatio = judged.burstRatio;
        row.mouthToEar = row.meanDelay + static_cast<double>(FRAME_DURATION) * n + settings.extraDelay;
        CallFigures call{row.mouthToEar, 100 * row.missingShare, row.burstRatio, settings.ie, settings.bpl};
        double r = settings.wideband ? widebandRFactor(call) : rFactor(call);
        row.rFactor = rounded(r, 10);
        row.mos = rounded(mosOfR(settings.wideband ? r / 1.29 : r), 100);
    }
}

} // namespace delayline
