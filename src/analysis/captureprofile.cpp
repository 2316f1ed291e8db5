#include "analysis/captureprofile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis/counts.h"
#include "analysis/skew.h"
#include "net/rtptime.h"
#include "sim/sortfromback.h"

namespace delayline {

namespace {

constexpr uint32_t ESTIMATED_RATES[] = {8000, 16000, 32000, 44100, 48000, 90000};

// A stream's sequence numbers may span at most this much more than its packets.
constexpr int64_t MAX_SPAN_SLACK = 65536;
// A stream's slots in time may be at most this many per packet (beyond the slack).
constexpr int64_t MAX_SLOTS_PER_PACKET = 64;

std::string hex32(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

bool chooseStream(const CaptureContents& contents, const CaptureProfileSettings& settings, uint32_t& chosen,
                  std::string& fault)
{
    bool found = false;
    for (uint32_t k = 0; k < contents.streams.size(); ++k) {
        const RtpStream& s = contents.streams[k];
        if ((settings.havePort && s.destinationPort != settings.port) || (settings.haveSsrc && s.ssrc != settings.ssrc))
            continue;
        if (!found || s.packets > contents.streams[chosen].packets)
            chosen = k;
        found = true;
    }
    if (found)
        return true;
    fault = "no RTP stream";
    if (settings.havePort)
        fault += " to port " + std::to_string(settings.port);
    if (settings.haveSsrc)
        fault += std::string(settings.havePort ? " and" : "") + " with SSRC " + hex32(settings.ssrc);
    return false;
}

// One packet of the stream with its sequence number and timestamp unwrapped
// against the packet that arrived before it in its part of the stream.
struct Unwrapped {
    int64_t timeNs, seq, ts;
};

// The first arrival of one sequence number.
struct Received {
    int64_t seq = 0;
    int64_t ts = 0;         // unwrapped
    __int128 transit = 0;   // scaled by the clock rate, in ns * Hz, so that it stays exact
};

bool clockRateOf(const CaptureContents& contents, const CaptureProfileSettings& settings, const RtpStream& stream,
                 const std::vector<Unwrapped>& packets, CaptureProfile& result, std::string& fault)
{
    if (settings.clockRate != 0) {
        result.clockRate = settings.clockRate;
        result.clockSource = ClockSource::Option;
        return true;
    }
    for (const SdpClock& clock : contents.clocks) {
        if (clock.port == stream.destinationPort && clock.payloadType == stream.payloadType) {
            result.clockRate = clock.clockRate;
            result.clockSource = ClockSource::Sdp;
            return true;
        }
    }
    if (uint32_t rate = staticClockRate(stream.payloadType)) {
        result.clockRate = rate;
        result.clockSource = ClockSource::StaticPayloadType;
        return true;
    }
    auto [minTs, maxTs] = std::minmax_element(packets.begin(), packets.end(),
                                              [](const Unwrapped& a, const Unwrapped& b) { return a.ts < b.ts; });
    double tsSpan = static_cast<double>(maxTs->ts - minTs->ts);
    double timeSpan = static_cast<double>(packets.back().timeNs - packets.front().timeNs) / 1e9;
    if (!(tsSpan > 0 && timeSpan > 0)) {
        fault = "cannot estimate the stream's clock rate from its timestamps and arrival times: give --clock-rate";
        return false;
    }
    double rate = tsSpan / timeSpan;
    uint32_t best = ESTIMATED_RATES[0];
    for (uint32_t candidate : ESTIMATED_RATES)
        if (std::fabs(std::log(rate / candidate)) < std::fabs(std::log(rate / best)))
            best = candidate;
    result.clockRate = best;
    result.clockSource = ClockSource::Estimated;
    return true;
}

// Estimates the stream's skew from the received packets (send time from the
// first packet's timestamp) and takes the one asked for out of their transits.
void handleSkew(std::vector<Received>& received, int64_t firstTs, const CaptureProfileSettings& settings,
                CaptureProfile& result)
{
    const double rate = result.clockRate;
    std::vector<delayline::SkewPoint> points;
    points.reserve(received.size());
    double first = 0, last = 0;
    for (const Received& n : received) {
        delayline::SkewPoint p{static_cast<double>(n.ts - firstTs) / rate,
                               static_cast<double>(n.transit) / (rate * 1e9)};
        first = points.empty() ? p.t : std::min(first, p.t);
        last = points.empty() ? p.t : std::max(last, p.t);
        points.push_back(p);
    }
    if (points.size() >= MIN_SKEW_PACKETS && last - first >= MIN_SKEW_SECONDS) {
        if (std::optional<delayline::SkewLine> line = delayline::estimateSkew(points)) {
            result.skewKnown = true;
            result.skewPpm = line->slope * delayline::PPM;
        }
    }
    result.skewChoice = settings.skew;
    if (settings.skew == SkewChoice::Stated)
        result.skewRemovedPpm = settings.skewPpm;
    else if (settings.skew == SkewChoice::Auto && result.skewKnown)
        result.skewRemovedPpm = result.skewPpm;
    if (result.skewRemovedPpm == 0)
        return;
    // s seconds per second of send time (ts - firstTs) / rate is, in the transit's ns * Hz, s * (ts - firstTs) * 1e9.
    // The bound keeps the absurd estimate of a capture whose times jump by years within the transit's range.
    const double perTs = result.skewRemovedPpm / delayline::PPM * 1e9;
    for (Received& n : received) {
        double amount = std::round(perTs * static_cast<double>(n.ts - firstTs));
        n.transit -= static_cast<__int128>(std::clamp(amount, -1e36, 1e36));
    }
}

// "+50.0 ppm": one decimal, the sign always shown, and no "-0.0".
std::string signedPpm(double ppm)
{
    double tenths = std::round(ppm * 10);
    char text[64];
    std::snprintf(text, sizeof text, "%+.1f ppm", tenths == 0 ? 0.0 : tenths / 10);
    return text;
}

std::string skewLine(const CaptureProfile& result)
{
    std::string removed = signedPpm(result.skewRemovedPpm) + " removed";
    if (!result.skewKnown) {
        const std::string notes[] = {"", "; --skew auto removed nothing", "; " + removed};
        return "clock skew: unknown (stream too short" + notes[static_cast<int>(result.skewChoice)] + ")\n";
    }
    std::string text = "clock skew: " + signedPpm(result.skewPpm);
    if (result.skewChoice == SkewChoice::Auto)
        text += " (removed)";
    else if (result.skewChoice == SkewChoice::Stated)
        text += " (" + removed + ")";
    else if (std::fabs(result.skewPpm) > 20)
        text += " (kept in the profile; --skew auto removes it)";
    return text + "\n";
}

} // namespace

uint32_t staticClockRate(uint8_t payloadType)
{
    switch (payloadType) {
    case 0: case 3: case 4: case 5: case 7: case 8: case 9: case 12: case 13: case 15: case 18:
        return 8000;
    case 6:
        return 16000;
    case 10: case 11:
        return 44100;
    case 16:
        return 11025;
    case 17:
        return 22050;
    case 14: case 25: case 26: case 28: case 31: case 32: case 33: case 34:
        return 90000;
    default:
        return 0;
    }
}

namespace {

// Parts of a stream split where a sequence number jump disagrees with its
// timestamps by more than this many packets (the numbers ran ahead of the
// time, or jumped back) ...
constexpr int64_t RESTART_PACKETS = 500;
// ... or where the timestamps run ahead of the numbers by more than this
// many packet intervals (a minute of 20 ms packets): longer than any pause.
constexpr int64_t MAX_SILENT_SLOTS = 3000;

// Rounded to the nearest whole number, halves away from zero.
int64_t roundedQuotient(int64_t numerator, int64_t denominator)
{
    int64_t twice = 2 * numerator + (numerator >= 0 ? denominator : -denominator);
    return twice / (2 * denominator);
}

// The packet interval in timestamp units: the median timestamp step from a
// packet to the next sequence number that arrives right after it; 0 when none.
int64_t packetInterval(const std::vector<CapturedRtp>& stream)
{
    std::vector<int64_t> steps;
    for (size_t k = 1; k < stream.size(); ++k)
        if (static_cast<uint16_t>(stream[k].seq - stream[k - 1].seq) == 1)
            steps.push_back(timeDifference(stream[k].ts, stream[k - 1].ts));
    if (steps.empty())
        return 0;
    std::nth_element(steps.begin(), steps.begin() + static_cast<long>(steps.size() / 2), steps.end());
    return std::max<int64_t>(steps[steps.size() / 2], 0);
}

// The stream split at its restarts, each part unwrapped from its own first
// packet; the part with the most packets (the earliest of equals).
std::vector<Unwrapped> largestPart(const std::vector<CapturedRtp>& stream, int64_t interval, uint64_t& restarts)
{
    std::vector<std::vector<Unwrapped>> parts(1);
    parts[0].reserve(stream.size());
    for (const CapturedRtp& p : stream) {
        std::vector<Unwrapped>& part = parts.back();
        if (part.empty()) {
            part.push_back(Unwrapped{p.timeNs, p.seq, p.ts});
            continue;
        }
        Unwrapped next{p.timeNs, unwrap16(part.back().seq, p.seq), unwrap32(part.back().ts, p.ts)};
        if (interval > 0) {
            int64_t gap = roundedQuotient(next.ts - part.back().ts, interval) - (next.seq - part.back().seq);
            if (gap < -RESTART_PACKETS || gap > MAX_SILENT_SLOTS) {
                ++restarts;
                parts.push_back({Unwrapped{p.timeNs, p.seq, p.ts}});
                continue;
            }
        }
        part.push_back(next);
    }
    size_t best = 0;
    for (size_t k = 1; k < parts.size(); ++k)
        if (parts[k].size() > parts[best].size())
            best = k;
    return std::move(parts[best]);
}

// The first arrival of each sequence number, in sequence order, with its
// transit; counts the packets, duplicates and reordered packets.
bool firstArrivals(const std::vector<Unwrapped>& packets, CaptureProfile& result, std::vector<Received>& received,
                   std::string& fault)
{
    std::vector<size_t> order(packets.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    // Packets arrive nearly in sequence.
    sortFromBack(std::span<size_t>(order), [&](size_t a, size_t b) { return packets[a].seq < packets[b].seq; });
    std::vector<bool> first(packets.size(), false);
    for (size_t k = 0; k < order.size(); ++k)
        first[order[k]] = k == 0 || packets[order[k]].seq != packets[order[k - 1]].seq;
    int64_t span = packets[order.back()].seq - packets[order.front()].seq + 1;
    if (span > 4 * static_cast<int64_t>(packets.size()) + MAX_SPAN_SLACK) {
        fault = "the sequence numbers of the stream jump too far to be one stream";
        return false;
    }
    const __int128 rate = result.clockRate;
    int64_t latest = packets[0].seq;
    for (size_t k = 0; k < packets.size(); ++k) {
        if (!first[k]) {
            ++result.duplicates;
            continue;
        }
        ++result.packets;
        if (packets[k].seq < latest)
            ++result.reordered;
        latest = std::max(latest, packets[k].seq);
    }
    for (size_t k : order) {
        if (!first[k])
            continue;
        const Unwrapped& p = packets[k];
        received.push_back(Received{p.seq, p.ts,
                                    static_cast<__int128>(p.timeNs - packets[0].timeNs) * rate -
                                        static_cast<__int128>(p.ts - packets[0].ts) * 1000000000});
    }
    return true;
}

// The slot in time of each received packet, from 0 for the first in
// sequence: its timestamp's distance from that packet's over the packet
// interval, rounded, but at least one slot past the previous packet's and
// the numbers missing between them (by sequence number when the interval
// is unknown).
bool slotsInTime(const std::vector<Received>& received, int64_t interval, std::vector<int64_t>& slots,
                 std::string& fault)
{
    slots.assign(received.size(), 0);
    for (size_t k = 1; k < received.size(); ++k) {
        int64_t byTime = interval > 0 ? roundedQuotient(received[k].ts - received[0].ts, interval)
                                      : received[k].seq - received[0].seq;
        slots[k] = std::max(byTime, slots[k - 1] + (received[k].seq - received[k - 1].seq));
    }
    if (slots.back() >= MAX_SLOTS_PER_PACKET * static_cast<int64_t>(received.size()) + MAX_SPAN_SLACK) {
        fault = "the timestamps of the stream jump too far to be one stream";
        return false;
    }
    return true;
}

bool makeProfile(const CaptureContents& contents, const CaptureProfileSettings& settings, CaptureProfile& result,
                 std::string& fault)
{
    uint32_t chosen = 0;
    if (!chooseStream(contents, settings, chosen, fault))
        return false;
    result.stream = contents.streams[chosen];
    const std::vector<CapturedRtp>& stream = contents.packets[chosen];
    if (stream.size() >= 2 && std::all_of(stream.begin(), stream.end(), [&](const CapturedRtp& p) {
            return p.timeNs == stream[0].timeNs;
        })) {
        fault = "the packets of the stream carry no capture times";
        return false;
    }

    const int64_t interval = packetInterval(stream);
    std::vector<Unwrapped> packets = largestPart(stream, interval, result.restarts);
    if (!clockRateOf(contents, settings, result.stream, packets, result, fault))
        return false;
    if (interval > 0)
        result.intervalMs = static_cast<double>(interval) * 1000.0 / result.clockRate;

    std::vector<Received> received;
    received.reserve(packets.size());
    if (!firstArrivals(packets, result, received, fault))
        return false;
    handleSkew(received, packets[0].ts, settings, result);
    __int128 smallest = received[0].transit;
    for (const Received& n : received)
        smallest = std::min(smallest, n.transit);

    std::vector<int64_t> slots;
    if (!slotsInTime(received, interval, slots, fault))
        return false;
    const __int128 perMs = static_cast<__int128>(result.clockRate) * 1000000; // ns * Hz in one ms
    result.profile.assign(static_cast<size_t>(slots.back() + 1), -1);
    for (size_t k = 0; k < received.size(); ++k) {
        __int128 ms = (received[k].transit - smallest + perMs / 2) / perMs + settings.delay;
        int32_t entry = ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
        result.profile[static_cast<size_t>(slots[k])] = entry;
        if (k + 1 == received.size())
            break;
        // The numbers missing before the next packet are the slots right after this one; the rest is silence.
        int64_t lost = received[k + 1].seq - received[k].seq - 1;
        int64_t silent = slots[k + 1] - slots[k] - 1 - lost;
        result.lost += static_cast<uint64_t>(lost);
        result.silentSlots += static_cast<uint64_t>(silent);
        std::fill_n(result.profile.begin() + slots[k] + 1 + lost, silent, entry);
    }
    return true;
}

} // namespace

bool profileFromCapture(const CaptureContents& contents, const CaptureProfileSettings& settings, const char* name,
                        CaptureProfile& result)
{
    std::string what;
    if (makeProfile(contents, settings, result, what))
        return true;
    std::fprintf(stderr, "%s: %s\n", name, what.c_str());
    return false;
}

std::string formatCaptureSummary(const CaptureProfile& result)
{
    auto endpoint = [](const IpAddress& address, uint16_t port) {
        std::string text = formatAddress(address);
        return (address.v6 ? "[" + text + "]" : text) + ":" + std::to_string(port);
    };
    const RtpStream& s = result.stream;
    std::string text = "stream: " + endpoint(s.source, s.sourcePort) + " -> " + endpoint(s.destination, s.destinationPort) +
                       ", SSRC " + hex32(s.ssrc) + ", payload type " + std::to_string(s.payloadType) + "\n";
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
    ValueCounts delays;
    for (int32_t entry : result.profile)
        if (entry >= 0)
            delays[entry] += 1;
    text += "delay min: " + std::to_string(delays.begin()->first) + "\n";
    text += "delay median: " + std::to_string(percentile(delays, 50)) + "\n";
    text += "delay p95: " + std::to_string(percentile(delays, 95)) + "\n";
    text += "delay max: " + std::to_string(delays.rbegin()->first) + "\n";
    return text;
}

} // namespace delayline
