// The words of a netem condition, as people write them:
//
//   delay TIME [JITTER [CORRELATION]]     TIME, JITTER: 100ms, 1.5s, 250us
//                                         (s, ms, us, sec, msec, usec)
//   distribution NAME|FILE                needs a JITTER
//   loss [random] PERCENT [CORRELATION]
//   loss gemodel P [R [1-H [1-K]]]
//   loss state P13 [P31 [P32 [P23 [P14]]]]
//   reorder PERCENT [CORRELATION]         needs a delay
//
// A percentage is a decimal from 0 to 100 with or without '%'. An optional
// value is there when the next word starts like a number (a digit, '.', '+'
// or '-'). Each of the four words at most once; duplicate, corrupt, rate,
// slot, limit, gap and ecn are refused, a profile having one delay or a loss
// a slot.
#pragma once

#include <string>
#include <vector>

#include "gen/delaytable.h"
#include "gen/lossgemodel.h"
#include "gen/lossrandom.h"
#include "gen/lossstate.h"

namespace delayline {

enum class LossKind { NONE, RANDOM, GEMODEL, STATE };

struct NetemCondition {
    bool haveDelay = false;
    bool haveJitter = false;
    DelayModel delay;         // its table loaded later from `distribution`
    std::string distribution; // "" for the uniform jitter
    LossKind loss = LossKind::NONE;
    RandomLossParams randomLoss;
    GeModelParams geModel;
    StateModelParams stateModel;
    bool haveReorder = false;
    RandomLossParams reorder;
};

// Takes the words into `condition`; on a fault prints "TOOL: WORD: what is
// wrong" and returns false.
[[nodiscard]] bool parseNetemWords(const std::vector<std::string>& words, NetemCondition& condition,
                                   const char* tool);

} // namespace delayline
