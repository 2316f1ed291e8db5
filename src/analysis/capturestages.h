// The stages of a capture's profile (captureprofile.cpp runs them in turn):
// the stream and its packet interval, its parts between restarts, the first
// arrival of each sequence number, the transits and the skew, the entries.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "analysis/captureprofile.h"
#include "analysis/skew.h"

namespace delayline {

// Stream and packet interval (capturestream.cpp).

// The stream with the most packets among those that match the port and SSRC
// asked for; false, with `fault` saying what was asked, when none does.
bool chooseStream(const CaptureContents& contents, const CaptureProfileSettings& settings, uint32_t& chosen,
                  std::string& fault);

// The packet interval in timestamp units: the median timestamp step (the
// difference, modulo 2^32 as signed, from a packet to the next in the capture
// whose sequence number is one more), at least 0; 0 when there is no step.
int64_t packetInterval(std::span<const CapturedRtp> stream);

// Parts and restarts (captureparts.cpp).

// Rounded to the nearest whole number, halves away from zero.
inline int64_t roundedQuotient(int64_t numerator, int64_t denominator)
{
    int64_t twice = 2 * numerator + (numerator >= 0 ? denominator : -denominator);
    return twice / (2 * denominator);
}

// A part of the stream between restarts: its packets in capture order and
// the range of their unwrapped sequence numbers and timestamps. A packet's
// sequence number and timestamp are unwrapped against the packet before it,
// from the part's first packet's as they stand.
struct StreamPart {
    std::span<const CapturedRtp> packets;
    int64_t minSeq = 0, maxSeq = 0;
    int64_t minTs = 0, maxTs = 0;
};

// The stream split at its restarts (none when the interval is 0); the part
// with the most packets, the earliest of equals. Counts the restarts.
StreamPart largestPart(std::span<const CapturedRtp> stream, int64_t interval, uint64_t& restarts);

// The clock rate (capturestream.cpp): the one asked for, else SDP's, else the
// static payload type's, else estimated from the part's timestamp and arrival spans.
bool clockRateOf(const CaptureContents& contents, const CaptureProfileSettings& settings, const StreamPart& part,
                 CaptureProfile& result, std::string& fault);

// First arrivals (capturearrivals.cpp).

// A stream's sequence numbers may span at most this much more than its
// packets, and its slots in time as much more than MAX_SLOTS_PER_PACKET each.
constexpr int64_t MAX_SPAN_SLACK = 65536;
constexpr int64_t MAX_SLOTS_PER_PACKET = 64;

// Where no packet of a sequence number arrived. Capture times are never
// negative (see capturestreams.cpp).
constexpr int64_t NOT_RECEIVED = INT64_MIN;

// The first arrival of one sequence number, in a list indexed by the number's
// distance from the part's lowest.
struct FirstArrival {
    int64_t timeNs = NOT_RECEIVED;
    int64_t ts = 0; // unwrapped
};

// The first arrival of each sequence number of the part; counts the packets,
// duplicates and reordered packets into `result`.
bool firstArrivals(const StreamPart& part, CaptureProfile& result, CaptureList<FirstArrival>& arrivals, std::string& fault);

// Transits and skew (capturetransits.cpp).

// A received packet's transit, scaled by the clock rate (ns * Hz) so that it
// stays exact: its arrival time less its timestamp's time, each counted from
// the part's first packet's, less the skew taken out. 128 bits hold every
// transit of capture times within 2^33 s.
struct Transits {
    int64_t firstTimeNs = 0;
    int64_t firstTs = 0;
    int64_t rate = 0;        // Hz, below 2^32
    double removedPerTs = 0; // the skew taken out, in ns * Hz per timestamp unit
};

// The transit with no skew taken out.
inline __int128 transitBeforeSkew(const Transits& transits, const FirstArrival& a)
{
    return static_cast<__int128>(a.timeNs - transits.firstTimeNs) * transits.rate -
           static_cast<__int128>(a.ts - transits.firstTs) * 1000000000;
}

// Inline: it runs twice for every packet of the stream.
inline __int128 transitOf(const Transits& transits, const FirstArrival& a)
{
    __int128 transit = transitBeforeSkew(transits, a);
    if (transits.removedPerTs == 0)
        return transit;
    // The bound keeps the absurd estimate of a capture whose times jump by years within the transit's range.
    double amount = std::round(transits.removedPerTs * static_cast<double>(a.ts - transits.firstTs));
    return transit - static_cast<__int128>(std::clamp(amount, -1e36, 1e36));
}

// Sets the skew to be taken out of the transits, in ppm (0 for none).
void removeSkew(double ppm, Transits& transits);

// The clock skew of the received packets (send time from the part's first
// packet's timestamp, transit before any skew is taken out) and the route
// changes, into `result`: the estimate of each segment between route changes,
// and their combination when they agree. None for a stream too short. Returns
// the smallest transit before any skew is taken out, which its walk sees.
__int128 estimateStreamSkew(const CaptureList<FirstArrival>& arrivals, const Transits& transits, CaptureProfile& result);

// Entries (captureentries.cpp).

// The profile of the received packets with their transits as `transits`
// takes them, into `result`; `smallest` is the smallest transit when no
// skew is taken out.
bool profileOfArrivals(const CaptureList<FirstArrival>& arrivals, const Transits& transits, __int128 smallest,
                       int64_t interval, int32_t delay, CaptureProfile& result, std::string& fault);

} // namespace delayline
