#include "analysis/captureprofile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <type_traits>
#include <utility>

#include "base/quotient.h"
#include "analysis/skew.h"
#include "net/rtp.h"
#include "net/rtptime.h"

namespace delayline {

namespace {

constexpr uint32_t ESTIMATED_RATES[] = {8000, 16000, 32000, 44100, 48000, 90000};

// A stream's sequence numbers may span at most this much more than its packets.
constexpr int64_t MAX_SPAN_SLACK = 65536;
// A stream's slots in time may be at most this many per packet (beyond the slack).
constexpr int64_t MAX_SLOTS_PER_PACKET = 64;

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
        fault += std::string(settings.havePort ? " and" : "") + " with SSRC " + formatSsrc(settings.ssrc);
    return false;
}

// The part of the stream that the profile covers: its packets in capture
// order and the range of their unwrapped sequence numbers and timestamps.
// A packet's sequence number and timestamp are unwrapped against the packet
// before it, from the part's first packet's as they stand.
struct Part {
    std::span<const CapturedRtp> packets;
    int64_t minSeq = 0, maxSeq = 0;
    int64_t minTs = 0, maxTs = 0;
};

// Calls use(packet, seq, ts) for each packet of `packets` in capture order with
// its sequence number and timestamp unwrapped.
template <typename Use>
void forEachUnwrapped(std::span<const CapturedRtp> packets, Use use)
{
    int64_t seq = packets.front().seq, ts = packets.front().ts;
    for (const CapturedRtp& p : packets) {
        seq = unwrap16(seq, p.seq);
        ts = unwrap32(ts, p.ts);
        use(p, seq, ts);
    }
}

// Where no packet of a sequence number arrived. Capture times are never
// negative (see capturestreams.cpp).
constexpr int64_t NOT_RECEIVED = INT64_MIN;

// The first arrival of one sequence number, in a list indexed by the number's
// distance from the part's lowest.
struct Arrival {
    int64_t timeNs = NOT_RECEIVED;
    int64_t ts = 0; // unwrapped
};

bool clockRateOf(const CaptureContents& contents, const CaptureProfileSettings& settings, const RtpStream& stream,
                 const Part& part, CaptureProfile& result, std::string& fault)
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
    double tsSpan = static_cast<double>(part.maxTs - part.minTs);
    double timeSpan = static_cast<double>(part.packets.back().timeNs - part.packets.front().timeNs) / 1e9;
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

// A received packet's transit, scaled by the clock rate (ns * Hz) so that it
// stays exact: its arrival time less its timestamp's time, each counted from
// the part's first packet's, less the skew taken out. Computed in 128 bits,
// or in 64 where the part's spans keep every transit within 2^61 (each of
// its three terms within 2^59), so that a difference of two and the half ms
// added for rounding fit too: the same numbers, with quicker arithmetic.
struct Transits {
    int64_t firstTimeNs = 0;
    int64_t firstTs = 0;
    int64_t rate = 0;        // Hz, below 2^32
    double removedPerTs = 0; // the skew taken out, in ns * Hz per timestamp unit
    int64_t timeSpan = 0;    // the largest distance of an arrival time from firstTimeNs
    int64_t tsSpan = 0;      // the same of a timestamp from firstTs
    bool narrow = false;     // every transit fits the 64-bit path
};

constexpr double NARROW_TERM = static_cast<double>(int64_t{1} << 59);

void decideWidth(Transits& transits)
{
    const double time = static_cast<double>(transits.timeSpan) * static_cast<double>(transits.rate);
    const double ts = static_cast<double>(transits.tsSpan) * 1e9;
    const double removed = std::fabs(transits.removedPerTs) * static_cast<double>(transits.tsSpan);
    transits.narrow = time < NARROW_TERM && ts < NARROW_TERM && removed < NARROW_TERM;
}

template <typename Int>
Int transitBeforeSkew(const Transits& transits, const Arrival& a)
{
    return static_cast<Int>(a.timeNs - transits.firstTimeNs) * transits.rate -
           static_cast<Int>(a.ts - transits.firstTs) * 1000000000;
}

// The same double as static_cast<double>(value), quicker for a value within 64 bits.
double toDouble(__int128 value)
{
    return value >= INT64_MIN && value <= INT64_MAX ? static_cast<double>(static_cast<int64_t>(value))
                                                    : static_cast<double>(value);
}

template <typename Int>
inline Int transitOf(const Transits& transits, const Arrival& a)
{
    Int transit = transitBeforeSkew<Int>(transits, a);
    if (transits.removedPerTs == 0)
        return transit;
    // The bound keeps the absurd estimate of a capture whose times jump by years within the transit's range
    // (on the 64-bit path the amount is within 2^59).
    double amount = std::round(transits.removedPerTs * static_cast<double>(a.ts - transits.firstTs));
    return transit - static_cast<Int>(std::clamp(amount, -1e36, 1e36));
}

// The clock skew of the stream from its received packets (send time from the
// part's first packet's timestamp), as the summary tells it: none when the
// stream is too short.
struct SkewEstimate {
    bool known = false;
    double ppm = 0;
};

SkewEstimate estimateOf(const std::optional<SkewLine>& line)
{
    if (!line)
        return {};
    return {true, line->slope * PPM};
}

// The estimate from every received packet's point, taken as they come.
template <typename PointOf>
std::optional<SkewLine> skewOfAllPoints(const CaptureList<Arrival>& arrivals, uint64_t count, PointOf pointOf)
{
    std::vector<SkewPoint> points;
    points.reserve(count);
    for (const Arrival& a : arrivals)
        if (a.timeNs != NOT_RECEIVED)
            points.push_back(pointOf(a));
    return estimateSkew(points);
}

// What the walk for the estimate keeps of the points' send times besides
// their hull: the range and the sum, of the whole numbers or of the seconds.
struct WholeSendTimes {
    int64_t lowest = 0, highest = 0;
    __int128 sum = 0;
};

struct SendTimes {
    double first = 0, last = 0;
    double sum = 0;
};

void add(WholeSendTimes& times, const WholeSkewPoint& p, bool first)
{
    times.lowest = first ? p.x : std::min(times.lowest, p.x);
    times.highest = first ? p.x : std::max(times.highest, p.x);
    times.sum += p.x;
}

void add(SendTimes& times, const SkewPoint& p, bool first)
{
    times.first = first ? p.t : std::min(times.first, p.t);
    times.last = first ? p.t : std::max(times.last, p.t);
    times.sum += p.t;
}

// Division by the rate keeps the order of timestamps this close to the first.
double spanSeconds(const WholeSendTimes& times, double rate)
{
    return static_cast<double>(times.highest) / rate - static_cast<double>(times.lowest) / rate;
}

double spanSeconds(const SendTimes& times, double)
{
    return times.last - times.first;
}

std::optional<SkewLine> lineOfHull(const std::vector<WholeSkewPoint>& hull, const WholeSendTimes& times,
                                   uint64_t count, double rate)
{
    return skewFromHull(hull, times.sum, count, rate, rate * 1e9);
}

std::optional<SkewLine> lineOfHull(const std::vector<SkewPoint>& hull, const SendTimes& times, uint64_t count,
                                   double)
{
    return skewFromHull(hull, times.sum / static_cast<double>(count));
}

// The skew estimate and the smallest transit with the skew of `transits`
// taken out, in one walk over the received packets.
//
// In sequence order the points nearly always come in order of send time
// too: the hull then grows as they come, and no list of them is made. On the
// 64-bit path the points are the whole numbers that SkewPoints scale (the
// timestamp and the transit in ns * Hz): their hull is exact and needs no
// division, and so is the choice of its edge over the mean send time; the
// edge's ends are scaled at the end. Points whose whole numbers are not in
// order, though their scalings may be, take the general way.
template <typename Int>
SkewEstimate estimateSkewAndSmallest(const CaptureList<Arrival>& arrivals, const Transits& transits, Int& smallest)
{
    constexpr bool WHOLE = std::is_same_v<Int, int64_t>;
    using Point = std::conditional_t<WHOLE, WholeSkewPoint, SkewPoint>;
    using Times = std::conditional_t<WHOLE, WholeSendTimes, SendTimes>;
    const double rate = static_cast<double>(transits.rate);
    auto realPointOf = [&](const Arrival& a) {
        const double transit = WHOLE ? static_cast<double>(transitBeforeSkew<int64_t>(transits, a))
                                     : toDouble(transitBeforeSkew<__int128>(transits, a));
        return SkewPoint{static_cast<double>(a.ts - transits.firstTs) / rate, transit / (rate * 1e9)};
    };
    auto pointOf = [&](const Arrival& a) {
        if constexpr (WHOLE)
            return WholeSkewPoint{a.ts - transits.firstTs, transitBeforeSkew<int64_t>(transits, a)};
        else
            return realPointOf(a);
    };
    std::vector<Point> hull;
    Point previous;
    Times times;
    bool sorted = true;
    uint64_t count = 0;
    smallest = transitOf<Int>(transits, arrivals[0]);
    for (const Arrival& a : arrivals) {
        if (a.timeNs == NOT_RECEIVED)
            continue;
        const Point p = pointOf(a);
        smallest = std::min(smallest, transitOf<Int>(transits, a));
        sorted = sorted && (count == 0 || !earlierSent(p, previous));
        if (sorted)
            extendLowerHull(hull, p);
        add(times, p, count == 0);
        previous = p;
        ++count;
    }
    if (count < MIN_SKEW_PACKETS || spanSeconds(times, rate) < MIN_SKEW_SECONDS)
        return {};
    if (!sorted)
        return estimateOf(skewOfAllPoints(arrivals, count, realPointOf));
    return estimateOf(lineOfHull(hull, times, count, rate));
}

// Sets the skew to be taken out of the transits (`ppm`, from the estimate or
// the one stated, 0 for none) and decides the width they are computed in.
void removeSkew(double ppm, Transits& transits, CaptureProfile& result)
{
    result.skewRemovedPpm = ppm;
    // s seconds per second of send time (ts - firstTs) / rate is, in the transit's ns * Hz, s * (ts - firstTs) * 1e9.
    if (ppm != 0)
        transits.removedPerTs = ppm / PPM * 1e9;
    decideWidth(transits);
}

// The smallest transit of the received packets, with the skew taken out.
template <typename Int>
Int smallestTransit(const CaptureList<Arrival>& arrivals, const Transits& transits)
{
    Int smallest = transitOf<Int>(transits, arrivals[0]);
    for (const Arrival& a : arrivals)
        if (a.timeNs != NOT_RECEIVED)
            smallest = std::min(smallest, transitOf<Int>(transits, a));
    return smallest;
}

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

// The packet interval in timestamp units is the median timestamp step from
// a packet to the next sequence number that arrives right after it; 0 when
// there is none. Nearly always one step is more than half of them: the
// majority vote taken while the capture was read finds it (StepVote), the
// walk over the parts (largestPart) counts it to confirm it, and it is then
// the median, with no list of the steps made.

int64_t medianStep(const CaptureList<CapturedRtp>& stream, size_t steps)
{
    CaptureList<int32_t> all;
    reserveCaptureList(all, steps);
    for (size_t k = 1; k < stream.size(); ++k)
        if (int32_t step = 0; stepAfter(stream[k - 1], stream[k].seq, stream[k].ts, step))
            all.push_back(step);
    std::nth_element(all.begin(), all.begin() + static_cast<long>(steps / 2), all.end());
    return std::max<int64_t>(all[steps / 2], 0);
}

// The stream split at its restarts; the part with the most packets (the
// earliest of equals). Counts in `times` the steps (see stepAfter) equal to
// `counted`.
Part largestPart(const CaptureList<CapturedRtp>& stream, int64_t interval, uint64_t& restarts, int32_t counted,
                 size_t& times)
{
    Part best, current;
    size_t begin = 0;
    auto close = [&](size_t end) {
        if (end - begin > best.packets.size()) {
            best = current;
            best.packets = std::span<const CapturedRtp>(stream).subspan(begin, end - begin);
        }
    };
    int64_t seq = 0, ts = 0;
    for (size_t k = 0; k < stream.size(); ++k) {
        const CapturedRtp& p = stream[k];
        int64_t nextSeq = unwrap16(seq, p.seq), nextTs = unwrap32(ts, p.ts);
        bool starts = k == 0;
        // Unwrapped against the packet before, the differences are stepAfter's.
        times += !starts && nextSeq - seq == 1 && nextTs - ts == counted;
        if (!starts && interval > 0) {
            // One interval on, as nearly always, is one packet on, without a division.
            int64_t intervals = nextTs - ts == interval ? 1 : roundedQuotient(nextTs - ts, interval);
            int64_t gap = intervals - (nextSeq - seq);
            if (gap < -RESTART_PACKETS || gap > MAX_SILENT_SLOTS) {
                ++restarts;
                close(k);
                starts = true;
            }
        }
        if (starts) {
            begin = k;
            seq = p.seq;
            ts = p.ts;
            current = Part{{}, seq, seq, ts, ts};
            continue;
        }
        seq = nextSeq;
        ts = nextTs;
        current.minSeq = std::min(current.minSeq, seq);
        current.maxSeq = std::max(current.maxSeq, seq);
        current.minTs = std::min(current.minTs, ts);
        current.maxTs = std::max(current.maxTs, ts);
    }
    close(stream.size());
    return best;
}

// The first arrival of each sequence number of the part, by its distance
// from the lowest; counts the packets, duplicates and reordered packets.
bool firstArrivals(const Part& part, CaptureProfile& result, CaptureList<Arrival>& arrivals, int64_t& timeSpan,
                   std::string& fault)
{
    int64_t span = part.maxSeq - part.minSeq + 1;
    if (span > 4 * static_cast<int64_t>(part.packets.size()) + MAX_SPAN_SLACK) {
        fault = "the sequence numbers of the stream jump too far to be one stream";
        return false;
    }
    reserveCaptureList(arrivals, static_cast<size_t>(span));
    arrivals.assign(static_cast<size_t>(span), Arrival{});
    int64_t latest = part.packets.front().seq;
    const int64_t firstTimeNs = part.packets.front().timeNs;
    int64_t earliestNs = firstTimeNs, latestNs = firstTimeNs;
    forEachUnwrapped(part.packets, [&](const CapturedRtp& p, int64_t seq, int64_t ts) {
        earliestNs = std::min(earliestNs, p.timeNs);
        latestNs = std::max(latestNs, p.timeNs);
        Arrival& a = arrivals[static_cast<size_t>(seq - part.minSeq)];
        if (a.timeNs != NOT_RECEIVED) {
            ++result.duplicates;
            return;
        }
        a = Arrival{p.timeNs, ts};
        ++result.packets;
        if (seq < latest)
            ++result.reordered;
        latest = std::max(latest, seq);
    });
    // Capture times lie from 0 to 2^33 s after 1970 (see capturestreams.cpp): their distances fit.
    timeSpan = std::max(firstTimeNs - earliestNs, latestNs - firstTimeNs);
    return true;
}

// A profile entry: a transit above the smallest, in ms rounded, plus the delay asked for.
int32_t entryOf(__int128 aboveSmallest, const QuickDivisor& perMs, int32_t delay)
{
    const __int128 numerator = aboveSmallest + perMs.divisor / 2;
    // Nearly always within 64 bits, where the division needs no divider.
    const __int128 ms = (numerator <= UINT64_MAX ? quotient(static_cast<uint64_t>(numerator), perMs)
                                                 : numerator / perMs.divisor) +
                        delay;
    return ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
}

// The same on the 64-bit path, where the numerator fits.
int32_t entryOf(int64_t aboveSmallest, const QuickDivisor& perMs, int32_t delay)
{
    const int64_t ms =
        static_cast<int64_t>(quotient(static_cast<uint64_t>(aboveSmallest) + perMs.divisor / 2, perMs)) + delay;
    return ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
}

// The profile, slot by slot in time from 0 for the first received packet in
// sequence: a packet's slot is its timestamp's distance from that packet's
// over the packet interval, rounded, but at least one slot past the previous
// packet's and the numbers missing between them (by sequence number when the
// interval is unknown). The numbers missing before a packet are the slots
// right after the one before it (-1); the rest is silence, which holds that
// one's entry.
template <typename Int>
bool profileOfArrivals(const CaptureList<Arrival>& arrivals, const Transits& transits, Int smallest,
                       int64_t interval, int32_t delay, CaptureProfile& result, std::string& fault)
{
    // ns * Hz in one ms (the clock rate is below 2^32)
    const QuickDivisor perMs = quickDivisor(static_cast<uint64_t>(transits.rate) * 1000000);
    const int64_t slotBound = MAX_SLOTS_PER_PACKET * static_cast<int64_t>(result.packets) + MAX_SPAN_SLACK;
    CaptureList<int32_t>& profile = result.profile;
    reserveCaptureList(profile, arrivals.size());
    int64_t slot = 0;
    size_t previous = 0;
    int32_t entry = 0;
    int64_t sinceFirst = 0, intervals = 0; // the previous packet's timestamp from the first's, and over the interval
    for (size_t k = 0; k < arrivals.size(); ++k) {
        const Arrival& a = arrivals[k];
        if (a.timeNs == NOT_RECEIVED)
            continue;
        if (k > 0) {
            const int64_t numbers = static_cast<int64_t>(k - previous);
            int64_t byTime = static_cast<int64_t>(k);
            if (interval > 0) {
                // Nearly always the timestamp moved on by one interval for each number: as many
                // intervals more, without a division (the rounding of a quotient that is not
                // negative does not change when whole intervals are added).
                const int64_t ts = a.ts - arrivals[0].ts;
                intervals = ts >= 0 && sinceFirst >= 0 && numbers <= MAX_SILENT_SLOTS &&
                                    ts - sinceFirst == interval * numbers
                                ? intervals + numbers
                                : roundedQuotient(ts, interval);
                sinceFirst = ts;
                byTime = intervals;
            }
            int64_t next = std::max(byTime, slot + numbers);
            if (next >= slotBound) {
                fault = "the timestamps of the stream jump too far to be one stream";
                return false;
            }
            int64_t lost = numbers - 1;
            int64_t silent = next - slot - 1 - lost;
            result.lost += static_cast<uint64_t>(lost);
            result.silentSlots += static_cast<uint64_t>(silent);
            if (lost > 0)
                profile.insert(profile.end(), static_cast<size_t>(lost), -1);
            if (silent > 0)
                profile.insert(profile.end(), static_cast<size_t>(silent), entry);
            slot = next;
        }
        entry = entryOf(transitOf<Int>(transits, a) - smallest, perMs, delay);
        profile.push_back(entry);
        previous = k;
    }
    return true;
}

// The profile with the transits as `transits` now takes them (the skew
// taken out), in the width they fit.
bool profileOfTransits(const CaptureList<Arrival>& arrivals, const Transits& transits, int64_t interval,
                       int32_t delay, CaptureProfile& result, std::string& fault)
{
    if (transits.narrow)
        return profileOfArrivals<int64_t>(arrivals, transits, smallestTransit<int64_t>(arrivals, transits), interval,
                                          delay, result, fault);
    return profileOfArrivals<__int128>(arrivals, transits, smallestTransit<__int128>(arrivals, transits), interval,
                                       delay, result, fault);
}

// The estimate and the profile, with the stated skew (if any) already in
// `transits`; --skew auto takes the estimate out.
template <typename Int>
bool skewAndProfile(const CaptureList<Arrival>& arrivals, const CaptureProfileSettings& settings, Transits transits,
                    int64_t interval, CaptureProfile& result, std::string& fault)
{
    Int smallest = 0;
    const SkewEstimate estimate = estimateSkewAndSmallest<Int>(arrivals, transits, smallest);
    result.skewKnown = estimate.known;
    result.skewPpm = estimate.ppm;
    if (settings.skew == SkewChoice::Auto && estimate.known && estimate.ppm != 0) {
        removeSkew(estimate.ppm, transits, result);
        return profileOfTransits(arrivals, transits, interval, settings.delay, result, fault);
    }
    return profileOfArrivals<Int>(arrivals, transits, smallest, interval, settings.delay, result, fault);
}

bool makeProfile(CaptureContents& contents, const CaptureProfileSettings& settings, CaptureProfile& result,
                 std::string& fault)
{
    uint32_t chosen = 0;
    if (!chooseStream(contents, settings, chosen, fault))
        return false;
    result.stream = contents.streams[chosen];
    // Taken out of the capture, so that its memory can go to the profile
    // once its first arrivals are listed.
    CaptureList<CapturedRtp> stream = std::move(contents.packets[chosen]);
    if (stream.size() >= 2 && std::all_of(stream.begin(), stream.end(), [&](const CapturedRtp& p) {
            return p.timeNs == stream[0].timeNs;
        })) {
        fault = "the packets of the stream carry no capture times";
        return false;
    }

    const StepVote vote = contents.votes[chosen];
    int64_t interval = vote.steps == 0 ? 0 : std::max<int64_t>(vote.candidate, 0);
    size_t times = 0;
    Part part = largestPart(stream, interval, result.restarts, vote.candidate, times);
    if (vote.steps > 0 && times <= vote.steps / 2) { // no majority: the median, and the parts again
        interval = medianStep(stream, vote.steps);
        result.restarts = 0;
        part = largestPart(stream, interval, result.restarts, vote.candidate, times);
    }
    if (!clockRateOf(contents, settings, result.stream, part, result, fault))
        return false;
    if (interval > 0)
        result.intervalMs = static_cast<double>(interval) * 1000.0 / result.clockRate;

    CaptureList<Arrival> arrivals;
    int64_t timeSpan = 0;
    if (!firstArrivals(part, result, arrivals, timeSpan, fault))
        return false;
    Transits transits;
    transits.firstTimeNs = part.packets.front().timeNs;
    transits.firstTs = part.packets.front().ts;
    transits.rate = result.clockRate;
    transits.timeSpan = timeSpan;
    transits.tsSpan = std::max(transits.firstTs - part.minTs, part.maxTs - transits.firstTs);
    CaptureList<CapturedRtp>().swap(stream); // and `part` with it
    result.skewChoice = settings.skew;
    removeSkew(settings.skew == SkewChoice::Stated ? settings.skewPpm : 0, transits, result);
    return transits.narrow ? skewAndProfile<int64_t>(arrivals, settings, transits, interval, result, fault)
                           : skewAndProfile<__int128>(arrivals, settings, transits, interval, result, fault);
}

} // namespace

bool profileFromCapture(CaptureContents& contents, const CaptureProfileSettings& settings, const char* name,
                        CaptureProfile& result)
{
    std::string what;
    if (makeProfile(contents, settings, result, what))
        return true;
    std::fprintf(stderr, "%s: %s\n", name, what.c_str());
    return false;
}

} // namespace delayline
