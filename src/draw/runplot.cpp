#include "draw/runplot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "draw/style.h"
#include "draw/svg.h"

namespace delayline {

namespace {

// A linear map from values to pixels.
struct Scale {
    double low, high;   // values
    double from, to;    // pixels
    double operator()(double v) const { return from + (v - low) / (high - low) * (to - from); }
};

// A round step of 1, 2 or 5 times a power of ten giving at most `maxTicks` ticks.
double tickStep(double range, int maxTicks)
{
    double raw = range / maxTicks;
    double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw)
            return m * power;
    return 10 * power;
}

// The smallest and largest transit, or 0 and 100 ms to draw when no frame arrived.
std::pair<double, double> transitRange(const RunFigures& figures)
{
    if (figures.transits.empty())
        return {0, 100};
    return {static_cast<double>(figures.transits.begin()->first), static_cast<double>(figures.transits.rbegin()->first)};
}

std::string number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", std::fabs(v) < 1e-9 ? 0.0 : v);
    return text;
}

// Grid lines and labelled ticks of both axes; x values are shown divided by `xDivisor`.
void axes(Svg& svg, const Scale& x, const Scale& y, double xDivisor, const std::string& xLabel,
          const std::string& yLabel)
{
    double xStep = tickStep(x.high - x.low, style::MAX_TICKS);
    for (double v = std::ceil(x.low / xStep) * xStep; v <= x.high + 1e-9; v += xStep) {
        line(svg, x(v), y.to, x(v), y.from, "class=\"grid\"");
        line(svg, x(v), y.from, x(v), y.from + style::TICK_LENGTH, "class=\"axis\"");
        text(svg, x(v), y.from + 18, number(v / xDivisor), "text-anchor=\"middle\"");
    }
    double yStep = tickStep(y.high - y.low, style::MAX_TICKS);
    for (double v = std::ceil(y.low / yStep) * yStep; v <= y.high + 1e-9; v += yStep) {
        line(svg, x.from, y(v), x.to, y(v), "class=\"grid\"");
        line(svg, x.from - style::TICK_LENGTH, y(v), x.from, y(v), "class=\"axis\"");
        text(svg, x.from - 8, y(v) + 4, number(v), "text-anchor=\"end\"");
    }
    line(svg, x.from, y.from, x.to, y.from, "class=\"axis\"");
    line(svg, x.from, y.from, x.from, y.to, "class=\"axis\"");
    text(svg, (x.from + x.to) / 2, y.from + 36, xLabel, "text-anchor=\"middle\"");
    text(svg, 16, (y.from + y.to) / 2, yLabel,
         "text-anchor=\"middle\" transform=\"rotate(-90 16 " + coordinate((y.from + y.to) / 2) + ")\"");
}

std::string percent(uint64_t part, uint64_t whole)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", whole == 0 ? 0.0 : 100.0 * part / whole);
    return text;
}

void lossMark(Svg& svg, double x, double bottom)
{
    double h = style::LOSS_MARK;
    polygon(svg, coordinate(x) + "," + coordinate(bottom - h) + " " + coordinate(x - h / 2) + "," +
                     coordinate(bottom) + " " + coordinate(x + h / 2) + "," + coordinate(bottom),
            "class=\"loss\"");
}

void transitPanel(Svg& svg, const RunFigures& figures)
{
    auto [minTransit, maxTransit] = transitRange(figures);
    double yLow = std::min(0.0, minTransit);
    double yHigh = std::max(yLow + 10, maxTransit * 1.05 + 1);
    double xLow = static_cast<double>(figures.firstTs);
    double xHigh = std::max(xLow + FRAME_DURATION, static_cast<double>(figures.lastTs) + FRAME_DURATION);
    Scale x{xLow, xHigh, style::MARGIN_LEFT, style::WIDTH - style::MARGIN_RIGHT};
    Scale y{yLow, yHigh, style::UPPER_BOTTOM, style::UPPER_TOP};
    text(svg, style::MARGIN_LEFT, style::UPPER_TOP - 12, "Transit per frame (lost frames along the bottom edge)",
         "class=\"title\"");
    axes(svg, x, y, 1000, "RTP timestamp (s)", "transit (ms)");
    if (!figures.inColumns) {
        for (const FramePoint& p : figures.points) {
            if (p.lost)
                lossMark(svg, x(static_cast<double>(p.ts)), style::UPPER_BOTTOM);
            else
                circle(svg, x(static_cast<double>(p.ts)), y(static_cast<double>(p.transit)), style::POINT_RADIUS,
                       "class=\"frame\"");
        }
        return;
    }
    for (size_t k = 0; k < figures.columns.size(); ++k) {
        const Column& c = figures.columns[k];
        double left = x(xLow + static_cast<double>(k * figures.columnWidth));
        double width = std::max(1.0, x(xLow + static_cast<double>((k + 1) * figures.columnWidth)) - left);
        if (c.delivered > 0) {
            double top = y(static_cast<double>(c.maxTransit));
            double height = std::max(1.5, y(static_cast<double>(c.minTransit)) - top);
            rect(svg, left, top, width, height, "class=\"frame-range\"");
        }
        if (c.lost > 0) {
            double share = static_cast<double>(c.lost) / static_cast<double>(c.lost + c.delivered);
            double height = std::max(2.0, share * style::LOSS_RANGE_HEIGHT);
            rect(svg, left, style::UPPER_BOTTOM - height, width, height, "class=\"loss-range\"",
                 std::to_string(c.lost) + " lost");
        }
    }
}

void crossing(Svg& svg, const RunFigures& figures, const Scale& x, const Scale& y, double share, const char* name,
              double noteY)
{
    int64_t delay = 0;
    line(svg, x.from, y(share), x.to, y(share), "class=\"level\"");
    if (!playoutDelayFor(figures, share, delay)) {
        text(svg, x.to - 8, noteY, std::string("never reaches ") + name + ": the losses alone are more",
             "class=\"note\" text-anchor=\"end\"");
        return;
    }
    line(svg, x(static_cast<double>(delay)), y.from, x(static_cast<double>(delay)), y.to, "class=\"cross\"");
    circle(svg, x(static_cast<double>(delay)), y(share), 3, "class=\"cross-point\"");
    text(svg, x.to - 8, noteY, std::string(name) + " missing at a playout delay of " + std::to_string(delay) + " ms",
         "class=\"note\" text-anchor=\"end\"");
}

void lateLossPanel(Svg& svg, const RunFigures& figures)
{
    auto [minTransit, maxTransit] = transitRange(figures);
    double xLow = std::min(0.0, minTransit - 1);
    double xHigh = std::max(xLow + 10, maxTransit * 1.05 + 1);
    Scale x{xLow, xHigh, style::MARGIN_LEFT, style::WIDTH - style::MARGIN_RIGHT};
    Scale y{0, 1, style::LOWER_BOTTOM, style::LOWER_TOP};
    text(svg, style::MARGIN_LEFT, style::LOWER_TOP - 12,
         "Late-loss curve: share of frames lost or later than the playout delay", "class=\"title\"");
    axes(svg, x, y, 1, "playout delay (ms)", "missing share");
    // One point per pixel column, the curve's value at the delay under it.
    std::string points;
    for (double px = x.from; px <= x.to; px += 1) {
        double delay = std::floor(xLow + (px - x.from) / (x.to - x.from) * (xHigh - xLow));
        points += coordinate(px) + "," + coordinate(y(missingShare(figures, static_cast<int64_t>(delay)))) + " ";
    }
    points.pop_back();
    polyline(svg, points, "class=\"curve\"");
    crossing(svg, figures, x, y, 0.05, "5 %", y.to + 18);
    crossing(svg, figures, x, y, 0.01, "1 %", y.to + 34);
}

} // namespace

std::string runSummary(const RunFigures& figures, const std::string& title)
{
    std::string summary = title + " — " + std::to_string(figures.frames) + " frames with data, " +
                          std::to_string(figures.lost) + " lost (" + percent(figures.lost, figures.frames) + ")";
    if (!figures.transits.empty())
        summary += ", transit min " + std::to_string(figures.transits.begin()->first) + " / median " +
                   std::to_string(percentile(figures.transits, 50)) + " / p95 " +
                   std::to_string(percentile(figures.transits, 95)) + " / max " +
                   std::to_string(figures.transits.rbegin()->first) + " ms";
    return summary + ", " + std::to_string(figures.outOfOrder) + " out of order";
}

std::string drawRunPlot(const RunFigures& figures, const std::string& title)
{
    Svg svg;
    beginSvg(svg, style::WIDTH, style::HEIGHT, style::SHEET);
    rect(svg, 0, 0, style::WIDTH, style::HEIGHT, "fill=\"#ffffff\"");
    text(svg, style::MARGIN_LEFT, style::SUMMARY_Y, runSummary(figures, title), "class=\"summary\"");
    if (figures.frames == 0) {
        text(svg, style::WIDTH / 2.0, style::HEIGHT / 2.0, "Nothing to draw: the trace has no frame with data.",
             "class=\"empty\" text-anchor=\"middle\"");
    } else {
        transitPanel(svg, figures);
        lateLossPanel(svg, figures);
    }
    endSvg(svg);
    return svg.text;
}

} // namespace delayline
