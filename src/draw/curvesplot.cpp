// Several runs in one picture: their late-loss curves overlaid.
#include <algorithm>
#include <iterator>
#include <utility>

#include "draw/plotparts.h"
#include "draw/runplot.h"
#include "draw/style.h"
#include "draw/svg.h"

namespace delayline {

namespace {

// Run k's stroke: a colour of the palette, and past the palette a dash pattern.
std::string strokeOf(size_t k)
{
    // k % colours picks the colour and k / colours the dash, both wrapping round: with 8 colours,
    // run 9 would take colour 1 and dash 1. An empty dash entry leaves the line solid.
    size_t colours = std::size(style::PALETTE);
    std::string dash = style::DASHES[(k / colours) % std::size(style::DASHES)];
    return std::string("stroke:") + style::PALETTE[k % colours] + (dash.empty() ? "" : ";stroke-dasharray:" + dash);
}

// Same colour index as strokeOf, so a run's marks match its curve.
std::string fillOf(size_t k)
{
    return std::string("fill:") + style::PALETTE[k % std::size(style::PALETTE)];
}

// "5 %: 105 ms" or "5 %: never".
std::string delayFor(const RunFigures& figures, double share, const char* name)
{
    // The condition below is evaluated first, so `delay` is filled before to_string reads it.
    int64_t delay = 0;
    return std::string(name) + ": " + (playoutDelayFor(figures, share, delay) ? std::to_string(delay) + " ms" : "never");
}

} // namespace

// Lays the sheet out from the top down, each edge derived from the one above, then draws in that
// order: header, axes, curves, legend. All runs share one pair of scales, so their curves compare
// directly.
std::string drawCurvesPlot(const std::vector<PlottedRun>& runs, const std::string& title)
{
    const double width = style::WIDTH - 2 * style::HEADER_LEFT;
    // More than four runs take two columns, with the rows rounded up: 5 runs give (5 + 1) / 2 = 3
    // rows.
    const size_t legendColumns = runs.size() > 4 ? 2 : 1;
    const size_t legendRows = (runs.size() + legendColumns - 1) / legendColumns;
    double headerBottom = style::RUN_SUMMARY_Y + style::SUMMARY_STEP * static_cast<double>(runs.size() - 1);
    double top = headerBottom + style::PANEL_GAP;
    double bottom = top + style::CURVES_HEIGHT;
    double legendTop = bottom + style::AXIS_LABELS + 22;
    double height = legendTop + style::LEGEND_STEP * static_cast<double>(legendRows) + style::BOTTOM;

    Svg svg;
    beginSvg(svg, style::WIDTH, static_cast<int>(height), style::SHEET);
    rect(svg, 0, 0, style::WIDTH, height, "fill=\"#ffffff\"");
    std::vector<std::string> summaries;
    std::vector<std::string> labels;
    std::vector<const RunFigures*> figures;
    uint64_t mostFrames = 0;
    for (const PlottedRun& run : runs) {
        // Cleaned and shortened once, as the summary and the legend both use it.
        labels.push_back(fitText(cleanUtf8(run.label), style::SUMMARY_SIZE, style::LABEL_SHARE * width));
        summaries.push_back(labels.back() + ": " + runSummary(*run.figures));
        figures.push_back(run.figures);
        mostFrames = std::max(mostFrames, run.figures->frames);
    }
    header(svg, title, summaries);

    Scale x = playoutScale(figures, style::MARGIN_LEFT, style::WIDTH - style::RUN_MARGIN_RIGHT);
    LogScale y{lowestDecadeFor(mostFrames), top, bottom};
    text(svg, style::MARGIN_LEFT, top - style::PANEL_TITLE_GAP,
         "Late-loss curves: share of frames lost or later than the playout delay", "class=\"panel-title\"");
    xAxis(svg, x, top, bottom, bottom, 1, "playout delay (ms)");
    shareAxis(svg, x, y, "missing share");
    // A curve the same as one before it goes under that one, which hides it: its legend names the one it matches.
    std::vector<std::string> curves;
    // runs.size() stands for "no match". Curves are compared as strings of drawn points, and the
    // search stops at the first match, so an entry points to the earliest run with that curve,
    // which has no match itself. An empty string, from a run without frames, matches nothing.
    std::vector<size_t> sameAs(runs.size(), runs.size());
    for (size_t k = 0; k < runs.size(); ++k) {
        curves.push_back(runs[k].figures->frames == 0 ? std::string() : lateLossPoints(*runs[k].figures, x, y));
        for (size_t j = 0; j < k && sameAs[k] == runs.size() && !curves[k].empty(); ++j)
            if (curves[j] == curves[k])
                sameAs[k] = j;
    }
    // Drawn first, so that the curve each one matches covers it.
    for (size_t k = 0; k < runs.size(); ++k)
        if (sameAs[k] != runs.size())
            polyline(svg, curves[k], "class=\"curve\" style=\"" + strokeOf(k) + "\"");
    for (size_t k = 0; k < runs.size(); ++k) {
        const RunFigures& run = *runs[k].figures;
        if (run.frames == 0 || sameAs[k] != runs.size())
            continue;
        polyline(svg, curves[k], "class=\"curve\" style=\"" + strokeOf(k) + "\"");
        // Marks the 5 % and 1 % delays quoted in the legend; a share without such a delay gets no
        // mark.
        for (double share : {0.05, 0.01}) {
            int64_t delay = 0;
            if (playoutDelayFor(run, share, delay))
                circle(svg, x(static_cast<double>(delay)), y(share), 3, "class=\"cross-point\" style=\"" + fillOf(k) + "\"");
        }
    }

    beginGroup(svg, "class=\"legend\"");
    double columnWidth = width / static_cast<double>(legendColumns);
    for (size_t k = 0; k < runs.size(); ++k) {
        // Filled column by column: with 3 rows, run 3 starts the second column at row 0.
        double left = style::MARGIN_LEFT + columnWidth * static_cast<double>(k / legendRows);
        double baseline = legendTop + style::LEGEND_STEP * static_cast<double>(k % legendRows);
        line(svg, left, baseline - 4, left + style::LEGEND_SAMPLE, baseline - 4,
             "class=\"curve\" style=\"" + strokeOf(k) + "\"");
        const RunFigures& run = *runs[k].figures;
        std::string what = run.frames == 0 ? "no frame with data"
                                           : delayFor(run, 0.05, "5 %") + ", " + delayFor(run, 0.01, "1 %");
        std::string same = sameAs[k] == runs.size() ? "" : " = " + labels[sameAs[k]];
        text(svg, left + style::LEGEND_SAMPLE + 8, baseline,
             fitText(labels[k] + same + " \xE2\x80\x94 " + what, 12, columnWidth - style::LEGEND_SAMPLE - 24), "");
    }
    endGroup(svg);
    endSvg(svg);
    // A member is not moved on return by itself; this spares copying the whole picture.
    return std::move(svg.text);
}

} // namespace delayline
