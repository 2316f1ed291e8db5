// The trade-off picture of playout strategies on a run: missing share (log
// scale) over mean playout delay, the fixed-delay curve as a line and one
// labelled point per strategy, as one self-contained SVG.
#pragma once

#include <string>
#include <vector>

#include "analysis/playout.h"

namespace delayline {

std::string drawPlayoutPlot(const PlayoutReplay& replay, const std::vector<PlayoutRow>& rows,
                            const std::string& title);

} // namespace delayline
