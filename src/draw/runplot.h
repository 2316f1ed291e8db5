// The picture of a run: a header line, the transit of every frame over time
// with its losses (upper panel), and the late-loss curve (lower panel).
#pragma once

#include <string>

#include "analysis/runfigures.h"

namespace delayline {

// The whole SVG document.
std::string drawRunPlot(const RunFigures& figures, const std::string& title);

// The header line: title, frames with data, lost, transit figures, out of order.
std::string runSummary(const RunFigures& figures, const std::string& title);

} // namespace delayline
