/*
 * Replays a trace against several playout strategies and counts the frames each would lose or play
 * late. addReplayLine groups frames into talkspurts and queues the received ones in inFlight, from
 * which release takes them in order of arrival. The first arrival of a talkspurt decides its
 * delay, settle makes delays final in talkspurt order, and frames that came too soon wait in held.
 * Strategies with one constant delay skip this and are judged in finishReplay from the transit
 * counts. Call startReplay first, then add the lines in sending order, then finishReplay once.
 */
#include "analysis/playout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "net/rtptime.h"
#include "formats/trace.h"

namespace delayline {

namespace {

// These strategies use one delay for the whole run, so they get no StrategyState.
bool isFixed(const Strategy& s)
{
    return s.kind == StrategyKind::FixedDelay || s.kind == StrategyKind::FixedShare || s.kind == StrategyKind::Anchored;
}

void observe(StrategyState& state, int64_t transit)
{
    const Strategy& s = state.strategy;
    double n = static_cast<double>(transit);
    if (s.kind == StrategyKind::Adaptive) {
        if (!state.started) {
            state.d = n;
            state.v = 0;
            state.started = true;
            return;
        }
        // The mean moves first, so the variation is measured from the new mean: alpha 0.5, d 10, v
        // 0 and a transit of 20 give d 15 and v 2.5.
        state.d = s.alpha * state.d + (1 - s.alpha) * n;
        state.v = s.alpha * state.v + (1 - s.alpha) * std::fabs(state.d - n);
        return;
    }
    if (state.recent.size() < s.window) {
        state.recent.push_back(transit);
    } else {
        // The ring is full, so next points at the oldest transit. The window must be at least 1
        // for this slot to exist.
        int64_t& oldest = state.recent[state.next];
        auto it = state.recentCounts.find(oldest);
        // Dropping emptied counters keeps recentCounts to the values in the ring, which bounds its
        // size by the window.
        if (--it->second == 0)
            state.recentCounts.erase(it);
        oldest = transit;
        state.next = (state.next + 1) % state.recent.size();
    }
    state.recentCounts[transit] += 1;
}

double estimate(const StrategyState& state)
{
    const Strategy& s = state.strategy;
    if (s.kind == StrategyKind::Adaptive)
        return state.d + s.beta * state.v;
    // The nearest rank: the ceil(Q m)-th smallest of the m transits.
    uint64_t m = state.recent.size();
    // Ten transits and Q 0.95 give 9.5, so the 10th smallest. The clamp below turns rank 0 into 1;
    // release observes a transit before it estimates, so m is not 0.
    double rank = std::ceil(s.quantile * static_cast<double>(m));
    return static_cast<double>(valueAtRank(state.recentCounts, std::clamp<uint64_t>(static_cast<uint64_t>(rank), 1, m)));
}

// Needs the talkspurt's final delay. A transit equal to the delay is in time.
void judge(PlayoutReplay& replay, const Arrival& a)
{
    for (StrategyState& state : replay.states)
        if (static_cast<double>(a.transit) > state.delays[a.talkspurt])
            ++state.late;
}

// Makes final the playout delays of the talkspurts from the first one not
// final onwards that are decided or known to have had nothing arrive, then
// judges the frames that waited for them.
void settle(PlayoutReplay& replay)
{
    size_t before = replay.finalCount;
    while (replay.finalCount < replay.talkspurts.size()) {
        size_t k = replay.finalCount;
        const Talkspurt& t = replay.talkspurts[k];
        // A talkspurt can gain no more frames once another has begun or the trace has ended.
        bool complete = k + 1 < replay.talkspurts.size() || replay.ended;
        // A talkspurt with a received frame still in flight stops the loop, since later delays
        // depend on its own.
        if (!t.decided && !(complete && !t.received))
            break;
        for (StrategyState& state : replay.states) {
            double before = k == 0 ? 0.0 : state.delays[k - 1];
            // A decided talkspurt holds its decision until now.
            double decided = state.delays[k];
            // The fall is limited by the silence: 80 before, 30 decided and 40 ms of silence give
            // 40. With nothing arrived, the delay before carries over.
            state.delays[k] = !t.decided ? before
                              : k == 0   ? decided
                                         : std::max(decided, before - static_cast<double>(t.silence));
        }
        ++replay.finalCount;
    }
    if (replay.finalCount == before)
        return;
    // Frames still waiting go to the front. The partition may reorder them, which does no harm
    // because judging only counts.
    auto waiting = std::partition(replay.held.begin(), replay.held.end(),
                                  [&](const Arrival& a) { return a.talkspurt >= replay.finalCount; });
    for (auto it = waiting; it != replay.held.end(); ++it)
        judge(replay, *it);
    replay.held.erase(waiting, replay.held.end());
}

// The next frame in order of arrival.
void release(PlayoutReplay& replay, const Arrival& a)
{
    replay.haveReleased = true;
    replay.lastReleased = a.time;
    anchorArrival(replay, a.time, a.time - a.transit);
    // Must come before the estimate, which includes the frame that triggers it.
    for (StrategyState& state : replay.states)
        observe(state, a.transit);
    Talkspurt& t = replay.talkspurts[a.talkspurt];
    // The first frame to arrive decides, even if it was not the first sent.
    if (!t.decided) {
        t.decided = true;
        for (StrategyState& state : replay.states)
            state.delays[a.talkspurt] = estimate(state);
        settle(replay);
    }
    // This frame is not in held when settle runs, so it is judged once, here or on a later settle.
    if (a.talkspurt < replay.finalCount)
        judge(replay, a);
    else
        replay.held.push_back(a);
}

// Takes in order of arrival the frames received at or before `bound`.
void releaseUntil(PlayoutReplay& replay, int64_t bound, bool all)
{
    // With `all` set the bound is ignored and the queue is emptied.
    while (!replay.inFlight.empty() && (all || replay.inFlight.top().time <= bound)) {
        Arrival a = replay.inFlight.top();
        replay.inFlight.pop();
        release(replay, a);
    }
}

// The value at the nearest rank of 95 % over the frames, each talkspurt's
// delay counted once per frame.
double p95OverFrames(const std::vector<Talkspurt>& talkspurts, const std::vector<double>& delays, uint64_t frames)
{
    // Pairs of delay and frame count, sorted by delay: 90 frames at 20 ms and 10 at 60 ms put the
    // 95th of 100 at 60.
    std::vector<std::pair<double, uint64_t>> weighted;
    for (size_t k = 0; k < talkspurts.size(); ++k)
        weighted.emplace_back(delays[k], talkspurts[k].frames);
    std::sort(weighted.begin(), weighted.end());
    auto at = entryAtRank(weighted, nearestRank(95, frames));
    return at != weighted.end() ? at->first : 0;
}

} // namespace

void startReplay(PlayoutReplay& replay, const std::vector<Strategy>& strategies)
{
    replay.strategies = strategies;
    // States and anchors are appended in strategy order, which finishReplay relies on to match
    // states to rows.
    for (const Strategy& s : strategies) {
        if (!isFixed(s)) {
            replay.states.emplace_back();
            replay.states.back().strategy = s;
        }
        if (s.kind == StrategyKind::Anchored)
            replay.anchors.push_back(Anchor{s.latency});
    }
}

bool addReplayLine(PlayoutReplay& replay, const TraceLine& line, const char* path, uint64_t lineNumber)
{
    bool first = replay.frames == 0;
    int64_t ts = first ? line.rtpTs : unwrap32(replay.lastTs, line.rtpTs);
    if (first || line.frameId != replay.lastFrameId + 1) {
        Talkspurt t;
        // Ids 10 and then 13 leave two missing, so two frame durations of silence.
        t.silence = first ? 0 : static_cast<int64_t>(FRAME_DURATION) * (line.frameId - replay.lastFrameId - 1);
        replay.talkspurts.push_back(t);
        for (StrategyState& state : replay.states) {
            // Keeps delays as long as talkspurts, so both share an index; the 0 is a placeholder
            // until the decision.
            state.delays.push_back(0);
        }
        settle(replay); // the talkspurt before is complete
    }
    replay.lastFrameId = line.frameId;
    replay.lastTs = ts;
    noteLine(replay, line, ts);
    ++replay.frames;
    Talkspurt& t = replay.talkspurts.back();
    ++t.frames;
    if (line.rcvTime < 0) {
        ++replay.lost;
    } else {
        int64_t transit = timeDifference(static_cast<uint32_t>(line.rcvTime), line.rtpTs);
        // Adding the transit to the unwrapped timestamp puts the receive time on the same
        // unwrapped scale. The frame count, already raised, breaks ties in sending order.
        Arrival a{ts + transit, replay.frames, transit, replay.talkspurts.size() - 1};
        // Frames up to lastReleased have already shaped the estimates, so an earlier one can no
        // longer be put in its place. An equal time is fine, as ties go in sending order.
        if (replay.haveReleased && a.time < replay.lastReleased) {
            std::fprintf(stderr, "%s: line %llu: frame %u arrives more than 20 ms before the timestamp of a frame "
                                 "sent before it\n",
                         path, static_cast<unsigned long long>(lineNumber), line.frameId);
            return false;
        }
        t.received = true;
        replay.transits[transit] += 1;
        replay.inFlight.push(a);
    }
    // No later frame is sent more than one frame before its timestamp, which
    // is not below this one: none can arrive before ts - FRAME_DURATION.
    releaseUntil(replay, ts - static_cast<int64_t>(FRAME_DURATION), false);
    return true;
}

int64_t fixedDelayFor(const ValueCounts& transits, uint64_t frames, uint64_t lost, double share)
{
    // Starts with every received frame late and takes off those each larger delay would catch. For
    // 100 frames, 1 lost, transits 20 (90 times), 40 (7) and 60 (2) and a share of 0.05, delay 20
    // misses 10 and 40 misses 3, so the result is 40.
    uint64_t late = frames - lost;
    for (const auto& [transit, count] : transits) {
        late -= count;
        if (static_cast<double>(lost + late) <= share * static_cast<double>(frames))
            return transit;
    }
    return transits.empty() ? 0 : transits.rbegin()->first;
}

std::vector<CurveStep> fixedDelayCurve(const ValueCounts& transits, uint64_t frames, uint64_t lost)
{
    std::vector<CurveStep> steps;
    uint64_t late = frames - lost;
    // Without transits the loop does not run, so a run of 0 frames divides nothing.
    for (const auto& [transit, count] : transits) {
        late -= count;
        steps.push_back({transit, static_cast<double>(lost + late) / static_cast<double>(frames)});
    }
    return steps;
}

std::vector<PlayoutRow> finishReplay(PlayoutReplay& replay)
{
    // Set before the last settle, so that a final talkspurt of which nothing arrived counts as
    // complete and takes the delay before it.
    replay.ended = true;
    releaseUntil(replay, 0, true);
    settle(replay);
    std::vector<PlayoutRow> rows;
    size_t next = 0;
    for (const Strategy& s : replay.strategies) {
        PlayoutRow row;
        row.strategy = s.given;
        row.frames = replay.frames;
        row.lost = replay.lost;
        if (isFixed(s)) {
            double delay = constantDelay(replay, s);
            // Transits are whole numbers, so those above the delay are those above its floor: at
            // 40.5, 41 and up are late.
            for (auto it = replay.transits.upper_bound(static_cast<int64_t>(std::floor(delay)));
                 it != replay.transits.end(); ++it)
                row.late += it->second;
            row.meanDelay = row.p95Delay = replay.frames == 0 ? 0 : delay;
        } else {
            const StrategyState& state = replay.states[next++];
            row.late = state.late;
            double sum = 0;
            for (size_t k = 0; k < replay.talkspurts.size(); ++k) {
                // Weighting by frames, lost ones included, makes the mean one over frames rather
                // than talkspurts.
                sum += state.delays[k] * static_cast<double>(replay.talkspurts[k].frames);
                if (k > 0 && state.delays[k] != state.delays[k - 1])
                    ++row.adjustments;
            }
            if (replay.frames > 0) {
                row.meanDelay = sum / static_cast<double>(replay.frames);
                row.p95Delay = p95OverFrames(replay.talkspurts, state.delays, replay.frames);
            }
        }
        if (replay.frames > 0)
            row.missingShare = static_cast<double>(row.lost + row.late) / static_cast<double>(row.frames);
        rows.push_back(row);
    }
    return rows;
}

bool replayTrace(const char* path, PlayoutReplay& replay)
{
    return readTrace(path, [&replay, path](const TraceLine& line, uint64_t lineNumber) {
        return addReplayLine(replay, line, path, lineNumber);
    });
}

} // namespace delayline
