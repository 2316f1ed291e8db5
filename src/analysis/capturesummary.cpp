// The summary of a capture's profile (formatCaptureSummary in captureprofile.h).
#include "analysis/captureprofile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <vector>

#include "base/counts.h"

namespace delayline {

namespace {

// "+50.0 ppm": one decimal, the sign always shown, and no "-0.0".
std::string signedPpm(double ppm)
{
    // Rounding comes before the test for zero: -0.04 becomes -0.4 tenths, rounds to negative zero,
    // compares equal to 0 and prints as "+0.0 ppm".
    double tenths = std::round(ppm * 10);
    char text[64];
    std::snprintf(text, sizeof text, "%+.1f ppm", tenths == 0 ? 0.0 : tenths / 10);
    return text;
}

std::string skewLine(const CaptureProfile& result)
{
    std::string removed = signedPpm(result.skewRemovedPpm) + " removed";
    if (!result.skewKnown) {
        // Indexed by SkewChoice, so the order must stay that of the enum: None, Auto, Stated. A
        // stated skew is removed even when the estimate is unknown, hence its note here.
        const std::string notes[] = {"", "; --skew auto removed nothing", "; " + removed};
        std::string why = "stream too short";
        // estimateStreamSkew fills `segmentPpm` only when the segments disagree, so an empty list
        // means there was no estimate for the whole stream.
        if (!result.segmentPpm.empty()) {
            why = "segments disagree: ";
            for (size_t k = 0; k < result.segmentPpm.size(); ++k) {
                const std::string ppm = signedPpm(result.segmentPpm[k]);
                // Cuts the four characters of " ppm" from each value, so that the unit stands once
                // after the list: "+12.0, -3.0 ppm".
                why += (k == 0 ? "" : ", ") + ppm.substr(0, ppm.size() - 4);
            }
            why += " ppm";
        }
        return "clock skew: unknown (" + why + notes[static_cast<int>(result.skewChoice)] + ")\n";
    }
    // With nothing removed, the hint at --skew auto appears only for an estimate beyond 20 ppm
    // either way; a smaller one is printed bare.
    std::string text = "clock skew: " + signedPpm(result.skewPpm);
    if (result.skewChoice == SkewChoice::Auto)
        text += " (removed)";
    else if (result.skewChoice == SkewChoice::Stated)
        text += " (" + removed + ")";
    else if (std::fabs(result.skewPpm) > 20)
        text += " (kept in the profile; --skew auto removes it)";
    return text + "\n";
}

// "route changes: 2 (at 200.0 s: +10 ms; at 400.0 s: -10 ms)"
std::string routeLine(const std::vector<RouteChange>& changes)
{
    std::string text = "route changes: " + std::to_string(changes.size());
    for (size_t k = 0; k < changes.size(); ++k) {
        char change[96];
        // The first change opens the bracket and later ones are set off by semicolons; the return
        // below closes it only when there was a change.
        std::snprintf(change, sizeof change, "%sat %.1f s: %+lld ms", k == 0 ? " (" : "; ", changes[k].atSeconds,
                      static_cast<long long>(changes[k].ms));
        text += change;
    }
    return text + (changes.empty() ? "\n" : ")\n");
}

// Delays whose range is narrower than this (delays in ms are) are counted in
// a table over it first.
constexpr int64_t MAX_TABLE_SPAN = 1 << 16;

// The profile's delays (its entries of 0 and more) counted by value; the
// profile holds at least one.
ValueCounts delayCounts(std::span<const int32_t> profile)
{
    // Start values that the first delay replaces. Lost slots (-1) are passed over here and in the
    // counting below, or they would become the lowest delay.
    int32_t low = INT32_MAX, high = -1;
    for (int32_t entry : profile) {
        if (entry >= 0) {
            low = std::min(low, entry);
            high = std::max(high, entry);
        }
    }
    ValueCounts counts;
    // A wide range is counted straight into the result, so that one huge delay can't make the
    // table huge; a table has at most 65536 counters.
    if (static_cast<int64_t>(high) - low >= MAX_TABLE_SPAN) {
        for (int32_t entry : profile)
            if (entry >= 0)
                counts[entry] += 1;
        return counts;
    }
    // One counter per value from `low` to `high`: delays from 20 to 85 take 66 counters, and a
    // delay of 23 is counted at index 3.
    std::vector<uint64_t> table(static_cast<size_t>(high - low + 1));
    for (int32_t entry : profile)
        if (entry >= 0)
            table[static_cast<size_t>(entry - low)] += 1;
    // Values come in ascending order, so the end is the right hint for each insertion. Values that
    // never occur are left out, which gives the same counts as the branch above.
    for (size_t k = 0; k < table.size(); ++k)
        if (table[k] != 0)
            counts.emplace_hint(counts.end(), low + static_cast<int64_t>(k), table[k]);
    return counts;
}

} // namespace

std::string formatSsrc(uint32_t ssrc)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", ssrc);
    return text;
}

std::string formatCaptureSummary(const CaptureProfile& result)
{
    // An IPv6 address goes in brackets, since its own colons would run into the one before the
    // port.
    auto endpoint = [](const IpAddress& address, uint16_t port) {
        std::string text = formatAddress(address);
        return (address.v6 ? "[" + text + "]" : text) + ":" + std::to_string(port);
    };
    const RtpStream& s = result.stream;
    std::string text = "stream: " + endpoint(s.source, s.sourcePort) + " -> " + endpoint(s.destination, s.destinationPort) +
                       ", SSRC " + formatSsrc(s.ssrc) + ", payload type " + std::to_string(s.payloadType) + "\n";
    // Indexed by ClockSource, so the order must stay that of the enum: Option, Sdp,
    // StaticPayloadType, Estimated.
    const std::string sources[] = {"--clock-rate", "SDP", "static payload type " + std::to_string(s.payloadType),
                                   "estimated: timestamp span over arrival span, nearest of 8000, 16000, 32000, "
                                   "44100, 48000 and 90000 Hz"};
    text += "clock rate: " + std::to_string(result.clockRate) + " Hz (" +
            sources[static_cast<int>(result.clockSource)] + ")\n";
    text += "packets: " + std::to_string(result.packets) + "\n";
    text += "lost: " + std::to_string(result.lost) + "\n";
    text += "duplicates: " + std::to_string(result.duplicates) + "\n";
    text += "silent slots: " + std::to_string(result.silentSlots) + "\n";
    text += "reordered: " + std::to_string(result.reordered) + "\n";
    text += "restarts: " + std::to_string(result.restarts) + "\n";
    // Below 0 stands for no interval; an interval of 0 is a known one and prints as "0 ms".
    if (result.intervalMs < 0) {
        text += "packet interval: unknown\n";
    } else {
        char interval[64];
        std::snprintf(interval, sizeof interval, "%g ms", result.intervalMs);
        text += std::string("packet interval: ") + interval;
        if (result.intervalMs == 20.0 || result.intervalMs == 40.0)
            text += result.intervalMs == 20.0 ? " (nFramesPerPacket 1)" : " (nFramesPerPacket 2)";
        text += "\n";
    }
    text += skewLine(result);
    text += routeLine(result.routeChanges);
    // At least one delay is needed: the minimum and maximum below are read from the first and last
    // counted value without a test for an empty result.
    const ValueCounts delays = delayCounts(result.profile);
    // The ranks are taken among the entries that hold a delay. Lost slots are not in `n`, but
    // silent slots are, with the entry they repeat, so a long silence weighs on the median and
    // p95.
    uint64_t n = 0;
    for (const auto& [delay, count] : delays)
        n += count;
    text += "delay min: " + std::to_string(delays.begin()->first) + "\n";
    text += "delay median: " + std::to_string(valueAtRank(delays, nearestRank(50, n))) + "\n";
    text += "delay p95: " + std::to_string(valueAtRank(delays, nearestRank(95, n))) + "\n";
    text += "delay max: " + std::to_string(delays.rbegin()->first) + "\n";
    return text;
}

} // namespace delayline
