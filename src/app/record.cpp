/*
 * Records the datagrams arriving on a UDP port until a limit, a silence or a signal ends it.
 * recordDatagrams waits for batches and hands each datagram to takeHeard, which updates the times
 * and counts, feeds the capture contents and the progress line, and appends a record to the spool
 * if there is one. After the stop it still takes what had already arrived, then rewinds the spool.
 * readSpooled can then read the records back in the order they were written.
 */
#include "app/record.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "analysis/capturestreams.h"
#include "app/cli.h"
#include "app/pacing.h"
#include "base/byteorder.h"
#include "base/clock.h"
#include "base/signals.h"
#include "base/udpreceive.h"
#include "net/rtp.h"
#include "net/rtptime.h"

namespace delayline {

namespace {

const char* TOOL = "delayline-record";

// Asked for: room for a burst of a second of a fast stream while the reader is away.
constexpr size_t RECEIVE_BUFFER_BYTES = 8 << 20;
// The longest wait, so that progress and stops are looked at this often.
constexpr int64_t LONGEST_WAIT_NS = 250 * NS_PER_MS;
constexpr int64_t PROGRESS_EVERY_NS = 250 * NS_PER_MS;
// Streams followed for the progress line; more SSRCs than this are not shown in it.
constexpr size_t MAX_FOLLOWED_STREAMS = 1024;
// 8 bytes of arrival, 4 of size and 4 of kept length. spoolDatagram and readSpooled must agree on
// this layout.
constexpr size_t SPOOL_HEAD_BYTES = 16;

// A stream's sequence numbers so far, for the progress line's losses.
struct Followed {
    uint64_t packets = 0;
    int64_t last = 0, low = 0, high = 0; // unwrapped
};

// leading points into the map. That holds because a std::map does not move its entries on
// insertion and none is erased here.
struct Progress {
    std::map<uint32_t, Followed> streams;
    const Followed* leading = nullptr;
    int64_t nextNs = 0;
};

void follow(Progress& progress, const RtpHeader& rtp)
{
    auto found = progress.streams.find(rtp.ssrc);
    // Once the table is full a new SSRC is passed over, while the streams already in it go on
    // being counted.
    if (found == progress.streams.end()) {
        if (progress.streams.size() == MAX_FOLLOWED_STREAMS)
            return;
        // The new entry starts with 0 packets, since the code below counts this first packet like
        // the others.
        found = progress.streams.emplace(rtp.ssrc, Followed{0, rtp.sequenceNumber, rtp.sequenceNumber,
                                                            rtp.sequenceNumber}).first;
    }
    Followed& f = found->second;
    // Unwrapping against the last number carries the count past 65535: a 0 that follows it becomes
    // 65536, so high keeps growing. A late packet from before the first one lowers low instead.
    f.last = unwrap16(f.last, rtp.sequenceNumber);
    f.low = std::min(f.low, f.last);
    f.high = std::max(f.high, f.last);
    ++f.packets;
    // A stream must have strictly more packets to take the lead, so a tie leaves the shown stream
    // in place.
    if (progress.leading == nullptr || f.packets > progress.leading->packets)
        progress.leading = &f;
}

void printProgress(const Progress& progress, int64_t elapsedNs)
{
    const Followed* f = progress.leading;
    uint64_t packets = f != nullptr ? f->packets : 0;
    int64_t span = f != nullptr ? f->high - f->low + 1 : 0;
    // Numbers 10 to 19 span 10; with 8 packets 2 are lost. Duplicates add packets but no span, so
    // the comparison keeps the unsigned subtraction from wrapping.
    uint64_t lost = span > static_cast<int64_t>(packets) ? static_cast<uint64_t>(span) - packets : 0;
    // The carriage return and the erase sequence redraw the line in place, leaving no tail of a
    // longer one.
    std::fprintf(stderr, "\r%s: %llu packets, %llu lost, %.1f s\x1b[K", TOOL, static_cast<unsigned long long>(packets),
                 static_cast<unsigned long long>(lost), static_cast<double>(elapsedNs) / NS_PER_S);
    std::fflush(stderr);
}

IpAddress ipAddressOf(const SocketAddress& plain)
{
    IpAddress ip;
    ip.v6 = plain.v6;
    ip.bytes = plain.bytes;
    return ip;
}

bool spoolDatagram(std::FILE* spool, int64_t arrivalNs, std::span<const unsigned char> payload, bool whole)
{
    unsigned char head[SPOOL_HEAD_BYTES];
    uint32_t size = static_cast<uint32_t>(payload.size());
    // Without whole payloads, a 172-byte datagram is recorded with size 172 and 12 bytes kept; one
    // shorter than 12 is kept in full.
    uint32_t kept = whole ? size : std::min<uint32_t>(size, RTP_HEADER_BYTES);
    // The time goes through unsigned 64 bits so that a negative one, from a datagram stamped
    // before the first, splits into halves and reads back unchanged.
    putLe32(head, static_cast<uint32_t>(static_cast<uint64_t>(arrivalNs)));
    putLe32(head + 4, static_cast<uint32_t>(static_cast<uint64_t>(arrivalNs) >> 32));
    putLe32(head + 8, size);
    putLe32(head + 12, kept);
    // The caller learns of a short write here, but stdio may hold data back, so recordDatagrams
    // flushes before it trusts the spool.
    return std::fwrite(head, 1, sizeof head, spool) == sizeof head &&
           (kept == 0 || std::fwrite(payload.data(), 1, kept, spool) == kept);
}

// What one datagram does to the recording: false when the spool cannot take it.
bool takeHeard(const ReceivedDatagram& d, const UdpReceiver& receiver, const RecordSettings& settings,
               Recording& recording, Progress& progress)
{
    // firstNs is -1 until a datagram is heard, and then stays the origin of every scaled time and
    // of the duration limit.
    if (recording.firstNs < 0)
        recording.firstNs = d.arrivalNs;
    // The maximum keeps a datagram stamped earlier than its predecessor from moving the idle
    // deadline back.
    recording.lastNs = std::max(recording.lastNs, d.arrivalNs);
    ++recording.heard;
    // Times since the first datagram at the run's scale.
    const int64_t sinceFirst = std::llround(static_cast<double>(d.arrivalNs - recording.firstNs) * settings.speed);
    RtpHeader rtp;
    // RTCP packets can share the port and also carry version 2, so the payload type has to tell
    // them apart.
    const bool isRtp = decodeRtpHeader(d.payload, rtp) && !isRtcpPayloadType(rtp.payloadType);
    if (isRtp)
        follow(progress, rtp);
    // A chosen SSRC keeps only other RTP streams out of the contents. Datagrams that are not RTP
    // still go in, and the spool below takes everything.
    if (!isRtp || !settings.haveSsrc || rtp.ssrc == settings.ssrc) {
        UdpDatagram datagram;
        const SocketAddress source = socketAddressOf(d.source);
        datagram.source = ipAddressOf(source);
        datagram.sourcePort = source.port;
        datagram.destination = ipAddressOf(socketAddressOf(receiver.local.address));
        datagram.destinationPort = receiver.local.port;
        // Source and destination must be of one address family. Where they differ, the destination
        // becomes the all-zero address of the source's family.
        if (datagram.source.v6 != datagram.destination.v6)
            datagram.destination = IpAddress{datagram.source.v6, {}};
        datagram.payload = d.payload;
        // Only the distance from the first datagram is scaled: at speed 2, one heard 10 ms after
        // it is entered 20 ms after it.
        takeUdpDatagram(datagram, recording.firstNs + sinceFirst, recording.contents);
    }
    if (recording.spool && !spoolDatagram(recording.spool.get(), sinceFirst, d.payload, settings.spoolPayloads))
        return fault(TOOL, std::string("cannot keep the datagrams in a temporary file: ") + std::strerror(errno));
    return true;
}

bool receiveFault(const UdpReceiver& receiver)
{
    std::fprintf(stderr, "%s: cannot receive: %s\n", formatDestination(receiver.local).c_str(), std::strerror(errno));
    return false;
}

bool spoolFault()
{
    return fault(TOOL, std::string("cannot open a temporary file: ") + std::strerror(errno));
}

} // namespace

bool recordDatagrams(const Destination& local, const RecordSettings& settings, Recording& recording)
{
    StopSignals signals; // before the port is bound: whoever sees it bound may stop the recording
    UdpReceiver receiver;
    if (!openUdpReceiver(local, RECEIVE_BUFFER_BYTES, receiver))
        return false;
    if (settings.spool) {
        recording.spool.reset(std::tmpfile());
        if (!recording.spool)
            return spoolFault();
    }
    Progress progress;
    const bool showProgress = !settings.quiet && stderrIsTerminal();
    const int64_t idleNs = std::llround(settings.idleS * NS_PER_S);
    const int64_t durationNs = std::llround(settings.durationS * NS_PER_S);
    // No limit asked for still means MAX_RECORDED_DATAGRAMS, so takeBatch has a single count to
    // compare with.
    const uint64_t most = settings.packets != 0 ? settings.packets : MAX_RECORDED_DATAGRAMS;
    // Arrival times are on the realtime clock too, so the deadlines below can be compared with
    // them directly.
    const int64_t startNs = realtimeNs();
    bool done = false; // by --packets or the most datagrams
    // Takes the batch read, up to a datagram that arrived after `untilNs` (which ends the recording).
    auto takeBatch = [&](int64_t untilNs, bool& past) {
        for (const ReceivedDatagram& d : receiver.datagrams) {
            // Worked out anew for each datagram, because the first of a batch may be the one that
            // sets firstNs. A datagram arriving exactly at the limit is still taken.
            const int64_t until = recording.firstNs >= 0 && durationNs != 0
                                      ? std::min(untilNs, recording.firstNs + durationNs) : untilNs;
            if (d.arrivalNs > until) {
                past = true;
                return true;
            }
            if (!takeHeard(d, receiver, settings, recording, progress))
                return false;
            if (recording.heard == most) {
                std::fprintf(stderr, "%s: stopped after %llu datagrams%s\n", TOOL,
                             static_cast<unsigned long long>(most),
                             settings.packets != 0 ? ", as --packets asks" : ", the most one recording takes");
                done = true;
                return true;
            }
        }
        recording.kernelDrops = receiver.kernelDrops;
        return true;
    };
    bool past = false;
    while (!done && !past && caughtStopSignal() == 0) {
        int64_t now = realtimeNs();
        int64_t waitNs = LONGEST_WAIT_NS;
        // Neither the idle nor the duration limit runs before the first datagram; until then only
        // a signal or a fault ends the wait.
        if (recording.firstNs >= 0) {
            // With an idle limit of 5 s and the last datagram 4.9 s ago, the wait is 100 ms. At 0
            // or below the time is up, and the loop below collects what is still queued.
            waitNs = std::min(waitNs, recording.lastNs + idleNs - now);
            if (durationNs != 0)
                waitNs = std::min(waitNs, recording.firstNs + durationNs - now);
            if (waitNs <= 0)
                break;
        }
        ReceiveStatus status = receiveDatagrams(receiver, waitNs);
        if (status == ReceiveStatus::Fault)
            return receiveFault(receiver);
        // No stop time exists yet, so only the duration limit can cut this batch short.
        if (!takeBatch(INT64_MAX, past))
            return false;
        now = realtimeNs();
        if (showProgress && now >= progress.nextNs) {
            printProgress(progress, recording.firstNs >= 0 ? now - recording.firstNs : now - startNs);
            progress.nextNs = now + PROGRESS_EVERY_NS;
        }
    }
    // What arrived before the stop and waits unread is the recording's too.
    const int64_t stopNs = realtimeNs();
    // Reads without waiting until nothing is queued or a datagram is stamped after stopNs. Without
    // that bound a steady stream could keep this loop running.
    while (!done && !past) {
        ReceiveStatus status = receiveDatagrams(receiver, 0);
        if (status == ReceiveStatus::Fault)
            return receiveFault(receiver);
        if (status != ReceiveStatus::Datagrams)
            break;
        if (!takeBatch(stopNs, past))
            return false;
    }
    if (showProgress) {
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
    }
    // Read after the last datagrams are taken, so a signal that comes during that time is reported
    // as well.
    recording.signal = caughtStopSignal();
    // The flush brings out write errors stdio still held, and the seek puts readSpooled at the
    // first record. C also requires such a step between writing and reading one stream.
    if (recording.spool && (std::fflush(recording.spool.get()) != 0 || std::fseek(recording.spool.get(), 0, SEEK_SET) != 0))
        return fault(TOOL, std::string("cannot keep the datagrams in a temporary file: ") + std::strerror(errno));
    return true;
}

bool readSpooled(std::FILE* spool, SpooledDatagram& datagram)
{
    unsigned char head[SPOOL_HEAD_BYTES];
    // A clean end and a record cut short give the same answer, false.
    if (std::fread(head, 1, sizeof head, spool) != sizeof head)
        return false;
    datagram.arrivalNs = static_cast<int64_t>(getLe64(head));
    datagram.size = getLe32(head + 8);
    const uint32_t kept = getLe32(head + 12);
    // bytes may be shorter than size, which remains the length the datagram had on the wire.
    datagram.bytes.resize(kept);
    return kept == 0 || std::fread(datagram.bytes.data(), 1, kept, spool) == kept;
}

} // namespace delayline
