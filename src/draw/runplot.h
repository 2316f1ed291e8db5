// The pictures of runs. One run: a header (title and summary), the network
// delay of every frame over time with a strip of its losses under it, and the
// late-loss curve. Several runs: a header with a summary line per run, their
// late-loss curves overlaid and a legend.
#pragma once

#include <string>
#include <vector>

#include "analysis/runfigures.h"

namespace delayline {

// The whole SVG document of one run.
std::string drawRunPlot(const RunFigures& figures, const std::string& title);

struct PlottedRun {
    const RunFigures* figures;
    std::string label;
};

// The whole SVG document of several runs.
std::string drawCurvesPlot(const std::vector<PlottedRun>& runs, const std::string& title);

} // namespace delayline
