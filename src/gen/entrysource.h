// Where a live flow takes its slots' entries: a profile read whole, taken as
// delayline takes it (slot k has entry ((offset + k) mod 2^32) mod L), or a
// netem condition drawn as the slots come, the entries delayline-gen netem
// writes for the same seed: slot k has the entry of index offset + k. The
// drawn entries are kept for NETEM_WINDOW slots back; a slot further back
// than that, before the flow's first (a negative k) or more than
// NETEM_LEAD slots past the latest drawn takes the first slot's entry
// rather than a draw of millions.
#pragma once

#include <cstdint>
#include <vector>

#include "gen/netem.h"
#include "sim/records.h"

namespace delayline {

constexpr uint32_t NETEM_WINDOW = 65536;
constexpr uint32_t NETEM_LEAD = 1u << 20;

struct EntrySource {
    bool netem = false;
    DelayProfile profile;        // when !netem, never empty
    NetemCondition condition;    // when netem, its table loaded
    NetemGenerator generator;    // points at `condition`: the source is not moved once started
    std::vector<int32_t> window; // entries offset + drawn - NETEM_WINDOW ... offset + drawn - 1, cyclically
    int64_t drawn = 0;           // the slots drawn so far
    int32_t firstEntry = 0;      // slot 0's
    uint32_t offset = 0;
};

// A profile source; `profile` must not be empty.
void startProfileSource(EntrySource& source, DelayProfile profile, uint32_t offset);

// A netem source: `condition` with its table loaded. Draws the entries
// before the offset at once, one at a time (their number is the time it
// takes), and slot 0's.
void startNetemSource(EntrySource& source, const NetemCondition& condition, uint64_t seed, uint32_t offset);

// Slot k's entry: a delay in ms, or negative for a lost datagram.
[[nodiscard]] int32_t entryOf(EntrySource& source, int64_t slot);

} // namespace delayline
