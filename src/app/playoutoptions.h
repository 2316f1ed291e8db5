// The playout strategies as delayline-playout's command line names them:
// "fixed:D", "fixed:S%", "adaptive[:ALPHA,BETA]", "window[:W,Q]", "anchored:L".
#pragma once

#include <string>
#include <vector>

#include "analysis/playout.h"
#include "app/cli.h"

namespace delayline {

// Reads `text` into `strategy`; on failure prints "TOOL: --strategy ..."
// saying what is wrong and returns false.
[[nodiscard]] bool parseStrategy(const char* tool, const std::string& text, Strategy& strategy);

// --strategy STRATEGY, which may be repeated: each one read and added to `strategies`.
Option strategyOption(std::vector<Strategy>& strategies);

// fixed:5%, fixed:1%, adaptive and window.
std::vector<Strategy> defaultStrategies();

} // namespace delayline
