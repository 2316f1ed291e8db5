// The rows of the playout strategies as an aligned table and as CSV.
#include <algorithm>
#include <cstdio>

#include "analysis/playout.h"

namespace delayline {

namespace {

std::string fixedPoint(double v, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// A CSV field: quoted, its quotes doubled, when it holds a comma, a quote or a line break.
std::string csvField(const std::string& s)
{
    if (s.find_first_of(",\"\r\n") == std::string::npos)
        return s;
    std::string quoted = "\"";
    for (char c : s) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + "\"";
}

std::vector<std::string> cells(const PlayoutRow& row, bool csv)
{
    return {csv ? csvField(row.spec) : row.spec,
            std::to_string(row.frames),
            std::to_string(row.lost),
            std::to_string(row.late),
            csv ? fixedPoint(row.missingShare, 6) : fixedPoint(100 * row.missingShare, 2) + " %",
            fixedPoint(row.meanDelay, 2),
            fixedPoint(row.p95Delay, 2),
            std::to_string(row.adjustments)};
}

} // namespace

std::string formatPlayoutCsv(const std::vector<PlayoutRow>& rows)
{
    std::string out = "strategy,frames,lost,late,missing_share,mean_delay,p95_delay,adjustments\n";
    for (const PlayoutRow& row : rows) {
        std::vector<std::string> c = cells(row, true);
        for (size_t i = 0; i < c.size(); ++i)
            out += c[i] + (i + 1 < c.size() ? "," : "\n");
    }
    return out;
}

std::string formatPlayoutTable(const std::vector<PlayoutRow>& rows)
{
    std::vector<std::vector<std::string>> table = {
        {"strategy", "frames", "lost", "late", "missing", "mean delay (ms)", "p95 delay (ms)", "adjustments"}};
    for (const PlayoutRow& row : rows)
        table.push_back(cells(row, false));
    std::vector<size_t> widths(table[0].size(), 0);
    for (const auto& line : table)
        for (size_t i = 0; i < line.size(); ++i)
            widths[i] = std::max(widths[i], line[i].size());
    std::string out;
    for (const auto& line : table) {
        for (size_t i = 0; i < line.size(); ++i) {
            std::string pad(widths[i] - line[i].size(), ' ');
            // The strategy to the left, the figures to the right of their columns.
            out += i == 0 ? line[i] + pad : "  " + pad + line[i];
        }
        out += "\n";
    }
    return out;
}

} // namespace delayline
