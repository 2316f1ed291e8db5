// A capture's profile, stage by stage (analysis/capturestages.h).
#include "analysis/captureprofile.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "analysis/capturestages.h"

namespace delayline {

namespace {

// Runs the stages in order and stops at the first that fails, with the reason in fault. The chosen
// stream's packets are moved out of contents, so the same stream cannot be profiled from it twice.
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

    const int64_t interval = packetInterval(stream);
    const StreamPart part = largestPart(stream, interval, result.restarts);
    if (!clockRateOf(contents, settings, part, result, fault))
        return false;
    // An interval of 160 at 8000 Hz gives 20 ms; with no known interval, intervalMs is left alone.
    if (interval > 0)
        result.intervalMs = static_cast<double>(interval) * 1000.0 / result.clockRate;

    CaptureList<FirstArrival> arrivals;
    if (!firstArrivals(part, result, arrivals, fault))
        return false;
    ProfileSlots& slots = result.slots;
    slots.partBegin = static_cast<uint64_t>(part.packets.data() - stream.data());
    slots.partEnd = slots.partBegin + part.packets.size();
    slots.firstSeq = part.minSeq;
    // The first entry is filled, because minSeq is the number of a packet in the part.
    slots.firstTs = arrivals[0].ts;
    slots.numbers = static_cast<int64_t>(arrivals.size());
    slots.interval = interval;
    Transits transits;
    transits.firstTimeNs = part.packets.front().timeNs;
    transits.firstTs = part.packets.front().ts;
    transits.rate = result.clockRate;
    // The part's packets point into this list, so the slot bounds and the first packet's time and
    // timestamp are copied out before the memory goes.
    CaptureList<CapturedRtp>().swap(stream); // and `part` with it

    // Taken before any skew is removed; profileOfArrivals works the smallest transit out again
    // when removedPerTs is not 0.
    const __int128 smallest = estimateStreamSkew(arrivals, transits, result);
    result.skewChoice = settings.skew;
    // Auto with no known skew leaves skewRemovedPpm as it was.
    if (settings.skew == SkewChoice::Stated)
        result.skewRemovedPpm = settings.skewPpm;
    else if (settings.skew == SkewChoice::Auto && result.skewKnown)
        result.skewRemovedPpm = result.skewPpm;
    removeSkew(result.skewRemovedPpm, transits);
    return profileOfArrivals(arrivals, transits, smallest, interval, settings.delay, result, fault);
}

} // namespace

// On failure the reason goes to stderr after the name, and result may already be partly filled.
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
