// The strategies as the command line names them, and the rows as text.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "analysis/playout.h"

namespace delayline {

namespace {

// Turns a --strategy argument into a Strategy, and result rows into CSV or an aligned table.
// parseStrategy splits the text at its first colon, picks the kind by name and hands the values to
// small strict parsers that report failure by bool; it turns a failure into a message, and an
// empty string means success. Both formatters take their fields from one function, so their
// headers must keep its order.
const char* STRATEGY_FORMS = "fixed:D, fixed:S%, adaptive[:ALPHA,BETA] or window[:W,Q]";

// Digits with an optional fraction, nothing else: no sign, exponent or space.
bool decimal(std::string_view text, double& value)
{
    // `point` holds the digits seen before the dot, so above 0 it also means a dot was taken:
    // "1.2.3" stops at the second, ".5" at the first.
    size_t digits = 0, point = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.' && point == 0 && digits > 0)
            point = digits;
        else
            return false;
    }
    // The digit count is tested first, which keeps back() off an empty text; "5." is refused here.
    if (digits == 0 || text.back() == '.')
        return false;
    // strtod needs a terminated string, and a view such as the "0.9" of "0.9,4" does not end in a
    // null.
    value = std::strtod(std::string(text).c_str(), nullptr);
    return true;
}

// Digits only, from 0 to `high`; after a failure `value` may hold the part read so far.
bool whole(std::string_view text, uint64_t high, uint64_t& value)
{
    value = 0;
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Tested after every digit, so the next multiplication starts from at most `high` and
        // cannot wrap under the limits used here, however long the text.
        if (value > high)
            return false;
    }
    return true;
}

// "A,B" into its two parts.
bool pair(std::string_view text, std::string_view& first, std::string_view& second)
{
    // Only the first comma splits: "1,2,3" leaves "2,3" as the second part, which the number
    // parsers refuse, as they do an empty part.
    size_t comma = text.find(',');
    if (comma == std::string_view::npos)
        return false;
    first = text.substr(0, comma);
    second = text.substr(comma + 1);
    return true;
}

std::string wrong(const std::string& spec, const char* what, std::string_view value)
{
    return "--strategy '" + spec + "': " + what + ", not '" + std::string(value) + "'";
}

} // namespace

std::vector<Strategy> defaultStrategies()
{
    std::vector<Strategy> strategies;
    for (const char* spec : {"fixed:5%", "fixed:1%", "adaptive", "window"}) {
        strategies.emplace_back();
        // The returned message is dropped, since these four specs all parse.
        parseStrategy(spec, strategies.back());
    }
    return strategies;
}

std::string parseStrategy(const std::string& text, Strategy& strategy)
{
    // Reset first, so that values not given keep the struct's defaults. After an error the
    // strategy may be partly filled.
    strategy = Strategy{};
    strategy.spec = text;
    std::string_view spec = text;
    size_t colon = spec.find(':');
    // Without a colon the name is the whole text. "adaptive:" differs from "adaptive": it has
    // values, though empty ones, and is refused.
    std::string_view name = spec.substr(0, colon);
    bool hasValues = colon != std::string_view::npos;
    std::string_view values = hasValues ? spec.substr(colon + 1) : std::string_view();
    std::string_view first, second;
    // Tested before the plain delay, which would refuse the "%" of "fixed:5%".
    if (name == "fixed" && hasValues && !values.empty() && values.back() == '%') {
        strategy.kind = StrategyKind::FixedShare;
        std::string_view number = values.substr(0, values.size() - 1);
        double s = 0;
        if (!decimal(number, s) || !(s > 0 && s < 100))
            return wrong(text, "S takes a number above 0 and below 100", number);
        strategy.share = s / 100;
        return "";
    }
    if (name == "fixed" && hasValues) {
        uint64_t d = 0;
        if (!whole(values, MAX_FIXED_DELAY, d))
            return wrong(text, "D takes a whole number of ms from 0 to 2147483647", values);
        strategy.kind = StrategyKind::FixedDelay;
        strategy.delay = static_cast<int64_t>(d);
        return "";
    }
    if (name == "adaptive") {
        strategy.kind = StrategyKind::Adaptive;
        if (!hasValues)
            return "";
        if (!pair(values, first, second))
            return wrong(text, "adaptive takes two numbers ALPHA,BETA", values);
        // No test for below 0 is needed, as a minus sign is already refused.
        if (!decimal(first, strategy.alpha) || strategy.alpha >= 1)
            return wrong(text, "ALPHA takes a number from 0 to below 1", first);
        if (!decimal(second, strategy.beta))
            return wrong(text, "BETA takes a number of 0 or more", second);
        return "";
    }
    if (name == "window") {
        strategy.kind = StrategyKind::Window;
        if (!hasValues)
            return "";
        if (!pair(values, first, second))
            return wrong(text, "window takes two numbers W,Q", values);
        // whole() has no lower bound, so 0 is excluded here.
        if (!whole(first, MAX_WINDOW, strategy.window) || strategy.window == 0)
            return wrong(text, "W takes a whole number of frames from 1 to 100000000", first);
        if (!decimal(second, strategy.quantile) || !(strategy.quantile > 0 && strategy.quantile <= 1))
            return wrong(text, "Q takes a number above 0 and up to 1", second);
        return "";
    }
    // Reached by an unknown name and by "fixed" without a colon.
    return "--strategy takes " + std::string(STRATEGY_FORMS) + ", not '" + text + "'";
}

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
    // A spec such as "window:500,0.95" holds a comma and so gets quoted.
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

// A missing share of 0.0125 becomes "0.012500" in CSV and "1.25 %" in the table.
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
    // The header line counts towards the widths too, so no padding below can be negative.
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
