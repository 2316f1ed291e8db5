/*
 * Draws a playout replay as an SVG: the missing share of a fixed delay as a stepped line, and each
 * strategy as a labelled point. The ranges of both axes come from the replay and the rows
 * together, so they are settled before the axes are drawn. The curve returns its corners, which
 * label placement then uses as obstacles along with the points and the labels already placed.
 * Drawing order is stacking order: axes, curve, then each group's leader, point and label. Rows
 * that land on the same spot are merged first and share one point and label.
 */
#include "draw/playoutplot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "draw/plotparts.h"
#include "draw/style.h"
#include "draw/svg.h"

namespace delayline {

namespace {

// The picture's own sizes; width, margins and the shared look come from style.h.
constexpr int HEIGHT = 560;
constexpr double TOP = 70, LOG_BOTTOM = 430; // the decades of the share
constexpr double ZERO_Y = 458;               // where a share of 0 is drawn
constexpr double AXIS_Y = 472;
constexpr double POINT = 5;
constexpr double LABEL_HEIGHT = 14, GLYPH_WIDTH = 7;
constexpr const char* COLOURS[] = {"#e07b00", "#2ca02c", "#9467bd", "#d62728", "#8c564b", "#17becf"};
constexpr const char* SHEET =
    ".strategy text{font-size:12px;paint-order:stroke;stroke:#fff;stroke-width:3px;stroke-linejoin:round}"
    ".leader{stroke:#888;stroke-width:1}.label-ground{fill:#fff;fill-opacity:0.85}"
    ".strategy circle{stroke:#222;stroke-width:1}"
    ".zero{stroke:#ccc;stroke-width:1;stroke-dasharray:2 3}";

struct Frame {
    Scale x;        // ms
    double decades; // the lowest share drawn is 10^-decades
    double y(double share) const
    {
        // The logarithm has no value at 0, hence a line of its own. With decades = 2, a share of 1
        // gives 70, 0.1 gives 70 + 1/2 * 360 = 250 and 0.01 gives 430.
        if (share <= 0)
            return ZERO_Y;
        return TOP + (-std::log10(share)) / decades * (LOG_BOTTOM - TOP);
    }
};

std::string fixed2(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

void axes(Svg& svg, const Frame& f)
{
    xAxis(svg, f.x, TOP, AXIS_Y, AXIS_Y + 4, 1, "mean playout delay (ms)");
    double left = f.x.from, right = f.x.to;
    for (int k = 0; k <= static_cast<int>(f.decades); ++k) {
        double share = std::pow(10.0, -k);
        line(svg, left, f.y(share), right, f.y(share), "class=\"grid\"");
        line(svg, left - style::TICK_LENGTH, f.y(share), left, f.y(share), "class=\"axis\"");
        char label[32];
        // Decimals start at the third decade: k = 0 gives "100", k = 2 gives "1" and k = 3 gives
        // "0.1".
        std::snprintf(label, sizeof label, "%.*f", std::max(0, k - 2), 100 * share);
        text(svg, left - 8, f.y(share) + 4, label, "text-anchor=\"end\"");
    }
    line(svg, left, ZERO_Y, right, ZERO_Y, "class=\"zero\"");
    text(svg, left - 8, ZERO_Y + 4, "none", "text-anchor=\"end\"");
    line(svg, left, AXIS_Y, left, TOP, "class=\"axis\"");
    double middle = (TOP + LOG_BOTTOM) / 2;
    text(svg, 16, middle, "missing share, % (lost or late)",
         "text-anchor=\"middle\" transform=\"rotate(-90 16 " + coordinate(middle) + ")\"");
}

// The fixed-delay curve as steps: 1 below the smallest transit, falling at each. Gives its corners.
std::vector<std::pair<double, double>> curve(Svg& svg, const Frame& f, const std::vector<CurveStep>& steps)
{
    // Each step adds two corners at its delay, the first at the old share and the second at the
    // new, which makes the line square. Steps (20, 0.5) and (30, 0.1) run flat at 1 up to 20, drop
    // to 0.5, run to 30 and drop to 0.1. The steps must come in order of delay; without steps the
    // line is flat at 1.
    double share = 1;
    std::vector<std::pair<double, double>> corners{{f.x.from, f.y(share)}};
    for (const CurveStep& step : steps) {
        double x = f.x(static_cast<double>(step.delay));
        corners.emplace_back(x, f.y(share));
        corners.emplace_back(x, f.y(step.share));
        share = step.share;
    }
    corners.emplace_back(f.x.to, f.y(share));
    std::string points;
    for (const auto& [x, y] : corners)
        points += (points.empty() ? "" : " ") + coordinate(x) + "," + coordinate(y);
    polyline(svg, points, "class=\"curve\"");
    return corners;
}

std::string rowText(const PlayoutRow& row)
{
    return row.strategy + ": " + std::to_string(row.frames) + " frames, " + std::to_string(row.lost) + " lost, " +
           std::to_string(row.late) + " late, missing " + fixed2(100 * row.missingShare) + " %, mean delay " +
           fixed2(row.meanDelay) + " ms, p95 delay " + fixed2(row.p95Delay) + " ms, " +
           std::to_string(row.adjustments) + " adjustments, mouth-to-ear " + fixed2(row.mouthToEar) + " ms, MOS " +
           fixed2(row.mos) + (row.unreachable ? ", unreachable" : "");
}

struct Box {
    double left, top, right, bottom;
};

// The comparisons are strict: boxes that just touch do not overlap, so labels stacked a line apart
// fit.
bool overlaps(const Box& a, const std::vector<Box>& placed)
{
    for (const Box& b : placed)
        if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom)
            return true;
    return false;
}

// The curve's segments, each a thin box, for the labels to keep clear of.
std::vector<Box> curveBoxes(const std::vector<std::pair<double, double>>& points)
{
    constexpr double CLEARANCE = 2;
    std::vector<Box> boxes;
    // Consecutive corners bound a horizontal or vertical segment, which has no thickness; the
    // clearance makes it 4 wide. Fewer than two points give no boxes.
    for (size_t k = 1; k < points.size(); ++k) {
        auto [x0, y0] = points[k - 1];
        auto [x1, y1] = points[k];
        boxes.push_back({std::min(x0, x1) - CLEARANCE, std::min(y0, y1) - CLEARANCE, std::max(x0, x1) + CLEARANCE,
                         std::max(y0, y1) + CLEARANCE});
    }
    return boxes;
}

// The label beside its point: right of it, left of it or centred over it, each moved a line at a time away from the
// nearer edge first, until it covers no point, no label drawn before it and no part of the curve,
// and stays inside the panel. Where no place is free, the first that misses the points and labels.
Box placeLabel(double x, double y, size_t length, const std::vector<Box>& taken, const std::vector<Box>& curve)
{
    double width = GLYPH_WIDTH * static_cast<double>(length);
    auto outside = [](const Box& b) {
        return b.top < TOP - LABEL_HEIGHT || b.bottom > AXIS_Y - 2 || b.left < style::MARGIN_LEFT + 2 ||
               b.right > style::WIDTH - 4;
    };
    // y grows downwards, so a point in the upper half (y below 271) tries the places under it
    // first.
    double first = y < (TOP + AXIS_Y) / 2 ? 1 : -1;
    bool haveFallback = false;
    Box fallback{};
    for (int shift = 0; shift < 40; ++shift) {
        // Shifts 1, 2, 3 and 4 give offsets of 14, -14, 28 and -28 times `first`; the last, 39,
        // gives 280.
        double dy = shift == 0 ? 0 : (shift % 2 == 1 ? first : -first) * ((shift + 1) / 2) * LABEL_HEIGHT;
        for (double left : {x + 8, x - 8 - width, x - width / 2}) {
            if (left == x - width / 2 && shift == 0)
                continue; // centred on the point itself
            Box box{left, y + dy - LABEL_HEIGHT / 2, left + width, y + dy + LABEL_HEIGHT / 2};
            if (outside(box) || overlaps(box, taken))
                continue;
            if (!overlaps(box, curve))
                return box;
            // Only the first such place is kept, as later shifts lie no nearer to the point.
            if (!haveFallback) {
                haveFallback = true;
                fallback = box;
            }
        }
    }
    // With no free place at all, the label goes right of its point, whatever it covers.
    return haveFallback ? fallback : Box{x + 8, y - LABEL_HEIGHT / 2, x + 8 + width, y + LABEL_HEIGHT / 2};
}

// The strategies whose points coincide, drawn as one: the index of each group's first row.
std::vector<std::vector<size_t>> pointGroups(const Frame& f, const std::vector<PlayoutRow>& rows)
{
    std::vector<std::vector<size_t>> groups;
    // Each row is compared with the first row of a group, within half a unit on both axes, and
    // joins the first group that fits. Points at x = 100, 100.4 and 100.8 on one height make two
    // groups, as the third is 0.8 from the first. A group holds all its row indices, in row order.
    for (size_t i = 0; i < rows.size(); ++i) {
        double x = f.x(rows[i].meanDelay), y = f.y(rows[i].missingShare);
        auto same = std::find_if(groups.begin(), groups.end(), [&](const std::vector<size_t>& g) {
            const PlayoutRow& r = rows[g.front()];
            return std::fabs(f.x(r.meanDelay) - x) < 0.5 && std::fabs(f.y(r.missingShare) - y) < 0.5;
        });
        if (same == groups.end())
            groups.push_back({i});
        else
            same->push_back(i);
    }
    return groups;
}

// The names of a group and the MOS of each, once when they share it: "fixed:5% = fixed:1% (MOS 4.10)".
std::string groupLabel(const std::vector<PlayoutRow>& rows, const std::vector<size_t>& group)
{
    auto mosText = [](const PlayoutRow& row) { return row.unreachable ? std::string("unreachable") : "MOS " + fixed2(row.mos); };
    // Compared as printed text: 4.101 and 4.104 both read "MOS 4.10" and count as the same.
    bool oneMos = std::all_of(group.begin(), group.end(),
                              [&](size_t i) { return mosText(rows[i]) == mosText(rows[group.front()]); });
    std::string label;
    for (size_t i : group) {
        label += label.empty() ? "" : oneMos ? " = " : ", ";
        label += rows[i].strategy + (oneMos ? "" : " (" + mosText(rows[i]) + ")");
    }
    return oneMos ? label + " (" + mosText(rows[group.front()]) + ")" : label;
}

void strategyPoints(Svg& svg, const Frame& f, const std::vector<PlayoutRow>& rows,
                    const std::vector<std::pair<double, double>>& curvePoints)
{
    std::vector<std::vector<size_t>> groups = pointGroups(f, rows);
    std::vector<Box> points, labels, curve = curveBoxes(curvePoints);
    for (const std::vector<size_t>& group : groups) {
        // All points are collected before any label is placed, so a label also avoids points drawn
        // after it.
        double x = f.x(rows[group.front()].meanDelay), y = f.y(rows[group.front()].missingShare);
        points.push_back({x - POINT, y - POINT, x + POINT, y + POINT});
    }
    for (size_t g = 0; g < groups.size(); ++g) {
        const PlayoutRow& row = rows[groups[g].front()];
        double x = f.x(row.meanDelay), y = f.y(row.missingShare);
        std::vector<Box> taken = labels;
        // The group's own point is left out, as the offsets in placeLabel already clear its radius
        // of 5: 8 to either side, and at least 7 above or below for a centred label.
        for (size_t j = 0; j < points.size(); ++j)
            if (j != g)
                taken.push_back(points[j]);
        std::string label = groupLabel(rows, groups[g]);
        Box box = placeLabel(x, y, label.size(), taken, curve);
        labels.push_back(box);
        // Chosen by the index of the first row rather than the group number, so merging rows does
        // not shift the colours of later ones. Colours repeat after six.
        std::string colour = COLOURS[groups[g].front() % (sizeof COLOURS / sizeof COLOURS[0])];
        std::string title;
        for (size_t i : groups[g])
            title += (title.empty() ? "" : "\n") + rowText(rows[i]);
        svg.text += "<g class=\"strategy\"><title>" + escapeXml(title) + "</title>\n";
        // A label straight beside its point sits 8 away, within the limit of 9, and gets no
        // leader. For the others the clamps find the nearest point of the box.
        double middle = (box.top + box.bottom) / 2;
        // A leader from the point to the nearest edge of a label moved off its line.
        if (std::fabs(middle - y) > 1 || box.left > x + 9 || box.right < x - 9)
            line(svg, x, y, std::clamp(x, box.left, box.right), std::clamp(y, box.top, box.bottom),
                 "class=\"leader\"");
        circle(svg, x, y, POINT, "fill=\"" + colour + "\"");
        // A light ground under the label, so that nothing drawn behind it runs through its text.
        rect(svg, box.left - 2, box.top + 1, box.right - box.left + 4, box.bottom - box.top - 1,
             "class=\"label-ground\"");
        text(svg, box.left, box.bottom - 3, label, "");
        svg.text += "</g>\n";
    }
}

} // namespace

std::string drawPlayoutPlot(const PlayoutReplay& replay, const std::vector<PlayoutRow>& rows,
                            const std::string& title)
{
    Svg svg;
    beginSvg(svg, style::WIDTH, HEIGHT, std::string(style::SHEET) + SHEET);
    rect(svg, 0, 0, style::WIDTH, HEIGHT, "fill=\"#ffffff\"");
    std::string summary = title + " — " + std::to_string(replay.frames) + " frames with data, " +
                          std::to_string(replay.lost) + " lost, " + std::to_string(replay.talkspurts.size()) +
                          " talkspurts";
    text(svg, style::MARGIN_LEFT, style::SUMMARY_Y, summary, "class=\"summary\"");
    // Without frames there is nothing to scale the axes by, but the document is still closed
    // properly.
    if (replay.frames == 0) {
        text(svg, style::WIDTH / 2.0, HEIGHT / 2.0, "Nothing to draw: the trace has no frame with data.",
             "class=\"empty\" text-anchor=\"middle\"");
        endSvg(svg);
        return svg.text;
    }
    text(svg, style::MARGIN_LEFT, TOP - 12,
         "Missing share over mean playout delay: the line is a fixed delay, each point a strategy", "class=\"title\"");
    // Starts at 0 to 10 and only widens, so the axis keeps a readable span when all delays are
    // tiny.
    double low = 0, high = 10;
    if (!replay.transits.empty()) {
        low = std::min(low, static_cast<double>(replay.transits.begin()->first) - 1);
        high = std::max(high, static_cast<double>(replay.transits.rbegin()->first));
    }
    for (const PlayoutRow& row : rows) {
        low = std::min(low, row.meanDelay);
        high = std::max(high, row.meanDelay);
    }
    // Decades down to the smallest share above 0 that is drawn, at least two.
    std::vector<CurveStep> steps = fixedDelayCurve(replay.transits, replay.frames, replay.lost);
    // Shares of 0 are left out, since they have no logarithm and are drawn at ZERO_Y.
    double smallest = 1;
    for (const CurveStep& step : steps)
        if (step.share > 0)
            smallest = std::min(smallest, step.share);
    for (const PlayoutRow& row : rows)
        if (row.missingShare > 0)
            smallest = std::min(smallest, row.missingShare);
    // Leaves room on the right: 0 to 100 becomes 0 to 109.
    Scale x{low, low + (high - low) * 1.08 + 1, style::MARGIN_LEFT, style::WIDTH - style::MARGIN_RIGHT};
    // A smallest share of 0.003 gives 2.52, rounded up to 3 decades. The 1e-9 keeps a rounding
    // error in an exact power, such as 0.001, from adding a decade.
    Frame f{x, std::max(2.0, std::ceil(-std::log10(smallest) - 1e-9))};
    axes(svg, f);
    // curve() runs while the arguments are evaluated, so the line lies beneath the points.
    strategyPoints(svg, f, rows, curve(svg, f, steps));
    endSvg(svg);
    return svg.text;
}

} // namespace delayline
