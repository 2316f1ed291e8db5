// The stream a profile is made of, its packet interval and its clock rate.
#include <algorithm>
#include <cmath>

#include "analysis/capturestages.h"
#include "net/rtp.h"
#include "net/rtptime.h"

namespace delayline {

namespace {

// Candidates for an estimated clock rate, which clockRateOf compares by ratio. The summary's text
// for ClockSource::Estimated spells out the same six rates, so a change here needs one there.
constexpr uint32_t ESTIMATED_RATES[] = {8000, 16000, 32000, 44100, 48000, 90000};

// Whether `after` is the next in sequence after `before`, and then its step.
bool stepAfter(const CapturedRtp& before, const CapturedRtp& after, int32_t& step)
{
    // The cast back to 16 bits lets the number wrap: 0 after 65535 gives 1. Without it the
    // subtraction is done in int, gives -65535 and loses the step.
    if (static_cast<uint16_t>(after.seq - before.seq) != 1)
        return false;
    step = static_cast<int32_t>(timeDifference(after.ts, before.ts));
    return true;
}

// The median by a full list, for streams where no step has a majority. `steps` must be the number
// of consecutive pairs in `stream` and above 0, since it sizes the list and picks the element read
// from it.
int64_t medianStep(std::span<const CapturedRtp> stream, size_t steps)
{
    CaptureList<int32_t> all;
    reserveCaptureList(all, steps);
    for (size_t k = 1; k < stream.size(); ++k)
        if (int32_t step = 0; stepAfter(stream[k - 1], stream[k], step))
            all.push_back(step);
    // Only the element at steps / 2 has to be in its sorted place. Of an even number of steps this
    // is the upper middle one: of 4, the third smallest.
    std::nth_element(all.begin(), all.begin() + static_cast<long>(steps / 2), all.end());
    return std::max<int64_t>(all[steps / 2], 0);
}

} // namespace

bool chooseStream(const CaptureContents& contents, const CaptureProfileSettings& settings, uint32_t& chosen,
                  std::string& fault)
{
    bool found = false;
    for (uint32_t k = 0; k < contents.streams.size(); ++k) {
        const RtpStream& s = contents.streams[k];
        if ((settings.havePort && s.destinationPort != settings.port) || (settings.haveSsrc && s.ssrc != settings.ssrc))
            continue;
        // `found` is tested first because `chosen` holds no valid index before the first match.
        // The strict comparison keeps the earliest of streams with equally many packets.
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

int64_t packetInterval(std::span<const CapturedRtp> stream)
{
    // Most streams have one step that more than half of the steps take: the
    // majority vote (Boyer and Moore's) finds it, a count confirms it, and it
    // is the median without a list of the steps. The first step is counted
    // in the same walk, since it is mostly that one.
    int32_t candidate = 0, first = 0;
    size_t lead = 0, steps = 0, firsts = 0;
    for (size_t k = 1; k < stream.size(); ++k) {
        int32_t step = 0;
        if (!stepAfter(stream[k - 1], stream[k], step))
            continue;
        first = steps == 0 ? step : first;
        firsts += step == first;
        // A new candidate is taken only at lead 0 and at once matches its own step, so the lead
        // goes up to 1 and can't fall below 0. Steps 160, 160, 320, 160 give leads 1, 2, 1, 2.
        if (lead == 0)
            candidate = step;
        lead = step == candidate ? lead + 1 : lead - 1;
        ++steps;
    }
    if (steps == 0)
        return 0;
    // A value that more than half of the steps take covers the middle of the sorted steps wherever
    // the others fall, so it equals what medianStep would return: 3 equal steps of 5 must include
    // index 2.
    if (firsts > steps / 2)
        return std::max<int64_t>(first, 0);
    // The vote names a candidate even when there is no majority (steps 1, 2, 3 end with 3), so its
    // occurrences are counted before it is believed.
    size_t times = 0;
    for (size_t k = 1; k < stream.size(); ++k)
        if (int32_t step = 0; stepAfter(stream[k - 1], stream[k], step) && step == candidate)
            ++times;
    return times > steps / 2 ? std::max<int64_t>(candidate, 0) : medianStep(stream, steps);
}

bool clockRateOf(const CaptureContents& contents, const CaptureProfileSettings& settings, const StreamPart& part,
                 CaptureProfile& result, std::string& fault)
{
    // The port and payload type looked up below come from here, so `result.stream` has to be set
    // before the call.
    const RtpStream& stream = result.stream;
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
    // The timestamp span runs between the extremes, the arrival span from the first to the last
    // packet in capture order. `part.packets` must not be empty.
    double tsSpan = static_cast<double>(part.maxTs - part.minTs);
    double timeSpan = static_cast<double>(part.packets.back().timeNs - part.packets.front().timeNs) / 1e9;
    if (!(tsSpan > 0 && timeSpan > 0)) {
        fault = "cannot estimate the stream's clock rate from its timestamps and arrival times: give --clock-rate";
        return false;
    }
    double rate = tsSpan / timeSpan;
    // Distance is the logarithm of the ratio, so that high rates are not favoured or punished for
    // their size. A measured 12000 Hz lies 0.41 from 8000 and 0.29 from 16000 and gives 16000,
    // where plain differences would tie.
    uint32_t best = ESTIMATED_RATES[0];
    for (uint32_t candidate : ESTIMATED_RATES)
        if (std::fabs(std::log(rate / candidate)) < std::fabs(std::log(rate / best)))
            best = candidate;
    result.clockRate = best;
    result.clockSource = ClockSource::Estimated;
    return true;
}

} // namespace delayline
