/*
 * Supplies the axes, header, summary text and curve points that pictures of runs are put together
 * from. The drawing functions append to the caller's Svg and place everything through a Scale or
 * LogScale, while other functions choose the ranges and turn a run's figures into text or
 * coordinates. The ranges must be chosen first, and the same scales passed to the axes and to the
 * points, or the curve will not match its grid.
 */
#include "draw/plotparts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "draw/style.h"

namespace delayline {

namespace {

// A round step of 1, 2 or 5 times a power of ten giving at most `maxTicks` ticks.
double tickStep(double range, int maxTicks)
{
    // With a range of 47 and 10 ticks the raw step is 4.7 and the power 1, so 5 is the first
    // candidate large enough. The range must be above 0 for the logarithm.
    double raw = range / maxTicks;
    double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw)
            return m * power;
    // The candidates reach ten times the power, so this only catches a rounding slip.
    return 10 * power;
}

// "100 %", "10 %", "1 %", "0.1 %", ... for the share 10^decade.
std::string decadeLabel(int decade)
{
    // Two more than the decade, as a share of 1 is 100 %: decade 0 gives "100 %", and decade -3
    // gives exponent -1 and "0.1 %".
    int exponent = decade + 2; // of the percentage
    if (exponent >= 0)
        return "1" + std::string(static_cast<size_t>(exponent), '0') + " %";
    return "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + "1 %";
}

std::string percentOf(uint64_t part, uint64_t whole)
{
    char text[32];
    // A whole of 0 prints as 0.0 % instead of dividing by it.
    std::snprintf(text, sizeof text, "%.1f %%", whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

// A tick label: the shortest form of `v`, no "-0".
std::string number(double v)
{
    char text[32];
    // Repeated adding of a step can miss 0 by a hair, and rounding up a small negative gives -0;
    // both print as "0".
    std::snprintf(text, sizeof text, "%g", std::fabs(v) < 1e-9 ? 0.0 : v);
    return text;
}

} // namespace

double LogScale::operator()(double share) const
{
    // Counts decades below a share of 1, held between 0 and the depth of the axis, so a share of 0
    // lands on the bottom edge. With lowestDecade -3, a share of 0.01 lies two thirds of the way
    // down. lowestDecade must be negative.
    double decades = share <= 0 ? -lowestDecade : std::min<double>(-lowestDecade, -std::log10(share));
    return top + std::max(0.0, decades) / -lowestDecade * (bottom - top);
}

int lowestDecadeFor(uint64_t frames)
{
    int decade = 0;
    // Goes down until one frame's share fits on the axis: 1000 frames give -3 and 1001 give -4.
    // Small runs, and a count of 0, still get three decades.
    for (uint64_t power = 1; power < frames; power *= 10)
        --decade;
    return std::min(decade, -3);
}

void xAxis(Svg& svg, const Scale& x, double top, double bottom, double labelTop, double divisor,
           const std::string& label)
{
    double step = tickStep(x.high - x.low, style::MAX_TICKS);
    // Starts at the first multiple of the step at or above the low end: from -3 with a step of 5
    // the first tick is 0. The 1e-9 keeps a tick on the high end that rounding has pushed just
    // past it.
    for (double v = std::ceil(x.low / step) * step; v <= x.high + 1e-9; v += step) {
        line(svg, x(v), top, x(v), bottom, "class=\"grid\"");
        line(svg, x(v), labelTop - 4, x(v), labelTop - 4 + style::TICK_LENGTH, "class=\"axis\"");
        // The divisor changes the label only, not the position: 1000 would show a value in ms as
        // seconds.
        text(svg, x(v), labelTop + 14, number(v / divisor), "text-anchor=\"middle\"");
    }
    line(svg, x.from, bottom, x.to, bottom, "class=\"axis\"");
    text(svg, (x.from + x.to) / 2, labelTop + 32, label, "text-anchor=\"middle\"");
}

void yAxis(Svg& svg, const Scale& x, const Scale& y, const std::string& label)
{
    double step = tickStep(y.high - y.low, style::MAX_TICKS);
    // The same walk over multiples of the step as in xAxis, with the same allowance at the high
    // end.
    for (double v = std::ceil(y.low / step) * step; v <= y.high + 1e-9; v += step) {
        line(svg, x.from, y(v), x.to, y(v), "class=\"grid\"");
        line(svg, x.from - style::TICK_LENGTH, y(v), x.from, y(v), "class=\"axis\"");
        text(svg, x.from - 8, y(v) + 4, number(v), "text-anchor=\"end\"");
    }
    line(svg, x.from, y.from, x.from, y.to, "class=\"axis\"");
    double middle = (y.from + y.to) / 2;
    text(svg, 16, middle, label, "text-anchor=\"middle\" transform=\"rotate(-90 16 " + coordinate(middle) + ")\"");
}

void shareAxis(Svg& svg, const Scale& x, const LogScale& y, const std::string& label)
{
    for (int decade = 0; decade >= y.lowestDecade; --decade) {
        double share = std::pow(10.0, decade);
        // The minor lines belong to the decade below the current one: at decade 0 they stand at
        // 0.2 and 0.5. The lowest decade has none, as they would fall under the axis.
        if (decade > y.lowestDecade)
            for (double minor : {2.0, 5.0})
                line(svg, x.from, y(minor * share / 10), x.to, y(minor * share / 10), "class=\"minor\"");
        line(svg, x.from, y(share), x.to, y(share), "class=\"grid\"");
        line(svg, x.from - style::TICK_LENGTH, y(share), x.from, y(share), "class=\"axis\"");
        text(svg, x.from - 8, y(share) + 4, decadeLabel(decade), "text-anchor=\"end\"");
    }
    for (double level : {0.05, 0.01}) {
        line(svg, x.from, y(level), x.to, y(level), "class=\"level\"");
        // The exact comparison holds because the level is a copy of the same literal.
        text(svg, x.to + 6, y(level) + 4, level == 0.05 ? "5 %" : "1 %", "class=\"note\"");
    }
    line(svg, x.from, y.bottom, x.from, y.top, "class=\"axis\"");
    double middle = (y.top + y.bottom) / 2;
    text(svg, 16, middle, label, "text-anchor=\"middle\" transform=\"rotate(-90 16 " + coordinate(middle) + ")\"");
}

// Returns the baseline of the last summary line, so that the caller can place what follows.
double header(Svg& svg, const std::string& title, const std::vector<std::string>& summaries)
{
    double width = style::WIDTH - 2 * style::HEADER_LEFT;
    std::string clean = cleanUtf8(title);
    titledText(svg, style::HEADER_LEFT, style::TITLE_Y, fitText(clean, style::TITLE_SIZE * 1.15, width), clean,
               "class=\"title\"");
    double y = style::RUN_SUMMARY_Y;
    for (const std::string& summary : summaries) {
        std::string line = cleanUtf8(summary);
        // Smaller type before anything is cut, in steps of 0.1 px.
        double fitting = std::floor(width / std::max(1.0, textWidth(line, 1)) * 10) / 10;
        // The width at size 1 divides the room available: 1000 px for a text 80 wide gives 12.5.
        // Below the minimum size the type shrinks no further and fitText cuts the line instead.
        double size = std::clamp(fitting, style::MIN_SUMMARY_SIZE, style::SUMMARY_SIZE);
        std::string attributes = "class=\"summary\"";
        if (size < style::SUMMARY_SIZE)
            attributes += " style=\"font-size:" + coordinate(size) + "px\"";
        text(svg, style::HEADER_LEFT, y, fitText(line, size, width), attributes);
        y += style::SUMMARY_STEP;
    }
    return y - style::SUMMARY_STEP;
}

std::string runSummary(const RunFigures& figures)
{
    std::string summary = std::to_string(figures.frames) + " frames with data in " + std::to_string(figures.packets) +
                          " packets, " + std::to_string(figures.lostPackets) + " lost (" +
                          percentOf(figures.lostPackets, figures.packets) + "), ";
    const DelayFigures& delays = figures.packetFigures;
    // With no arrivals the minimum, median and maximum describe nothing, so they are not printed.
    if (delays.count == 0)
        summary += "no packet arrived";
    else
        summary += "delay min " + std::to_string(delays.min) + " / median " + std::to_string(delays.median) +
                   " / p95 " + std::to_string(delays.p95) + " / max " + std::to_string(delays.max) + " ms";
    return summary + ", " + std::to_string(figures.outOfOrder) + " out of order";
}

std::string lateLossPoints(const RunFigures& figures, const Scale& x, const LogScale& y)
{
    // Every frame is missing below the smallest transit; each distinct
    // transit t takes its frames off from t on.
    std::vector<std::pair<double, double>> points{{x.from, y(1)}};
    // Every share divides by this, so the caller must skip runs without frames.
    double frames = static_cast<double>(figures.frames);
    uint64_t missing = figures.frames;
    // Relies on ascending values to move rightwards. For 4 frames of which 3 have a transit of 20,
    // the share stays 1 up to 20, drops to 0.25 there and keeps that to the right edge.
    for (TallyCursor c{&figures.transits}; nextValue(c);) {
        double px = std::clamp(x(static_cast<double>(c.value)), x.from, x.to);
        double before = y(static_cast<double>(missing) / frames);
        missing -= c.count;
        double after = y(static_cast<double>(missing) / frames);
        // The size test protects the starting point, which is not the end of a step. Merging drops
        // closer than 0.05 px keeps the text short when a run has many distinct transits.
        if (points.size() >= 2 && std::fabs(points.back().first - px) < 0.05) {
            points.back().second = after; // the same pixel: one vertical step
        } else {
            points.push_back({px, before});
            points.push_back({px, after});
        }
    }
    // No share of 0 on a logarithmic axis: the curve ends where it drops to the bottom edge.
    if (missing > 0)
        points.push_back({x.to, y(static_cast<double>(missing) / frames)});
    std::string text;
    for (const auto& [px, py] : points)
        text += coordinate(px) + "," + coordinate(py) + " ";
    // Drops the trailing space; the starting point is always there, so the text is not empty.
    text.pop_back();
    return text;
}

Scale playoutScale(const std::vector<const RunFigures*>& runs, double from, double to)
{
    double low = 0, high = 0;
    bool any = false;
    for (const RunFigures* run : runs) {
        if (run->transits.total == 0)
            continue;
        double first = static_cast<double>(tallyMin(run->transits));
        double last = static_cast<double>(tallyMax(run->transits));
        // The first run with transits sets both limits, so that the initial zeros do not count as
        // data.
        low = any ? std::min(low, first) : first;
        high = any ? std::max(high, last) : last;
        any = true;
    }
    // Without any transit a plain range of 0 to 100 still lets the axes be drawn.
    if (!any)
        return Scale{0, 100, from, to};
    // Zero is always in view, and a smallest transit of 0 moves the left end to -1 so that the
    // stretch before the first drop shows.
    double xLow = std::min(0.0, low - 1);
    // At least 10 ms wide, which keeps the tick step above 0. A largest transit of 200 ends the
    // axis at 211.
    return Scale{xLow, std::max(xLow + 10, high * 1.05 + 1), from, to};
}

} // namespace delayline
