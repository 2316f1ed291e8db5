/*
 * Turns the text of a --strategy option into a Strategy. parseStrategy cuts the text at its first
 * colon into a name and values, picks the branch for that name, and reads the numbers through
 * decimal, split or parseWhole; a refused part goes through wrong, which quotes both the whole
 * text and the part. strategyOption wraps this for the command line, while defaultStrategies sends
 * its own list through the same parser, so both follow the same rules.
 */
#include "app/playoutoptions.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

namespace delayline {

namespace {

const char* STRATEGY_FORMS = "fixed:D, fixed:S%, adaptive[:ALPHA,BETA], window[:W,Q] or anchored:L";

// Digits with an optional fraction, nothing else: no sign, exponent or space.
bool decimal(std::string_view text, double& value)
{
    // Counting digits, not characters, lets the point be refused unless a digit precedes it:
    // "0.95" passes, ".5" and "1.2.3" do not.
    size_t digits = 0;
    bool point = false;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.' && !point && digits > 0)
            point = true;
        else
            return false;
    }
    // The digit test comes first so that back() is not called on an empty text. "5." ends here.
    if (digits == 0 || text.back() == '.')
        return false;
    // strtod needs a terminated string, which a view into the middle of an option does not give,
    // hence the copy.
    value = std::strtod(std::string(text).c_str(), nullptr);
    return std::isfinite(value); // 400 digits are no number a strategy can use
}

// "A,B" into its two parts.
bool split(std::string_view text, std::string_view& first, std::string_view& second)
{
    // Only the first comma cuts: "1,2,3" gives "1" and "2,3", and the second part then fails as a
    // number. Both parts are views into the caller's text.
    size_t comma = text.find(',');
    if (comma == std::string_view::npos)
        return false;
    first = text.substr(0, comma);
    second = text.substr(comma + 1);
    return true;
}

bool wrong(const char* tool, const std::string& given, const char* what, std::string_view value)
{
    return fault(tool, "--strategy '" + given + "': " + what + ", not '" + std::string(value) + "'");
}

} // namespace

bool parseStrategy(const char* tool, const std::string& text, Strategy& strategy)
{
    // Starting from a fresh Strategy means a bare "adaptive" or "window" keeps the default
    // numbers. After a failure the strategy may be half filled, so callers must not use it.
    strategy = Strategy{};
    strategy.given = text;
    std::string_view whole = text;
    size_t colon = whole.find(':');
    // Without a colon the count is npos, which makes the name the whole text.
    std::string_view name = whole.substr(0, colon);
    bool hasValues = colon != std::string_view::npos;
    std::string_view values = hasValues ? whole.substr(colon + 1) : std::string_view();
    std::string_view first, second;
    // The share form is tried before the delay form, as both are named fixed and only the closing
    // % tells them apart.
    if (name == "fixed" && hasValues && !values.empty() && values.back() == '%') {
        strategy.kind = StrategyKind::FixedShare;
        std::string_view number = values.substr(0, values.size() - 1);
        double s = 0;
        if (!decimal(number, s) || !(s > 0 && s < 100))
            return wrong(tool, text, "S takes a number above 0 and below 100", number);
        // "fixed:5%" is kept as the share 0.05.
        strategy.share = s / 100;
        return true;
    }
    if (name == "fixed" && hasValues) {
        uint64_t d = 0;
        if (!parseWhole(values, 0, MAX_FIXED_DELAY, d))
            return wrong(tool, text, "D takes a whole number of ms from 0 to 2147483647", values);
        strategy.kind = StrategyKind::FixedDelay;
        strategy.delay = static_cast<int64_t>(d);
        return true;
    }
    if (name == "adaptive") {
        strategy.kind = StrategyKind::Adaptive;
        if (!hasValues)
            return true;
        if (!split(values, first, second))
            return wrong(tool, text, "adaptive takes two numbers ALPHA,BETA", values);
        // No lower bound is tested because decimal takes no sign, so the value is already 0 or
        // more.
        if (!decimal(first, strategy.alpha) || strategy.alpha >= 1)
            return wrong(tool, text, "ALPHA takes a number from 0 to below 1", first);
        if (!decimal(second, strategy.beta) || strategy.beta > MAX_BETA)
            return wrong(tool, text, "BETA takes a number from 0 to 1000000000", second);
        return true;
    }
    if (name == "window") {
        strategy.kind = StrategyKind::Window;
        if (!hasValues)
            return true;
        if (!split(values, first, second))
            return wrong(tool, text, "window takes two numbers W,Q", values);
        if (!parseWhole(first, 1, MAX_WINDOW, strategy.window))
            return wrong(tool, text, "W takes a whole number of frames from 1 to 100000000", first);
        if (!decimal(second, strategy.quantile) || !(strategy.quantile > 0 && strategy.quantile <= 1))
            return wrong(tool, text, "Q takes a number above 0 and up to 1", second);
        return true;
    }
    if (name == "anchored" && hasValues) {
        strategy.kind = StrategyKind::Anchored;
        if (!decimal(values, strategy.latency) || strategy.latency > static_cast<double>(MAX_FIXED_DELAY))
            return wrong(tool, text, "L takes a number of ms from 0 to 2147483647", values);
        return true;
    }
    return fault(tool, "--strategy takes " + std::string(STRATEGY_FORMS) + ", not '" + text + "'");
}

Option strategyOption(std::vector<Strategy>& strategies)
{
    return Option{"--strategy", true, [&strategies](const char* tool, const char* text) {
                      Strategy s;
                      // Only a strategy read in full is added to the list.
                      if (!parseStrategy(tool, text, s))
                          return false;
                      strategies.push_back(s);
                      return true;
                  }};
}

std::vector<Strategy> defaultStrategies()
{
    std::vector<Strategy> strategies;
    for (const char* given : {"fixed:5%", "fixed:1%", "adaptive", "window"}) {
        strategies.emplace_back();
        if (!parseStrategy("delayline-playout", given, strategies.back()))
            std::abort(); // the defaults are spelled right
    }
    return strategies;
}

} // namespace delayline
