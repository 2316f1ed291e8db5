// Seeded generators of test inputs: G.192 bitstreams of hard bits and delay
// and error profiles with exponential jitter and Gilbert-model losses. The
// same parameters and seed give the same bytes everywhere.
#pragma once

#include <cstdint>
#include <string>

#include "gen/random.h"
#include "sim/records.h"

namespace delayline {

struct BitstreamParams {
    uint32_t nFrames = 0;
    uint16_t nWords = 264;     // words per frame with data, at most MAX_FRAME_WORDS
    uint32_t emptyEvery = 0;   // every emptyEvery-th frame has no data; 0: none
    uint64_t seed = 1;
};

// Writes the bitstream to the file at `path`: frame i (from 0) has no data when
// (i + 1) is a multiple of emptyEvery; every other frame has nWords words,
// each a hard bit (0x007F for 0, 0x0081 for 1), the bits taken from
// successive 64-bit draws, least significant first.
bool writeBitstream(const char* path, const BitstreamParams& params);

// Two-state Gilbert model: in the good state a slot is delivered, in the bad
// state it is lost. Per slot the state moves good -> bad with probability p
// and bad -> good with probability r, where for a mean loss rate P and mean
// burst length B: p = P / (B (1 - P)), r = 1 / B. The first slot starts in
// the bad state with probability P.
struct ProfileParams {
    uint32_t nSlots = 0;
    int32_t delay = 0;     // D: the delay every delivered slot has at least
    double jitter = 0.0;   // J: mean of the exponential jitter added to D
    double loss = 0.0;     // P: mean loss rate, 0 <= P < 1
    double burst = 0.0;    // B: mean burst length in slots, >= 1; 0 means 1 / (1 - P)
    uint64_t seed = 1;
};

struct GilbertModel {
    double goodToBad = 0.0; // p
    double badToGood = 1.0; // r
};

// The transition probabilities for `params`; when p would exceed 1 or the
// numbers are out of range, prints "TOOL: why" and returns false.
[[nodiscard]] bool gilbertModel(const ProfileParams& params, GilbertModel& model, const char* tool);

// Draws a profile slot by slot, so that any number of slots takes constant
// memory.
struct ProfileGenerator {
    ProfileParams params;
    GilbertModel model;
    Random random;
    bool bad = false;  // the Gilbert state of the last slot drawn
    uint32_t slot = 0; // the next slot to draw
};

// The next slot's entry: -1 for a lost slot, else D + floor(jitter draw),
// which may pass MAX_ENTRY. Each slot takes one uniform draw for
// its state and one for its jitter, in that order, lost or not, so the
// delays of delivered slots do not depend on the loss settings.
int64_t nextProfileEntry(ProfileGenerator& generator);

// All params.nSlots entries in memory, each at most MAX_ENTRY; false, after
// the message of writeGeneratedProfile, when one passes it.
[[nodiscard]] bool generateProfile(const ProfileParams& params, const GilbertModel& model, DelayProfile& profile,
                                   const char* tool);

// Writes the params.nSlots entries to the file at `path` as they are drawn.
// An entry past MAX_ENTRY ends it: "TOOL: slot S: --delay D with --jitter J
// gives N ms, past 2147483647 ms", and no file.
[[nodiscard]] bool writeGeneratedProfile(const char* path, const ProfileParams& params, const GilbertModel& model,
                                         const char* tool);

} // namespace delayline
