// delayline-plot: a picture of a run from its trace, as one SVG file.
#include <cstdio>
#include <cstring>
#include <string>

#include "analysis/runfigures.h"
#include "app/cli.h"
#include "draw/runplot.h"
#include "formats/fileio.h"

namespace delayline {

namespace {

const char* TOOL = "delayline-plot";

const char* USAGE =
    "Usage: delayline-plot TRACE OUT.svg [--title TEXT]\n"
    "Draws the run whose trace delayline wrote as one self-contained SVG file: the\n"
    "transit (receive time minus RTP timestamp, ms) of every frame over time with the\n"
    "lost frames along the bottom edge, and the late-loss curve: for each playout delay\n"
    "the share of frames lost or arriving later, with the delays that reach 5 % and 1 %.\n"
    "  --title TEXT        the header's title (default: the trace's file name)\n"
    "  --help, --version   this text, or the version\n";

int plot(int argc, char** argv)
{
    int status = 0;
    if (helpOrVersion(TOOL, USAGE, argc, argv, status))
        return status;
    if (argc < 3 || argv[1][0] == '-' || argv[2][0] == '-') {
        std::fputs(USAGE, stderr);
        return 2;
    }
    const char* tracePath = argv[1];
    const char* svgPath = argv[2];
    std::string title = std::strrchr(tracePath, '/') != nullptr ? std::strrchr(tracePath, '/') + 1 : tracePath;
    if (!parseOptions(TOOL, argc, argv, 3, "delayline-plot", {textOption("--title", title)}, nullptr))
        return 2;
    RunFigures figures;
    if (!readRunFigures(tracePath, figures))
        return 1;
    return replaceFile(svgPath, drawRunPlot(figures, title)) ? 0 : 1;
}

} // namespace

} // namespace delayline

int main(int argc, char** argv)
{
    using namespace delayline;
    return runTool(TOOL, plot, argc, argv);
}
