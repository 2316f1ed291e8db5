/*
 * Builds the SVG picture of one run by appending elements to a single Svg text, so whatever is
 * written later paints over what came before. drawRunPlot fixes the vertical layout, opens the
 * document, writes the header, then hands the same figures to the delay panel with its loss strip
 * and to the late-loss panel. Each panel sets up its own scales and draws its axes before its
 * data. Long runs come summarised in columns, others as single frame points, and figures.inColumns
 * picks the drawing for both the delays and the losses.
 */
#include "draw/runplot.h"

#include <algorithm>
#include <utility>

#include "draw/plotparts.h"
#include "draw/style.h"
#include "draw/svg.h"

namespace delayline {

namespace {

// Where the parts of a run's picture go, from the top down.
struct Layout {
    // All values are y pixels growing downwards; notes is a text baseline and height is that of
    // the whole picture.
    double delayTop, delayBottom, stripTop, stripBottom;
    double curveTop, curveBottom, notes, height;
};

// Each position is derived from the one above it, so a changed size in style moves everything
// below. A header baseline of 45 puts the delay panel at 93 to 353, the strip at 361 to 389, the
// curve at 477 to 697, the notes at 755 and the total height at 771.
Layout layoutBelow(double headerBottom)
{
    Layout l{};
    l.delayTop = headerBottom + style::PANEL_GAP;
    l.delayBottom = l.delayTop + style::DELAY_HEIGHT;
    l.stripTop = l.delayBottom + style::STRIP_GAP;
    l.stripBottom = l.stripTop + style::STRIP_HEIGHT;
    l.curveTop = l.stripBottom + style::AXIS_LABELS + style::PANEL_GAP;
    l.curveBottom = l.curveTop + style::CURVE_HEIGHT;
    l.notes = l.curveBottom + style::AXIS_LABELS + 18;
    l.height = l.notes + style::BOTTOM;
    return l;
}

void panelTitle(Svg& svg, double top, const std::string& title)
{
    text(svg, style::MARGIN_LEFT, top - style::PANEL_TITLE_GAP, title, "class=\"panel-title\"");
}

// The columns' delays: light min-max whiskers, the p5-p95 bands over them (on a long run a
// whisker is wider than its column, and drawn last it would hide its neighbours' bands), and
// the median joined across them.
void drawColumns(Svg& svg, const RunFigures& figures, const Scale& x, const Scale& y)
{
    std::string bands, median;
    // True while the previous column had delays; an empty column resets it, so the median line
    // breaks at a gap instead of bridging it.
    bool joined = false;
    auto at = [&](int64_t delay) { return y(static_cast<double>(delay)); };
    for (size_t j = 0; j < figures.columns.size(); ++j) {
        // Columns are numbered in multiples of their width: with firstColumn 3 and width 100,
        // index 2 covers timestamps 500 to 600. The first and last may reach past the run, hence
        // the clamping to the panel's edges.
        int64_t start = (figures.firstColumn + static_cast<int64_t>(j)) * figures.columnWidth;
        double left = std::max(x.from, x(static_cast<double>(start)));
        double right = std::min(x.to, x(static_cast<double>(start + figures.columnWidth)));
        const DelayFigures& delays = figures.columns[j].figures;
        if (delays.count == 0) {
            joined = false;
            continue;
        }
        double centre = (left + right) / 2;
        double low = at(delays.min);
        double high = at(delays.max);
        // The y scale is flipped, so the smallest delay has the larger pixel value; whiskers
        // shorter than a pixel are left out.
        if (low - high >= 1)
            line(svg, centre, high, centre, low, "class=\"frame-range\"");
        // Bands are collected apart and appended after the loop, which puts them above all
        // whiskers and under the median.
        Svg band;
        double top = at(delays.p95);
        rect(band, left, top, std::max(1.0, right - left), std::max(1.5, at(delays.p5) - top), "class=\"frame-band\"");
        bands += band.text;
        // Gives path commands such as "M10,50 L12,48 M20,40", where the second M starts afresh
        // after a gap.
        median += (joined ? " L" : (median.empty() ? "M" : " M")) + coordinate(centre) + "," + coordinate(at(delays.median));
        joined = true;
    }
    svg.text += bands;
    if (!median.empty())
        path(svg, median, "class=\"frame-median\"");
}

// What the columns draw, right of the panel's title: band, median and whisker, each with its name.
void columnKey(Svg& svg, double right, double baseline)
{
    beginGroup(svg, "class=\"column-key\"");
    double x = right - 246;
    rect(svg, x, baseline - 10, 14, 10, "class=\"key-band\"");
    text(svg, x + 19, baseline, "p5\xE2\x80\x93p95", "");
    x += 76;
    line(svg, x, baseline - 5, x + 16, baseline - 5, "class=\"key-median\"");
    text(svg, x + 21, baseline, "median", "");
    x += 80;
    line(svg, x + 4, baseline - 12, x + 4, baseline + 1, "class=\"key-range\"");
    text(svg, x + 12, baseline, "min\xE2\x80\x93max", "");
    endGroup(svg);
}

// Takes the delay panel's x scale, so a loss lines up with the delays above it. Single frames get
// full-height ticks; columns get bars growing from the bottom with the share lost.
void lossStrip(Svg& svg, const RunFigures& figures, const Scale& x, double top, double bottom)
{
    beginGroup(svg, "class=\"loss-strip\"");
    rect(svg, x.from, top, x.to - x.from, bottom - top, "class=\"strip\"");
    text(svg, x.from - 8, (top + bottom) / 2 + 4, "lost", "text-anchor=\"end\"");
    if (!figures.inColumns) {
        for (const FramePoint& p : figures.points)
            if (p.lost)
                rect(svg, x(static_cast<double>(p.ts) + FRAME_DURATION / 2.0) - style::LOSS_TICK / 2, top,
                     style::LOSS_TICK, bottom - top, "class=\"loss\"");
    } else {
        for (size_t j = 0; j < figures.columns.size(); ++j) {
            const Column& c = figures.columns[j];
            if (c.lost == 0)
                continue;
            uint64_t frames = c.lost + c.figures.count;
            int64_t start = (figures.firstColumn + static_cast<int64_t>(j)) * figures.columnWidth;
            double left = std::max(x.from, x(static_cast<double>(start)));
            double right = std::min(x.to, x(static_cast<double>(start + figures.columnWidth)));
            // 3 of 60 frames lost in a 28 px strip gives 1.4 px; 1 of 60 would give 0.47 and is
            // raised to 1 so that it stays visible.
            double height = std::max(1.0, static_cast<double>(c.lost) / static_cast<double>(frames) * (bottom - top));
            rect(svg, left, bottom - height, std::max(1.0, right - left), height, "class=\"loss-range\"",
                 std::to_string(c.lost) + " of " + std::to_string(frames) + " frames lost");
        }
    }
    endGroup(svg);
}

void delayPanel(Svg& svg, const RunFigures& figures, const Layout& l)
{
    double xLow = static_cast<double>(figures.minTs);
    // Ending one frame after the last timestamp leaves room for that frame and keeps the range
    // from being empty when the run has a single frame.
    Scale x{xLow, static_cast<double>(figures.maxTs) + FRAME_DURATION, style::MARGIN_LEFT,
            style::WIDTH - style::RUN_MARGIN_RIGHT};
    const DelayFigures& delays = figures.packetFigures;
    double low = delays.count == 0 ? 0 : std::min(0.0, static_cast<double>(delays.min));
    double high = delays.count == 0 ? 100 : static_cast<double>(delays.max) * 1.05 + 1;
    // Zero stays in range even when all delays are positive, and a largest delay of 200 gives a
    // top of 211. The span of at least 10 ms keeps Scale from dividing by zero.
    Scale y{low, std::max(low + 10, high), l.delayBottom, l.delayTop};
    panelTitle(svg, l.delayTop, "Network delay per frame: its packet's receive time minus its slot's send time");
    // Labels start below the strip, not the panel, because the two share this axis.
    xAxis(svg, x, l.delayTop, l.delayBottom, l.stripBottom, 1000, "RTP timestamp (s)");
    yAxis(svg, x, y, "delay (ms)");
    if (figures.inColumns) {
        drawColumns(svg, figures, x, y);
        columnKey(svg, x.to, l.delayTop - style::PANEL_TITLE_GAP);
    } else {
        for (const FramePoint& p : figures.points)
            if (!p.lost)
                circle(svg, x(static_cast<double>(p.ts) + FRAME_DURATION / 2.0),
                       y(static_cast<double>(pointDelay(figures, p))), style::POINT_RADIUS, "class=\"frame\"");
    }
    lossStrip(svg, figures, x, l.stripTop, l.stripBottom);
}

// Marks where the curve comes down to the given share, with a dashed drop line to the axis and a
// note. When playoutDelayFor finds no such delay, only the note is written.
void crossing(Svg& svg, const RunFigures& figures, const Scale& x, const LogScale& y, double share,
              const char* name, double noteX, const char* anchor, double noteY)
{
    int64_t delay = 0;
    std::string attributes = std::string("class=\"note\" text-anchor=\"") + anchor + "\"";
    if (!playoutDelayFor(figures, share, delay)) {
        text(svg, noteX, noteY, std::string("never reaches ") + name + ": the losses alone are more", attributes);
        return;
    }
    double px = x(static_cast<double>(delay));
    line(svg, px, y(share), px, y.bottom, "class=\"cross\"");
    circle(svg, px, y(share), 3, "class=\"cross-point\"");
    text(svg, noteX, noteY, std::string(name) + " missing at a playout delay of " + std::to_string(delay) + " ms",
         attributes);
}

void lateLossPanel(Svg& svg, const RunFigures& figures, const Layout& l)
{
    Scale x = playoutScale({&figures}, style::MARGIN_LEFT, style::WIDTH - style::RUN_MARGIN_RIGHT);
    // The lowest decade is -3 or less, so the 5 % and 1 % levels lie above the panel's bottom.
    LogScale y{lowestDecadeFor(figures.frames), l.curveTop, l.curveBottom};
    panelTitle(svg, l.curveTop, "Late-loss curve: share of frames lost or later than the playout delay");
    xAxis(svg, x, l.curveTop, l.curveBottom, l.curveBottom, 1, "playout delay (ms)");
    shareAxis(svg, x, y, "missing share");
    polyline(svg, lateLossPoints(figures, x, y), "class=\"curve\"");
    crossing(svg, figures, x, y, 0.05, "5 %", x.from, "start", l.notes);
    // Both notes share one baseline, anchored at opposite ends to keep them apart.
    crossing(svg, figures, x, y, 0.01, "1 %", x.to, "end", l.notes);
}

} // namespace

std::string drawRunPlot(const RunFigures& figures, const std::string& title)
{
    Layout l = layoutBelow(style::RUN_SUMMARY_Y);
    Svg svg;
    // Room for the whole document from the start (pages unwritten cost no
    // memory): growing by doubling would copy it, twice its size at once.
    svg.text.reserve(65536 + (figures.inColumns ? 512 * figures.columns.size() : 128 * figures.points.size()));
    beginSvg(svg, style::WIDTH, static_cast<int>(l.height), style::SHEET);
    rect(svg, 0, 0, style::WIDTH, l.height, "fill=\"#ffffff\"");
    header(svg, title, {runSummary(figures)});
    // Without frames there is no time range or share to scale by, so both panels are skipped;
    // header and closing tag are still written.
    if (figures.frames == 0) {
        text(svg, style::WIDTH / 2.0, l.height / 2, "Nothing to draw: the trace has no frame with data.",
             "class=\"empty\" text-anchor=\"middle\"");
    } else {
        delayPanel(svg, figures, l);
        lateLossPanel(svg, figures, l);
    }
    endSvg(svg);
    // A member of a local is not moved implicitly on return; without std::move the whole document
    // would be copied.
    return std::move(svg.text);
}

} // namespace delayline
