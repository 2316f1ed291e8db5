// The rows of the playout strategies as an aligned table and as CSV.
#include <algorithm>
#include <cmath>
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

std::string lostPercent(const PlayoutRow& row)
{
    return fixedPoint(row.frames == 0 ? 0 : 100 * static_cast<double>(row.lost) / static_cast<double>(row.frames), 2);
}

std::vector<std::string> cells(const PlayoutRow& row, bool csv)
{
    return {csv ? csvField(row.strategy) : row.strategy,
            std::to_string(row.frames),
            std::to_string(row.lost),
            std::to_string(row.late),
            csv ? fixedPoint(row.missingShare, 6) : fixedPoint(100 * row.missingShare, 2) + " %",
            fixedPoint(row.meanDelay, 2),
            fixedPoint(row.p95Delay, 2),
            std::to_string(row.adjustments),
            fixedPoint(row.mouthToEar, 2),
            fixedPoint(row.rFactor, 1),
            fixedPoint(row.mos, 2)};
}

// The row of the highest MOS among those reachable, ties to the lower
// mouth-to-ear delay, then to the first; null when there is none.
const PlayoutRow* bestRow(const std::vector<PlayoutRow>& rows)
{
    const PlayoutRow* best = nullptr;
    for (const PlayoutRow& row : rows) {
        if (row.unreachable)
            continue;
        if (best == nullptr || row.mos > best->mos ||
            (row.mos == best->mos && std::round(100 * row.mouthToEar) < std::round(100 * best->mouthToEar)))
            best = &row;
    }
    return best;
}

} // namespace

std::string formatPlayoutCsv(const std::vector<PlayoutRow>& rows)
{
    std::string out =
        "strategy,frames,lost,late,missing_share,mean_delay,p95_delay,adjustments,mouth_to_ear,r_factor,mos\n";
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
        {"strategy", "frames", "lost", "late", "missing", "mean delay (ms)", "p95 delay (ms)", "adjustments",
         "mouth-to-ear (ms)", "R", "MOS"}};
    for (const PlayoutRow& row : rows)
        table.push_back(row.unreachable ? std::vector<std::string>{row.strategy} : cells(row, false));
    std::vector<size_t> widths(table[0].size(), 0);
    for (const auto& line : table)
        for (size_t i = 0; i < line.size() && line.size() > 1; ++i)
            widths[i] = std::max(widths[i], line[i].size());
    std::string out;
    for (size_t r = 0; r < table.size(); ++r) {
        const auto& line = table[r];
        if (r > 0 && rows[r - 1].unreachable) {
            // The losses alone miss more than the share asked for: no delay reaches it.
            out += line[0] + " unreachable: " + lostPercent(rows[r - 1]) + " % lost\n";
            continue;
        }
        for (size_t i = 0; i < line.size(); ++i) {
            std::string pad(widths[i] - line[i].size(), ' ');
            // The strategy to the left, the figures to the right of their columns.
            out += i == 0 ? line[i] + pad : "  " + pad + line[i];
        }
        out += "\n";
    }
    if (const PlayoutRow* best = bestRow(rows))
        out += "best: " + best->strategy + " (MOS " + fixedPoint(best->mos, 2) + ", missing " +
               fixedPoint(100 * best->missingShare, 2) + " %, mouth-to-ear " + fixedPoint(best->mouthToEar, 2) +
               " ms)\n";
    return out;
}

} // namespace delayline
