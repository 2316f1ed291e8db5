/*
 * Writes a relay's packet records as semicolon-separated text, one line each below a header. Every
 * line has eight fields: a dash stands where an outcome has no value, and the last field holds
 * either the send time or a word for the outcome. Lines gather in the output's buffer, and closing
 * commits the file and gives the result.
 */
#include "formats/relaytrace.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace delayline {

namespace {

// Covers the longest case, a sent packet with every number at full width: at most 126 characters
// and the terminating null.
constexpr size_t LONGEST_LINE = 160;

const char* outcomeWord(RelayOutcome outcome)
{
    switch (outcome) {
    case RelayOutcome::LOST:
        return "lost";
    case RelayOutcome::OVERFLOW:
        return "overflow";
    case RelayOutcome::STRANGER:
        return "stranger";
    case RelayOutcome::REFUSED:
        return "refused";
    case RelayOutcome::WAITING:
        return "waiting";
    // A sent packet has no word, as its line ends in the send time instead.
    case RelayOutcome::SENT:
        break;
    }
    return "";
}

} // namespace

bool openRelayTrace(const char* path, ReplacingOutput& trace)
{
    if (!openReplacingOutput(path, trace, IO_BUFFER_BYTES))
        return false;
    writeOutput(trace.out, reinterpret_cast<const unsigned char*>(RELAY_TRACE_HEADER), std::strlen(RELAY_TRACE_HEADER));
    return true;
}

void writeRelayTraceLine(ReplacingOutput& trace, const RelayTraceLine& line)
{
    char* at = reinterpret_cast<char*>(reserveOutput(trace.out, LONGEST_LINE));
    char* end = at + LONGEST_LINE;
    char* p = at;
    p += std::snprintf(p, static_cast<size_t>(end - p), "%s;%u;", line.reverse ? "reverse" : "forward",
                       static_cast<unsigned>(line.port));
    // A stranger has no slot, entry or deadline to show, as in
    // "forward;5004;-;-;172;1000;-;stranger".
    if (line.outcome == RelayOutcome::STRANGER)
        p += std::snprintf(p, static_cast<size_t>(end - p), "-;-;%" PRIu32 ";%" PRId64 ";-;stranger\n", line.size,
                           line.arrivalNs);
    else {
        p += std::snprintf(p, static_cast<size_t>(end - p), "%" PRId64 ";%" PRId32 ";%" PRIu32 ";%" PRId64 ";",
                           line.slot, line.entry, line.size, line.arrivalNs);
        if (line.outcome == RelayOutcome::LOST)
            p += std::snprintf(p, static_cast<size_t>(end - p), "-;lost\n");
        else if (line.outcome == RelayOutcome::SENT)
            p += std::snprintf(p, static_cast<size_t>(end - p), "%" PRId64 ";%" PRId64 "\n", line.deadlineNs,
                               line.sentNs);
        else
            p += std::snprintf(p, static_cast<size_t>(end - p), "%" PRId64 ";%s\n", line.deadlineNs,
                               outcomeWord(line.outcome));
    }
    // Commits only the characters formatted, without the null that snprintf puts after them.
    commitOutput(trace.out, static_cast<size_t>(p - at));
}

bool closeRelayTrace(ReplacingOutput& trace)
{
    return commitReplacingOutput(trace);
}

} // namespace delayline
