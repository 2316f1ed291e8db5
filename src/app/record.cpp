#include "app/record.h"

#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "analysis/datagramstreams.h"
#include "app/cli.h"
#include "app/pacing.h"
#include "app/stopsignals.h"
#include "net/byteorder.h"
#include "net/rtp.h"
#include "net/rtptime.h"
#include "net/udpreceive.h"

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
constexpr size_t SPOOL_HEAD_BYTES = 16;

// A stream's sequence numbers so far, for the progress line's losses.
struct Followed {
    uint64_t packets = 0;
    int64_t last = 0, low = 0, high = 0; // unwrapped
};

struct Progress {
    std::map<uint32_t, Followed> streams;
    const Followed* leading = nullptr;
    int64_t nextNs = 0;
};

void follow(Progress& progress, const RtpHeader& rtp)
{
    auto found = progress.streams.find(rtp.ssrc);
    if (found == progress.streams.end()) {
        if (progress.streams.size() == MAX_FOLLOWED_STREAMS)
            return;
        found = progress.streams.emplace(rtp.ssrc, Followed{0, rtp.sequenceNumber, rtp.sequenceNumber,
                                                            rtp.sequenceNumber}).first;
    }
    Followed& f = found->second;
    f.last = unwrap16(f.last, rtp.sequenceNumber);
    f.low = std::min(f.low, f.last);
    f.high = std::max(f.high, f.last);
    ++f.packets;
    if (progress.leading == nullptr || f.packets > progress.leading->packets)
        progress.leading = &f;
}

void printProgress(const Progress& progress, int64_t elapsedNs)
{
    const Followed* f = progress.leading;
    uint64_t packets = f != nullptr ? f->packets : 0;
    int64_t span = f != nullptr ? f->high - f->low + 1 : 0;
    uint64_t lost = span > static_cast<int64_t>(packets) ? static_cast<uint64_t>(span) - packets : 0;
    std::fprintf(stderr, "\r%s: %llu packets, %llu lost, %.1f s\x1b[K", TOOL, static_cast<unsigned long long>(packets),
                 static_cast<unsigned long long>(lost), static_cast<double>(elapsedNs) / NS_PER_S);
    std::fflush(stderr);
}

IpAddress ipAddressOf(const sockaddr_storage& address)
{
    IpAddress ip;
    if (address.ss_family == AF_INET6) {
        ip.v6 = true;
        std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, 16);
    } else {
        std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in&>(address).sin_addr, 4);
    }
    return ip;
}

uint16_t portOf(const sockaddr_storage& address)
{
    return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(address).sin6_port
                                               : reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

bool spoolDatagram(std::FILE* spool, int64_t arrivalNs, std::span<const unsigned char> payload, bool whole)
{
    unsigned char head[SPOOL_HEAD_BYTES];
    uint32_t size = static_cast<uint32_t>(payload.size());
    uint32_t kept = whole ? size : std::min<uint32_t>(size, RTP_HEADER_BYTES);
    putLe32(head, static_cast<uint32_t>(static_cast<uint64_t>(arrivalNs)));
    putLe32(head + 4, static_cast<uint32_t>(static_cast<uint64_t>(arrivalNs) >> 32));
    putLe32(head + 8, size);
    putLe32(head + 12, kept);
    return std::fwrite(head, 1, sizeof head, spool) == sizeof head &&
           (kept == 0 || std::fwrite(payload.data(), 1, kept, spool) == kept);
}

// What one datagram does to the recording: false when the spool cannot take it.
bool takeHeard(const ReceivedDatagram& d, const UdpReceiver& receiver, const RecordSettings& settings,
               Recording& recording, Progress& progress, std::vector<unsigned char>& scratch)
{
    if (recording.firstNs < 0)
        recording.firstNs = d.arrivalNs;
    recording.lastNs = std::max(recording.lastNs, d.arrivalNs);
    ++recording.heard;
    // Times since the first datagram at the run's scale.
    const int64_t sinceFirst = std::llround(static_cast<double>(d.arrivalNs - recording.firstNs) * settings.speed);
    RtpHeader rtp;
    const bool isRtp = decodeRtpHeader(d.payload, rtp) && !isRtcpPayloadType(rtp.payloadType);
    if (isRtp)
        follow(progress, rtp);
    if (!isRtp || !settings.haveSsrc || rtp.ssrc == settings.ssrc) {
        UdpDatagram datagram;
        datagram.source = ipAddressOf(d.source);
        datagram.sourcePort = portOf(d.source);
        datagram.destination = ipAddressOf(receiver.local.address);
        datagram.destinationPort = receiver.local.port;
        if (datagram.source.v6 != datagram.destination.v6)
            datagram.destination = IpAddress{datagram.source.v6, {}};
        datagram.payload = d.payload;
        takeDatagram(datagram, recording.firstNs + sinceFirst, recording.contents, scratch);
    }
    if (recording.spool && !spoolDatagram(recording.spool.get(), sinceFirst, d.payload, settings.spoolPayloads))
        return fault(TOOL, std::string("cannot keep the datagrams in a temporary file: ") + std::strerror(errno));
    return true;
}

bool spoolFault()
{
    return fault(TOOL, std::string("cannot open a temporary file: ") + std::strerror(errno));
}

} // namespace

bool recordDatagrams(const Destination& local, const RecordSettings& settings, Recording& recording)
{
    UdpReceiver receiver;
    if (!openUdpReceiver(local, RECEIVE_BUFFER_BYTES, receiver))
        return false;
    if (settings.spool) {
        recording.spool.reset(std::tmpfile());
        if (!recording.spool)
            return spoolFault();
    }
    StopSignals signals;
    Progress progress;
    const bool showProgress = !settings.quiet && isatty(STDERR_FILENO) == 1;
    const int64_t idleNs = std::llround(settings.idleS * NS_PER_S);
    const int64_t durationNs = std::llround(settings.durationS * NS_PER_S);
    const uint64_t most = settings.packets != 0 ? settings.packets : MAX_RECORDED_DATAGRAMS;
    std::vector<unsigned char> scratch;
    const int64_t startNs = realtimeNs();
    bool done = false;
    while (!done && caughtStopSignal() == 0) {
        int64_t now = realtimeNs();
        int64_t waitNs = LONGEST_WAIT_NS;
        if (recording.firstNs >= 0) {
            waitNs = std::min(waitNs, recording.lastNs + idleNs - now);
            if (durationNs != 0)
                waitNs = std::min(waitNs, recording.firstNs + durationNs - now);
            if (waitNs <= 0)
                break;
        }
        ReceiveStatus status = receiveDatagrams(receiver, waitNs);
        if (status == ReceiveStatus::Fault) {
            std::fprintf(stderr, "%s: cannot receive: %s\n", formatDestination(receiver.local).c_str(),
                         std::strerror(errno));
            return false;
        }
        for (const ReceivedDatagram& d : receiver.datagrams) {
            if (durationNs != 0 && recording.firstNs >= 0 && d.arrivalNs - recording.firstNs > durationNs) {
                done = true;
                break;
            }
            if (!takeHeard(d, receiver, settings, recording, progress, scratch))
                return false;
            if (recording.heard == most) {
                std::fprintf(stderr, "%s: stopped after %llu datagrams%s\n", TOOL,
                             static_cast<unsigned long long>(most),
                             settings.packets != 0 ? ", as --packets asks" : ", the most one recording takes");
                done = true;
                break;
            }
        }
        recording.kernelDrops = receiver.kernelDrops;
        now = realtimeNs();
        if (showProgress && now >= progress.nextNs) {
            printProgress(progress, recording.firstNs >= 0 ? now - recording.firstNs : now - startNs);
            progress.nextNs = now + PROGRESS_EVERY_NS;
        }
    }
    if (showProgress) {
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
    }
    recording.signal = caughtStopSignal();
    if (recording.spool && (std::fflush(recording.spool.get()) != 0 || std::fseek(recording.spool.get(), 0, SEEK_SET) != 0))
        return fault(TOOL, std::string("cannot keep the datagrams in a temporary file: ") + std::strerror(errno));
    return true;
}

bool readSpooled(std::FILE* spool, SpooledDatagram& datagram)
{
    unsigned char head[SPOOL_HEAD_BYTES];
    if (std::fread(head, 1, sizeof head, spool) != sizeof head)
        return false;
    datagram.arrivalNs = static_cast<int64_t>(getLe64(head));
    datagram.size = getLe32(head + 8);
    const uint32_t kept = getLe32(head + 12);
    datagram.bytes.resize(kept);
    return kept == 0 || std::fread(datagram.bytes.data(), 1, kept, spool) == kept;
}

} // namespace delayline
