// A delay and error profile taken from an RTP stream of a capture: one entry
// per packet slot in time, from the first received packet's to the last's.
// A packet's slot is its timestamp's distance from the first packet's over
// the packet interval (the median timestamp step), rounded; its entry is its
// relative transit in ms. The sequence numbers missing between two received
// packets are lost slots (-1) right after the earlier one; the other slots
// between them are silent (no packet was sent) and hold the earlier one's
// entry. Where a sequence jump disagrees with the timestamps the stream
// restarted, and the profile covers the part with the most packets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/capturestreams.h"

namespace delayline {

// What clock skew comes out of the transits: none, the estimate, or a stated one.
enum class SkewChoice { None, Auto, Stated };

// Shorter streams give no skew estimate: a few packets or seconds of jitter
// would pass for a drift.
constexpr uint64_t MIN_SKEW_PACKETS = 50;
constexpr double MIN_SKEW_SECONDS = 2.0;

struct CaptureProfileSettings {
    bool havePort = false;
    uint16_t port = 0;    // the stream's destination UDP port
    bool haveSsrc = false;
    uint32_t ssrc = 0;
    uint32_t clockRate = 0; // Hz; 0 when not given
    int32_t delay = 0;      // added to every received packet's entry
    SkewChoice skew = SkewChoice::None;
    double skewPpm = 0;     // the skew to remove when it is Stated
};

enum class ClockSource { Option, Sdp, StaticPayloadType, Estimated };

// A route change: a step of at least 5 ms in the stream's base delay (the
// lower envelope of its transits) that lasts at least 10 s.
struct RouteChange {
    double atSeconds = 0; // send time from the stream's first packet
    int64_t ms = 0;       // the step's size, above 0 when the delay grew
};

// Where the stream's packets lie in the profile. The part between restarts it
// covers is the stream's packets partBegin to partEnd - 1 in capture order;
// their sequence numbers and timestamps unwrap against the packet before,
// from the first one's as they stand. Slot 0 is the lowest number's,
// firstSeq, whose first arrival has the timestamp firstTs; a received
// number's slot is its distance from firstSeq plus the silent slots before
// it, which grow at the numbers `shifts` lists.
struct SlotShift {
    int64_t number = 0; // distance from firstSeq
    int64_t slot = 0;   // its slot
};

struct ProfileSlots {
    uint64_t partBegin = 0, partEnd = 0;
    int64_t firstSeq = 0, firstTs = 0;
    int64_t numbers = 0;  // from firstSeq to the highest, both counted
    int64_t interval = 0; // the packet interval in timestamp units; 0 when unknown
    std::vector<SlotShift> shifts; // the first at number 0, slot 0
};

// The slot of a received sequence number of the part, unwrapped as above.
int64_t slotOfNumber(const ProfileSlots& slots, int64_t seq);

struct CaptureProfile {
    RtpStream stream;
    uint32_t clockRate = 0;
    ClockSource clockSource = ClockSource::Option;
    CaptureList<int32_t> profile; // the entries
    uint64_t packets = 0;    // received, duplicates not counted
    uint64_t lost = 0;       // sequence numbers never received (the -1 entries)
    uint64_t duplicates = 0; // later copies of a received sequence number
    uint64_t silentSlots = 0; // slots in time that no packet was sent for, holding the entry before them
    uint64_t reordered = 0;  // received after a packet with a later sequence number
    uint64_t restarts = 0;   // sequence number jumps that disagree with the timestamps
    double intervalMs = -1;  // median timestamp step between consecutive sequence numbers; -1 when none
    bool skewKnown = false;  // false for a stream too short, or whose segments disagree
    double skewPpm = 0;      // the estimate: of the segments between route changes, weighted by duration
    std::vector<RouteChange> routeChanges;
    std::vector<double> segmentPpm; // each segment's estimate, in order, when they disagree
    SkewChoice skewChoice = SkewChoice::None;
    double skewRemovedPpm = 0; // what was taken out of the transits
    ProfileSlots slots;
};

// Chooses the stream (the one with the most packets among those that match
// the port and SSRC asked for), takes its packets out of `contents` (their
// memory goes to the profile) and makes its profile. The clock rate is the
// one asked for, else the one SDP announces for the stream's port and
// payload type, else that of a static payload type, else the ratio of the
// timestamp span to the arrival span, rounded to the nearest (by ratio) of
// 8000, 16000, 32000, 44100, 48000 and 90000 Hz. The stream's clock skew is
// estimated from its received packets, on each segment between route
// changes, and the one `settings.skew` asks for is taken out of every
// transit before the smallest is subtracted. On failure prints
// "NAME: what is wrong" (`name` names the capture) and returns false.
[[nodiscard]] bool profileFromCapture(CaptureContents& contents, const CaptureProfileSettings& settings,
                                      const char* name, CaptureProfile& result);

// "0x" and the eight hexadecimal digits of a synchronisation source.
std::string formatSsrc(uint32_t ssrc);

// The summary, one "name: value" line each.
std::string formatCaptureSummary(const CaptureProfile& result);

} // namespace delayline
