/*
 * Parses the words of a condition from left to right into a NetemCondition. A WordReader holds the
 * position, and the main loop takes a leading word and hands over to the reader of its values,
 * which moves the position past what it uses. Optional values end at the first word that does not
 * look like a number, and that word goes back to the main loop. Any fault prints one message and
 * ends the parse through a false result; rules that link two words are checked once all are read.
 */
#include "gen/netemwords.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace delayline {

namespace {

const char* const REFUSED[] = {"duplicate", "corrupt", "rate", "slot", "limit", "gap", "ecn"};

// Refers to the caller's vector without copying it, so the vector must outlive the reader; `next`
// is the index of the first word not yet taken.
struct WordReader {
    const std::vector<std::string>& words;
    const char* tool; // of the message
    size_t next = 0;
};

// Prints "TOOL: REASON"; returns false.
bool fail(const WordReader& reader, const std::string& reason)
{
    std::fprintf(stderr, "%s: %s\n", reader.tool, reason.c_str());
    return false;
}

// A sign counts as a start although decimalLength accepts none, so "-5%" is taken as a value and
// refused with a message about percentages, not mistaken for the next word.
bool startsLikeNumber(const std::string& word)
{
    char c = word.empty() ? ' ' : word[0];
    return (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-';
}

// Whether the next word is there and starts like a number.
bool valueFollows(const WordReader& reader)
{
    return reader.next < reader.words.size() && startsLikeNumber(reader.words[reader.next]);
}

// The length of the decimal (digits, at most one '.', at least one digit) at
// the start of `text`, or 0.
size_t decimalLength(const std::string& text)
{
    // "100ms" gives 3, "1.5s" gives 3, "1.2.3" stops at the second point and gives 3, and "."
    // gives 0 for want of a digit.
    size_t i = 0, digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9')
            ++digits;
        else if (text[i] == '.' && !point)
            point = true;
        else
            break;
    }
    return digits == 0 ? 0 : i;
}

// A time in ms.
bool takeTime(WordReader& reader, const char* word, double& ms)
{
    if (reader.next >= reader.words.size())
        return fail(reader, std::string(word) + ": needs a time, as in " + word + " 100ms");
    const std::string& text = reader.words[reader.next++];
    size_t length = decimalLength(text);
    // A bare number is refused even when it is 0, since its unit would be a guess.
    if (length != 0 && length == text.size())
        return fail(reader, std::string(word) + ": '" + text +
                                "' has no unit: give one, as in 100ms (s, ms, us, sec, msec, usec)");
    std::string unit = length == 0 ? "" : text.substr(length);
    double scale = unit == "s" || unit == "sec"     ? 1000.0
                   : unit == "ms" || unit == "msec" ? 1.0
                   : unit == "us" || unit == "usec" ? 0.001
                                                    : 0.0;
    // A scale of 0 marks both an unknown unit and a missing number, whose unit was set to ""
    // above.
    if (scale == 0.0)
        return fail(reader, std::string(word) + ": '" + text + "' is not a time such as 100ms, 1.5s or 250us");
    // Only the decimal part reaches strtod, so exponents and hex forms are never read: "1.5s"
    // becomes 1.5 * 1000 = 1500.
    ms = std::strtod(text.substr(0, length).c_str(), nullptr) * scale;
    // The limit is the largest 32-bit signed value; a decimal too long for a double becomes
    // infinity and fails here too.
    if (ms > 2147483647.0)
        return fail(reader, std::string(word) + ": '" + text + "' is more than 2147483647ms");
    return true;
}

// A percentage, as a share from 0 to 1.
bool takePercent(WordReader& reader, const std::string& word, double& share)
{
    if (reader.next >= reader.words.size())
        return fail(reader, word + ": needs a percentage, as in " + word + " 1%");
    const std::string& text = reader.words[reader.next++];
    size_t length = decimalLength(text);
    bool whole = length != 0 && (length == text.size() || (length + 1 == text.size() && text.back() == '%'));
    // The -1 sends a malformed word into the same range check and message as a number that is too
    // large.
    double percent = whole ? std::strtod(text.substr(0, length).c_str(), nullptr) : -1.0;
    if (!(percent >= 0.0 && percent <= 100.0))
        return fail(reader, word + ": '" + text + "' is not a percentage from 0 to 100");
    share = percent / 100.0;
    return true;
}

// Up to `count` more percentages while the words look like numbers.
bool takeOptionalPercents(WordReader& reader, const std::string& word, double* const* shares, size_t count)
{
    // Shares with no word keep the value they had. Numbers beyond `count` are left unread, and the
    // main loop then reports them as a value where a word should be.
    for (size_t i = 0; i < count && valueFollows(reader); ++i)
        if (!takePercent(reader, word, *shares[i]))
            return false;
    return true;
}

// A model's percentages: the first required, the second 1 minus the first
// unless given, the rest optional.
bool takeModelPercents(WordReader& reader, const std::string& word, double* const* shares, size_t count)
{
    if (!takePercent(reader, word, *shares[0]))
        return false;
    *shares[1] = 1.0 - *shares[0];
    // The default for the second is stored before this call so that a given value replaces it:
    // "1%" alone leaves 0.99, "1% 10%" leaves 0.1.
    return takeOptionalPercents(reader, word, shares + 1, count - 1);
}

// PERCENT [CORRELATION] of a loss random or reorder chain.
bool takeChain(WordReader& reader, const std::string& word, RandomLossParams& chain)
{
    double* shares[] = {&chain.correlation};
    return takePercent(reader, word, chain.rate) && takeOptionalPercents(reader, word, shares, 1);
}

bool takeDelay(WordReader& reader, NetemCondition& c)
{
    c.haveDelay = true;
    if (!takeTime(reader, "delay", c.delay.time))
        return false;
    if (!valueFollows(reader))
        return true;
    // Records that a jitter was written, not that it is above zero; "0ms" counts as well.
    c.haveJitter = true;
    if (!takeTime(reader, "delay", c.delay.jitter))
        return false;
    double* shares[] = {&c.delay.correlation};
    return takeOptionalPercents(reader, "delay", shares, 1);
}

bool takeLoss(WordReader& reader, NetemCondition& c)
{
    // Only looked at here; it is taken below if it names a model, so a plain percentage stays in
    // place for takeChain.
    std::string model = reader.next < reader.words.size() ? reader.words[reader.next] : "";
    if (model == "gemodel") {
        ++reader.next;
        c.loss = LossKind::GEMODEL;
        GeModelParams& g = c.geModel;
        double* shares[] = {&g.p, &g.r, &g.lossBad, &g.lossGood};
        return takeModelPercents(reader, "loss gemodel", shares, 4);
    }
    if (model == "state") {
        ++reader.next;
        c.loss = LossKind::STATE;
        StateModelParams& s = c.stateModel;
        double* shares[] = {&s.p13, &s.p31, &s.p32, &s.p23, &s.p14};
        if (!takeModelPercents(reader, "loss state", shares, 5))
            return false;
        // States 1 and 3 have two ways out, decided by one draw, so each pair must fit within 1,
        // as stateModelShares requires. For example, P31 60% with P32 50% is refused.
        if (s.p13 + s.p14 > 1.0)
            return fail(reader, "loss state: P13 + P14 is more than 100%");
        if (s.p31 + s.p32 > 1.0)
            return fail(reader, "loss state: P31 + P32 is more than 100%");
        return true;
    }
    std::string word = "loss";
    if (model == "random") {
        ++reader.next;
        word = "loss random";
    } else if (!valueFollows(reader)) {
        return fail(reader, "loss: needs a percentage, as in loss 1%, or random, gemodel or state");
    }
    c.loss = LossKind::RANDOM;
    return takeChain(reader, word, c.randomLoss);
}

} // namespace

// On failure the values read before the fault stay in `condition`, so use it only when the result
// is true.
bool parseNetemWords(const std::vector<std::string>& words, NetemCondition& condition, const char* tool)
{
    WordReader reader{words, tool, 0};
    bool seen[4] = {false, false, false, false};
    // The index of a word here also selects its `seen` flag and its branch below, so the three
    // must keep the same order.
    const char* const KNOWN[] = {"delay", "distribution", "loss", "reorder"};
    bool ok = true;
    while (ok && reader.next < words.size()) {
        const std::string& word = words[reader.next++];
        int known = -1;
        for (int k = 0; k < 4; ++k)
            if (word == KNOWN[k])
                known = k;
        if (known < 0) {
            // Affects only the wording of the message; any unknown word ends the parse.
            bool refused = false;
            for (const char* r : REFUSED)
                refused |= word == r;
            ok = fail(reader, refused                 ? word + ": a profile gives each slot one delay or a loss"
                              : startsLikeNumber(word) ? word + ": a value where a word should be (delay, distribution, loss, reorder)"
                                      : word + ": not a word of a condition (delay, distribution, loss, reorder)");
            break;
        }
        if (seen[known]) {
            ok = fail(reader, word + ": given twice");
            break;
        }
        seen[known] = true;
        if (known == 0) {
            ok = takeDelay(reader, condition);
        } else if (known == 1) {
            // The next word is taken whatever it says, even one such as "loss".
            if (reader.next >= words.size())
                ok = fail(reader, "distribution: needs a name (normal, pareto, paretonormal) or a file");
            else
                condition.distribution = words[reader.next++];
        } else if (known == 2) {
            ok = takeLoss(reader, condition);
        } else {
            condition.haveReorder = true;
            ok = takeChain(reader, "reorder", condition.reorder);
        }
    }
    // Checked after the loop so that the words may come in any order, with distribution ahead of
    // delay.
    if (ok && !condition.distribution.empty() && !condition.haveJitter)
        ok = fail(reader, "distribution: needs a delay with a jitter, as in delay 100ms 20ms distribution normal");
    if (ok && condition.haveReorder && !condition.haveDelay)
        ok = fail(reader, "reorder: needs a delay, which the reordered slots overtake");
    return ok;
}

} // namespace delayline
