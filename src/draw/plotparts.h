// The parts the pictures of runs share: scales, axes, the header lines, the
// summary of a run and its late-loss curve.
#pragma once

#include <string>
#include <vector>

#include "analysis/runfigures.h"
#include "draw/svg.h"

namespace delayline {

// A linear map from values to pixels.
struct Scale {
    double low, high; // values
    double from, to;  // pixels
    double operator()(double v) const { return from + (v - low) / (high - low) * (to - from); }
};

// Shares from 1 at `top` down to 10^lowestDecade at `bottom`, in decades; smaller shares sit on the bottom.
struct LogScale {
    int lowestDecade; // negative
    double top, bottom;
    double operator()(double share) const;
};

// The decade holding 1 / frames, at most -3 (0.1 %).
int lowestDecadeFor(uint64_t frames);

// Grid lines, ticks and tick labels of an x axis (values shown divided by
// `divisor`) from `top` to `bottom`, the labels from `labelTop` down.
void xAxis(Svg& svg, const Scale& x, double top, double bottom, double labelTop, double divisor,
           const std::string& label);
// The same for a linear y axis at x.from.
void yAxis(Svg& svg, const Scale& x, const Scale& y, const std::string& label);
// A y axis of shares in decades ("100 %", "10 %", ...), with the dashed 5 % and 1 % levels.
void shareAxis(Svg& svg, const Scale& x, const LogScale& y, const std::string& label);

// The title line (cut with "…" to fit, the whole title as its <title>) and
// one summary line per entry; returns the baseline of the last line.
double header(Svg& svg, const std::string& title, const std::vector<std::string>& summaries);

// "F frames with data in P packets, L lost (x.x %), delay min A / median B /
// p95 C / max D ms, K out of order".
std::string runSummary(const RunFigures& figures);

// The late-loss curve as polyline points: the missing share over the playout
// delay, a step at every distinct transit, steps within one pixel merged.
std::string lateLossPoints(const RunFigures& figures, const Scale& x, const LogScale& y);

// The playout delays (x) the late-loss panel spans for these runs.
Scale playoutScale(const std::vector<const RunFigures*>& runs, double from, double to);

} // namespace delayline
