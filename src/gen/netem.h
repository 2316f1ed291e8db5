// Profiles from a netem condition, slot by slot in constant memory. Each
// mechanism draws from its own stream, all three seeded from the one seed
// (the first three 64-bit draws of seededRandom(seed): delay, loss,
// reorder), so that adding a loss model or reorder keeps the delay of every
// slot that stays as it was.
//
// Per slot: the delay from the next correlated uniform (no draw without a
// jitter), then -1 when the loss model loses it, then 0 when reorder picks
// it and it is not lost. The uniform source's correlation is chosen once, at
// the start, so that the delays have the one asked for.
#pragma once

#include <cstdint>

#include "gen/correlated.h"
#include "gen/netemwords.h"
#include "gen/reorder.h"

namespace delayline {

struct NetemGenerator {
    const NetemCondition* condition = nullptr; // with its table loaded
    CorrelatedUniform delay;
    RandomLoss randomLoss;
    GeModel geModel;
    StateModel stateModel;
    Reorder reorder;
};

NetemGenerator startNetem(const NetemCondition& condition, uint64_t seed);

// The next slot's entry: -1 lost, else the delay in ms, which may pass
// MAX_ENTRY.
int64_t nextNetemEntry(NetemGenerator& generator);

// Writes nSlots entries to the profile at `path` as they are drawn. An entry
// past MAX_ENTRY ends it: "TOOL: slot S: delay TIME JITTER [distribution
// NAME] gives N ms, past 2147483647 ms", and no file.
[[nodiscard]] bool writeNetemProfile(const char* path, const NetemCondition& condition, uint32_t nSlots, uint64_t seed,
                                     const char* tool);

} // namespace delayline
