// delayline-plot: a picture of one run or several, from their traces, as one SVG file.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "analysis/runfigures.h"
#include "app/cli.h"
#include "draw/runplot.h"
#include "base/fileio.h"

namespace delayline {

namespace {

const char* TOOL = "delayline-plot";

// The ranges and defaults told here are repeated by hand in plot's option list, so a change to one
// needs the other.
const char* USAGE =
    "Usage: delayline-plot TRACE... OUT.svg [--label TEXT]... [--title TEXT] [--frames-per-packet N]\n"
    "Draws runs whose traces delayline wrote as one self-contained SVG file. One trace:\n"
    "the network delay of every frame (its packet's receive time minus its slot's send\n"
    "time, ms) over time with a strip of the lost frames under it, and the late-loss\n"
    "curve: for each playout delay the share of frames lost or arriving later, on a\n"
    "logarithmic axis, with the delays that reach 5 % and 1 %. Several traces: their\n"
    "late-loss curves in one picture, a summary line for each and a legend.\n"
    "  --label TEXT            a run's name (default: its trace's file name), once per trace\n"
    "  --title TEXT            the header's title (default: the trace's name or label)\n"
    "  --frames-per-packet N   1 or 2 (default: 2 when some two lines of a trace share a\n"
    "                          sequence number, else 1)\n"
    "  --help, --version       this text, or the version\n";

// Checks the whole command line before reading a trace, reads every trace before drawing, and
// writes the SVG last. Returns 2 for a wrong command line and 1 when a file is refused or cannot
// be read or written.
int plot(int argc, char** argv)
{
    int status = 0;
    if (helpOrVersion(TOOL, USAGE, argc, argv, status))
        return status;
    std::vector<std::string> labels;
    std::string title;
    bool haveTitle = false;
    // 0 lies outside the option's 1 to 2 and so stands for not given.
    int framesPerPacket = 0;
    Option label{"--label", true, [&labels](const char*, const char* text) {
                     labels.push_back(text);
                     return true;
                 }};
    std::vector<const char*> operands;
    if (!parseOptions(TOOL, argc, argv, 1, nullptr,
                      {label, givenTextOption("--title", title, haveTitle), narrowOption("--frames-per-packet", 1, 2, framesPerPacket)}, nullptr,
                      &operands))
        return 2;
    // At least one trace and the output are needed. The last operand is the output: "a b out.svg"
    // draws a and b.
    if (operands.size() < 2) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    std::vector<const char*> traces(operands.begin(), operands.end() - 1);
    const char* svgPath = operands.back();
    for (const char* trace : traces)
        if (!outputIsNoInput(TOOL, {"SVG file", svgPath}, {{"trace", trace}}))
            return 1;
    // The comma operator prints the fault and then returns 2. Labels go with traces by position,
    // so two labels for three traces are refused.
    if (!labels.empty() && labels.size() != traces.size())
        return fault(TOOL, std::to_string(traces.size()) + (traces.size() == 1 ? " trace takes " : " traces take ") +
                               std::to_string(traces.size()) + " --label, not " + std::to_string(labels.size())),
               2;
    if (labels.empty())
        for (const char* trace : traces)
            labels.push_back(fileName(trace));
    leaveOutputOnSignals(TOOL, svgPath);

    std::vector<std::unique_ptr<RunFigures>> figures;
    for (const char* trace : traces) {
        figures.push_back(std::make_unique<RunFigures>());
        // Must be set before readRunFigures, which is handed this same object.
        figures.back()->framesPerPacket = framesPerPacket;
        if (!readRunFigures(trace, *figures.back()))
            return 1;
    }
    // haveTitle, not an empty title, decides, so a title given as empty text is still used.
    if (traces.size() == 1)
        return replaceFile(svgPath, drawRunPlot(*figures[0], haveTitle ? title : labels[0])) ? 0 : 1;
    std::vector<PlottedRun> runs;
    // Each PlottedRun gets a plain pointer to figures that the vector above owns, so that vector
    // has to last until the drawing is done.
    for (size_t k = 0; k < traces.size(); ++k)
        runs.push_back(PlottedRun{figures[k].get(), labels[k]});
    std::string heading = haveTitle ? title : "Late-loss curves of " + std::to_string(traces.size()) + " runs";
    return replaceFile(svgPath, drawCurvesPlot(runs, heading)) ? 0 : 1;
}

} // namespace

} // namespace delayline

int main(int argc, char** argv)
{
    using namespace delayline;
    return runTool(TOOL, plot, argc, argv);
}
