// delayline-playout: fixed, adaptive and quantile playout strategies replayed
// on a run from its trace, side by side.
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/playout.h"
#include "app/cli.h"
#include "app/playoutoptions.h"
#include "draw/playoutplot.h"
#include "base/fileio.h"

namespace delayline {
namespace {

const char* TOOL = "delayline-playout";

// Limits such as those of --ie and --bpl stand again in the option list of playout; change both
// together.
const char* USAGE =
    "Usage: delayline-playout TRACE [--strategy STRATEGY]... [--whole-packets] [--frames-per-packet N]\n"
    "                         [--extra-delay MS] [--ie X] [--bpl X] [--wideband] [--csv] [--svg FILE]\n"
    "                         [--title TEXT]\n"
    "Replays playout strategies on the run whose trace delayline wrote: each gives every\n"
    "talkspurt a playout delay when its first frame arrives, and a frame arriving later\n"
    "than its timestamp plus that delay is late. One row per strategy: frames, lost, late,\n"
    "missing share, mean and p95 playout delay (ms), adjustments between talkspurts, and the\n"
    "call's quality by the E-model (ITU-T G.107): mouth-to-ear delay (ms), R and MOS; the\n"
    "table ends with the strategy of the best MOS.\n"
    "  --strategy STRATEGY fixed:D (D ms), fixed:S% (the smallest fixed delay missing at most\n"
    "                      S %), adaptive[:ALPHA,BETA] (default 0.998002,4: delay estimate\n"
    "                      plus BETA times its variation), window[:W,Q] (default 500,0.95:\n"
    "                      the Q-quantile of the last W transits), anchored:L (L ms after the\n"
    "                      transit of the first packet to arrive); may be repeated; default\n"
    "                      fixed:5%, fixed:1%, adaptive and window\n"
    "  --whole-packets     a packet arriving after its slot's playout instant loses all its\n"
    "                      frames (default: each frame keeps its own deadline)\n"
    "  --frames-per-packet N  1 or 2 (default: 2 when a packet of the trace holds two frames)\n"
    "  --extra-delay MS    added to the mouth-to-ear delay for coding and devices (default 0)\n"
    "  --ie X              the codec's equipment impairment Ie, 0 to 95 (default 0)\n"
    "  --bpl X             its packet-loss robustness Bpl, 0 to 1000 (default 4.3)\n"
    "  --wideband          rate by the wideband E-model (R from 0 to 129)\n"
    "  --csv               the rows as CSV with a header line\n"
    "  --svg FILE          also draw missing share over mean playout delay, with the\n"
    "                      fixed-delay curve of the run, as one SVG file\n"
    "  --title TEXT        the picture's title (default: the trace's file name)\n"
    "  --help, --version   this text, or the version\n";

// Arguments are settled first, then the trace is replayed once for all strategies, and the rows
// are rated before they are drawn or printed. Status 2 means wrong arguments, 1 a failure with a
// file or the output.
int playout(int argc, char** argv)
{
    int status = 0;
    if (helpOrVersion(TOOL, USAGE, argc, argv, status))
        return status;
    std::string title;
    // Kept apart from the text so that an empty title given on purpose is not replaced by the file
    // name.
    bool haveTitle = false;
    std::vector<Strategy> strategies;
    bool csv = false;
    bool haveSvg = false;
    std::string svgPath;
    CallSettings call;
    // 0 lies outside the values the option allows, 1 and 2, and so stands for not given.
    int framesPerPacket = 0;
    std::vector<const char*> operands;
    if (!parseOptions(TOOL, argc, argv, 1, nullptr,
                      {strategyOption(strategies), flagOption("--csv", csv), givenTextOption("--svg", svgPath, haveSvg),
                       givenTextOption("--title", title, haveTitle), flagOption("--whole-packets", call.wholePackets),
                       framesPerPacketOption(framesPerPacket),
                       realOption("--extra-delay", 0, 1e6, "of ms from 0 to 1000000", call.extraDelay),
                       realOption("--ie", 0, 95, "from 0 to 95", call.ie),
                       realOption("--bpl", 0, 1000, "from 0 to 1000", call.bpl), flagOption("--wideband", call.wideband)},
                      nullptr, &operands))
        return 2;
    // Exactly one trace is replayed per call; a second one is refused, not skipped.
    if (operands.size() != 1) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    const char* tracePath = operands[0];
    if (!haveTitle)
        title = fileName(tracePath);
    // The defaults apply only when no strategy was named, so a single --strategy replaces the
    // whole default set and does not add to it.
    if (strategies.empty())
        strategies = defaultStrategies();
    // The picture replaces its file: never the trace it is drawn from.
    if (haveSvg && !outputIsNoInput(TOOL, {"SVG file", svgPath.c_str()}, {{"trace", tracePath}}))
        return 1;
    // Follows the check above, so the SVG path is registered only once it is known not to be the
    // trace.
    if (haveSvg)
        leaveOutputOnSignals(TOOL, svgPath.c_str());
    PlayoutReplay replay;
    // Set before startReplay and the reading of the trace, so that the whole replay works with one
    // value.
    replay.framesPerPacket = framesPerPacket;
    // The calls have a fixed order: startReplay takes the strategies, replayTrace feeds the run
    // in, and finishReplay yields the rows. The replay object must outlive them, as the rating and
    // the picture read it too.
    startReplay(replay, strategies);
    if (!replayTrace(tracePath, replay))
        return 1;
    std::vector<PlayoutRow> rows = finishReplay(replay);
    // The call settings, --whole-packets among them, enter only here; the replay itself does not
    // get them. Rating has to precede the picture and the table, which both take the rows.
    rateRows(replay, rows, call);
    // The picture comes before the table, so if it cannot be written the tool ends with status 1
    // and prints no rows.
    if (haveSvg && !replaceFile(svgPath.c_str(), drawPlayoutPlot(replay, rows, title)))
        return 1;
    // The temporary string lives until the end of the full statement, so its characters stay valid
    // throughout the fputs call.
    std::fputs((csv ? formatPlayoutCsv(rows) : formatPlayoutTable(rows)).c_str(), stdout);
    // The result of fputs is not looked at; a failure of standard output shows in the status
    // through this call.
    return finishStandardOutput(TOOL) ? 0 : 1;
}

} // namespace
} // namespace delayline

int main(int argc, char** argv)
{
    using namespace delayline;
    return runTool(TOOL, playout, argc, argv);
}
