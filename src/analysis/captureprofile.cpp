#include "analysis/captureprofile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis/counts.h"
#include "analysis/skew.h"
#include "net/rtptime.h"

namespace delayline {

namespace {

constexpr uint32_t ESTIMATED_RATES[] = {8000, 16000, 32000, 44100, 48000, 90000};

// A stream's sequence numbers may span at most this much more than its packets.
constexpr int64_t MAX_SPAN_SLACK = 65536;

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
// against the packet that arrived before it.
struct Unwrapped {
    int64_t timeNs, seq, ts;
};

// What the first arrival of one sequence number brought.
struct Received {
    bool received = false;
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
void handleSkew(std::vector<Received>& numbers, int64_t firstTs, const CaptureProfileSettings& settings,
                CaptureProfile& result)
{
    const double rate = result.clockRate;
    std::vector<delayline::SkewPoint> points;
    double first = 0, last = 0;
    for (const Received& n : numbers) {
        if (!n.received)
            continue;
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
    for (Received& n : numbers) {
        if (n.received) {
            double amount = std::round(perTs * static_cast<double>(n.ts - firstTs));
            n.transit -= static_cast<__int128>(std::clamp(amount, -1e36, 1e36));
        }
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

bool makeProfile(const CaptureContents& contents, const CaptureProfileSettings& settings, CaptureProfile& result,
                 std::string& fault)
{
    uint32_t chosen = 0;
    if (!chooseStream(contents, settings, chosen, fault))
        return false;
    result.stream = contents.streams[chosen];

    std::vector<Unwrapped> packets;
    for (const CapturedRtp& p : contents.packets) {
        if (p.stream != chosen)
            continue;
        if (packets.empty())
            packets.push_back(Unwrapped{p.timeNs, p.seq, p.ts});
        else
            packets.push_back(Unwrapped{p.timeNs, unwrap16(packets.back().seq, p.seq), unwrap32(packets.back().ts, p.ts)});
    }
    if (!clockRateOf(contents, settings, result.stream, packets, result, fault))
        return false;

    int64_t lowest = packets[0].seq, highest = packets[0].seq;
    for (const Unwrapped& p : packets) {
        lowest = std::min(lowest, p.seq);
        highest = std::max(highest, p.seq);
    }
    int64_t span = highest - lowest + 1;
    if (span > 4 * static_cast<int64_t>(packets.size()) + MAX_SPAN_SLACK) {
        fault = "the sequence numbers of the stream jump too far to be one stream";
        return false;
    }

    const __int128 rate = result.clockRate;
    std::vector<Received> numbers(static_cast<size_t>(span));
    int64_t latest = lowest - 1;
    for (const Unwrapped& p : packets) {
        Received& n = numbers[static_cast<size_t>(p.seq - lowest)];
        if (n.received) {
            ++result.duplicates;
            continue;
        }
        n.received = true;
        n.ts = p.ts;
        n.transit = static_cast<__int128>(p.timeNs - packets[0].timeNs) * rate -
                    static_cast<__int128>(p.ts - packets[0].ts) * 1000000000;
        ++result.packets;
        if (p.seq < latest)
            ++result.reordered;
        latest = std::max(latest, p.seq);
    }

    handleSkew(numbers, packets[0].ts, settings, result);
    __int128 smallest = 0;
    bool any = false;
    for (const Received& n : numbers) {
        if (n.received)
            smallest = any ? std::min(smallest, n.transit) : n.transit;
        any = any || n.received;
    }

    const __int128 perMs = rate * 1000000; // ns * Hz in one ms
    result.profile.resize(numbers.size());
    for (size_t k = 0; k < numbers.size(); ++k) {
        if (!numbers[k].received) {
            result.profile[k] = -1;
            ++result.lost;
            continue;
        }
        __int128 ms = (numbers[k].transit - smallest + perMs / 2) / perMs + settings.delay;
        result.profile[k] = ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
    }

    // The packet interval: the median timestamp step between consecutive sequence numbers.
    std::vector<int64_t> steps;
    for (size_t k = 1; k < numbers.size(); ++k)
        if (numbers[k].received && numbers[k - 1].received)
            steps.push_back(numbers[k].ts - numbers[k - 1].ts);
    if (!steps.empty()) {
        std::nth_element(steps.begin(), steps.begin() + static_cast<long>(steps.size() / 2), steps.end());
        result.intervalMs = static_cast<double>(steps[steps.size() / 2]) * 1000.0 / result.clockRate;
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
    text += "reordered: " + std::to_string(result.reordered) + "\n";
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
