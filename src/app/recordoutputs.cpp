#include "app/recordoutputs.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <unordered_set>
#include <vector>

#include "app/cli.h"
#include "app/record.h"
#include "formats/g192.h"
#include "formats/rtpg192.h"
#include "base/byteorder.h"
#include "net/rtp.h"
#include "net/rtptime.h"

namespace delayline {

namespace {

const char* TOOL = "delayline-record";
constexpr size_t OUTPUT_BUFFER_BYTES = 1 << 20;

// The payload of an RTP packet past its CSRCs and header extension, its
// padding taken off; false when they do not fit in it.
bool rtpPayloadOf(std::span<const unsigned char> packet, std::span<const unsigned char>& payload)
{
    if (packet.size() < RTP_HEADER_BYTES)
        return false;
    size_t begin = RTP_HEADER_BYTES + 4 * static_cast<size_t>(packet[0] & 0x0F);
    size_t end = packet.size();
    if ((packet[0] & 0x10) != 0) { // a header extension: 4 bytes, then its length in words
        if (end < begin + 4)
            return false;
        begin += 4 + 4 * static_cast<size_t>(getBe16(packet.data() + begin + 2));
    }
    if ((packet[0] & 0x20) != 0) { // padding: its count in the last byte
        if (end == 0 || packet[end - 1] == 0 || packet[end - 1] > end)
            return false;
        end -= packet[end - 1];
    }
    if (begin > end)
        return false;
    payload = packet.subspan(begin, end - begin);
    return true;
}

// The G.192 frames of `payload`, which must be nothing else and hold one at least.
bool framesOf(std::span<const unsigned char> payload, FrameVector& frames)
{
    frames.clear();
    if (payload.empty() || !parseG192(payload, frames))
        return false;
    size_t bytes = 0;
    for (const G192Frame& frame : frames)
        bytes += 4 + 2 * static_cast<size_t>(frame.nWords);
    return bytes == payload.size();
}

// The recorded stream's sequence numbers, unwrapped in order of arrival: the
// lowest and the highest.
struct StreamSpan {
    bool any = false;
    int64_t lowSeq = 0, highSeq = 0;
};

// Unwraps a packet's sequence number and timestamp after the ones before it.
struct Unwrapper {
    bool started = false;
    int64_t seq = 0, ts = 0;
    void take(const RtpHeader& rtp)
    {
        seq = started ? unwrap16(seq, rtp.sequenceNumber) : rtp.sequenceNumber;
        ts = started ? unwrap32(ts, rtp.timestamp) : rtp.timestamp;
        started = true;
    }
};

bool ofStream(const SpooledDatagram& d, uint32_t ssrc, RtpHeader& rtp)
{
    const auto bytes = std::span(reinterpret_cast<const unsigned char*>(d.bytes.data()), d.bytes.size());
    return decodeRtpHeader(bytes, rtp) && !isRtcpPayloadType(rtp.payloadType) && rtp.ssrc == ssrc;
}

StreamSpan spanOf(std::FILE* spool, uint32_t ssrc)
{
    StreamSpan span;
    Unwrapper at;
    SpooledDatagram d;
    RtpHeader rtp;
    while (readSpooled(spool, d)) {
        if (!ofStream(d, ssrc, rtp))
            continue;
        at.take(rtp);
        span.lowSeq = span.any ? std::min(span.lowSeq, at.seq) : at.seq;
        span.highSeq = span.any ? std::max(span.highSeq, at.seq) : at.seq;
        span.any = true;
    }
    return span;
}

// Which sequence numbers came already: a bit each where they lie close
// enough together, else a set.
struct SeenNumbers {
    int64_t low = 0;
    std::vector<bool> bits;
    std::unordered_set<int64_t> far;
    bool firstTime(int64_t seq)
    {
        if (!bits.empty()) {
            auto bit = bits[static_cast<size_t>(seq - low)];
            bool first = !bit;
            bit = true;
            return first;
        }
        return far.insert(seq).second;
    }
};

struct RtpWriter {
    ReplacingOutput output;
    bool open = false;
    FrameVector frames;
};

// The records of one packet of the profile's part: each frame with data at
// its slot's send time plus 20 a frame before it, received at the slot's
// send time plus its entry. Without a packet interval the send time is the
// timestamp's, from slot 0's.
bool writePacket(RtpWriter& writer, const SpooledDatagram& d, const RtpHeader& rtp, int64_t seq, int64_t ts,
                 const CaptureProfile& result)
{
    std::span<const unsigned char> payload;
    const auto bytes = std::span(reinterpret_cast<const unsigned char*>(d.bytes.data()), d.bytes.size());
    if (!rtpPayloadOf(bytes, payload) || !framesOf(payload, writer.frames))
        return false;
    const ProfileSlots& slots = result.slots;
    const int64_t slot = slotOfNumber(slots, seq);
    const __int128 ticks = slots.interval > 0 ? static_cast<__int128>(slot) * slots.interval : ts - slots.firstTs;
    const __int128 twice = 2 * ticks * 1000 + (ticks >= 0 ? result.clockRate : -static_cast<__int128>(result.clockRate));
    const int64_t sendTime = static_cast<int64_t>(twice / (2 * static_cast<__int128>(result.clockRate)));
    PacketRecord record;
    record.rcvTime = static_cast<uint32_t>(sendTime + result.profile[static_cast<size_t>(slot)]);
    record.rtpSeqNo = rtp.sequenceNumber;
    for (size_t i = 0; i < writer.frames.size(); ++i) {
        const G192Frame& frame = writer.frames[i];
        if (frame.nWords == 0)
            continue;
        record.rtpTs = static_cast<uint32_t>(sendTime + FRAME_DURATION * static_cast<int64_t>(i));
        record.frame = &frame;
        const size_t size = RECORD_HEAD_BYTES + 2 * static_cast<size_t>(frame.nWords);
        unsigned char* into = reserveOutput(writer.output.out, size);
        encodeRecordHead(into, record);
        std::memcpy(into + RECORD_HEAD_BYTES, frame.words, size - RECORD_HEAD_BYTES);
        commitOutput(writer.output.out, size);
    }
    return true;
}

void writeTraceLine(OutputFile& out, const SpooledDatagram& d, bool isRtp, const RtpHeader& rtp, bool duplicate)
{
    char line[96];
    int n = isRtp ? std::snprintf(line, sizeof line, "%lld;%u;%u;%u;0x%08X;%d\n", static_cast<long long>(d.arrivalNs),
                                  rtp.sequenceNumber, rtp.timestamp, d.size, rtp.ssrc, duplicate ? 1 : 0)
                  : std::snprintf(line, sizeof line, "%lld;-;-;%u;-;0\n", static_cast<long long>(d.arrivalNs), d.size);
    writeOutput(out, reinterpret_cast<const unsigned char*>(line), static_cast<size_t>(n));
}

} // namespace

bool writeRecordOutputs(std::FILE* spool, const CaptureProfile& result, const RecordOutputs& outputs, bool& notG192)
{
    notG192 = false;
    const uint32_t ssrc = result.stream.ssrc;
    const StreamSpan span = spanOf(spool, ssrc);
    if (std::fseek(spool, 0, SEEK_SET) != 0)
        return fault(TOOL, std::string("cannot read the temporary file back: ") + std::strerror(errno));
    SeenNumbers seen;
    seen.low = span.lowSeq;
    const int64_t numbers = span.highSeq - span.lowSeq + 1;
    if (numbers <= 8 * static_cast<int64_t>(result.stream.packets) + 65536)
        seen.bits.assign(static_cast<size_t>(numbers), false);

    ReplacingOutput trace;
    if (outputs.tracePath != nullptr) {
        if (!openReplacingOutput(outputs.tracePath, trace, OUTPUT_BUFFER_BYTES))
            return false;
        static const char HEADER[] = "# arrival_ns;seq;ts;size;ssrc;dup\n";
        writeOutput(trace.out, reinterpret_cast<const unsigned char*>(HEADER), sizeof HEADER - 1);
    }
    RtpWriter rtpFile;
    if (outputs.rtpPath != nullptr) {
        if (!openReplacingOutput(outputs.rtpPath, rtpFile.output, OUTPUT_BUFFER_BYTES))
            return false;
        rtpFile.open = true;
    }
    // The profile's part, numbered as the analysis numbers it (its span is bounded there).
    const ProfileSlots& slots = result.slots;
    SeenNumbers seenInPart;
    seenInPart.low = slots.firstSeq;
    if (rtpFile.open)
        seenInPart.bits.assign(static_cast<size_t>(slots.numbers), false);
    Unwrapper inPart;
    uint64_t index = 0; // of the packet in the stream
    Unwrapper at;
    SpooledDatagram d;
    while (readSpooled(spool, d)) {
        RtpHeader rtp;
        const auto bytes = std::span(reinterpret_cast<const unsigned char*>(d.bytes.data()), d.bytes.size());
        const bool isRtp = decodeRtpHeader(bytes, rtp) && !isRtcpPayloadType(rtp.payloadType);
        bool duplicate = false;
        if (isRtp && rtp.ssrc == ssrc) {
            at.take(rtp);
            duplicate = !seen.firstTime(at.seq);
            const bool ofPart = index >= slots.partBegin && index < slots.partEnd;
            ++index;
            if (ofPart)
                inPart.take(rtp);
            if (rtpFile.open && ofPart && seenInPart.firstTime(inPart.seq) &&
                !writePacket(rtpFile, d, rtp, inPart.seq, inPart.ts, result)) {
                std::fprintf(stderr,
                             "%s: the packet of sequence number %u is not a run of G.192 frames: no RTP/G.192 file "
                             "written\n",
                             TOOL, rtp.sequenceNumber);
                rtpFile.open = false;
                notG192 = true;
            }
        }
        if (outputs.tracePath != nullptr)
            writeTraceLine(trace.out, d, isRtp, rtp, duplicate);
    }
    if (outputs.tracePath != nullptr && !commitReplacingOutput(trace))
        return false;
    return !rtpFile.open || commitReplacingOutput(rtpFile.output);
}

} // namespace delayline
