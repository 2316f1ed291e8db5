// delayline-playout: fixed, adaptive and quantile playout strategies replayed
// on a run from its trace, side by side.
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/playout.h"
#include "app/cli.h"
#include "app/playoutoptions.h"
#include "draw/playoutplot.h"
#include "formats/fileio.h"

namespace delayline {
namespace {

const char* TOOL = "delayline-playout";

const char* USAGE =
    "Usage: delayline-playout TRACE [--strategy STRATEGY]... [--csv] [--svg FILE] [--title TEXT]\n"
    "Replays playout strategies on the run whose trace delayline wrote: each gives every\n"
    "talkspurt a playout delay when its first frame arrives, and a frame arriving later\n"
    "than its timestamp plus that delay is late. One row per strategy: frames, lost, late,\n"
    "missing share, mean and p95 playout delay (ms), adjustments between talkspurts.\n"
    "  --strategy STRATEGY fixed:D (D ms), fixed:S% (the smallest fixed delay missing at most\n"
    "                      S %), adaptive[:ALPHA,BETA] (default 0.998002,4: delay estimate\n"
    "                      plus BETA times its variation), window[:W,Q] (default 500,0.95:\n"
    "                      the Q-quantile of the last W transits); may be repeated; default\n"
    "                      fixed:5%, fixed:1%, adaptive and window\n"
    "  --csv               the rows as CSV with a header line\n"
    "  --svg FILE          also draw missing share over mean playout delay, with the\n"
    "                      fixed-delay curve of the run, as one SVG file\n"
    "  --title TEXT        the picture's title (default: the trace's file name)\n"
    "  --help, --version   this text, or the version\n";

int playout(int argc, char** argv)
{
    int status = 0;
    if (helpOrVersion(TOOL, USAGE, argc, argv, status))
        return status;
    std::string title;
    bool haveTitle = false;
    std::vector<Strategy> strategies;
    bool csv = false;
    bool haveSvg = false;
    std::string svgPath;
    std::vector<const char*> operands;
    if (!parseOptions(TOOL, argc, argv, 1, nullptr,
                      {strategyOption(strategies), flagOption("--csv", csv), givenTextOption("--svg", svgPath, haveSvg),
                       givenTextOption("--title", title, haveTitle)},
                      nullptr, &operands))
        return 2;
    if (operands.size() != 1) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    const char* tracePath = operands[0];
    if (!haveTitle)
        title = fileName(tracePath);
    if (strategies.empty())
        strategies = defaultStrategies();
    // The picture replaces its file: never the trace it is drawn from.
    if (haveSvg && !outputIsNoInput(TOOL, {"SVG file", svgPath.c_str()}, {{"trace", tracePath}}))
        return 1;
    if (haveSvg)
        leaveOutputOnSignals(TOOL, svgPath.c_str());
    PlayoutReplay replay;
    startReplay(replay, strategies);
    if (!replayTrace(tracePath, replay))
        return 1;
    std::vector<PlayoutRow> rows = finishReplay(replay);
    if (haveSvg && !replaceFile(svgPath.c_str(), drawPlayoutPlot(replay, rows, title)))
        return 1;
    std::fputs((csv ? formatPlayoutCsv(rows) : formatPlayoutTable(rows)).c_str(), stdout);
    return finishStandardOutput(TOOL) ? 0 : 1;
}

} // namespace
} // namespace delayline

int main(int argc, char** argv)
{
    using namespace delayline;
    return runTool(TOOL, playout, argc, argv);
}
