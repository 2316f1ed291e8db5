#include "app/play.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/cli.h"
#include "app/pacing.h"
#include "app/playschedule.h"
#include "base/byteorder.h"
#include "base/fileio.h"
#include "base/signals.h"
#include "base/udpsend.h"
#include "formats/sdp.h"
#include "net/rtp.h"

namespace delayline {

namespace {

// Bytes of send buffer asked for: room for a burst of many streams.
constexpr size_t SEND_BUFFER_BYTES = 8 << 20;
// The longest single sleep, so that a signal arriving just before a sleep
// still stops the play at once.
constexpr int64_t LONGEST_SLEEP_NS = 50 * NS_PER_MS;
// The last stretch before a deadline is waited out on the clock, not asleep:
// on a loaded machine the scheduler may take milliseconds to run a process
// whose sleep has ended. It costs the CPU for that stretch.
constexpr int64_t SPIN_NS = 2 * NS_PER_MS;
constexpr int64_t PROGRESS_EVERY_NS = 250 * NS_PER_MS;

struct PlayCounts {
    uint64_t sent = 0;
    LatenessHistogram lateness;
    int64_t endNs = 0;
};

void printProgress(int64_t elapsedNs, int64_t totalNs, uint64_t sent)
{
    std::fprintf(stderr, "\rdelayline-play: %.1f s of %.1f s, %llu packets sent\x1b[K",
                 static_cast<double>(elapsedNs) / NS_PER_S, static_cast<double>(totalNs) / NS_PER_S,
                 static_cast<unsigned long long>(sent));
    std::fflush(stderr);
}

void printSummary(const PlayCounts& counts, uint32_t streams, int64_t t0Ns)
{
    std::printf("sent: %llu packets in %u stream(s) over %.3f s\n", static_cast<unsigned long long>(counts.sent),
                streams, static_cast<double>(counts.endNs - t0Ns) / NS_PER_S);
    if (counts.lateness.total == 0) {
        std::printf("lateness: none (no packet sent)\n");
        return;
    }
    std::printf("lateness: %s\n", latenessFigures(counts.lateness).c_str());
}

// One batch being sent: the datagrams due now, each with its own header
// (the stream's SSRC in it) and destination; the payloads stay in the run.
struct Batch {
    OutgoingDatagram datagrams[MAX_DATAGRAMS_PER_CALL];
    unsigned char heads[MAX_DATAGRAMS_PER_CALL][RTP_HEADER_BYTES];
    sockaddr_storage to[MAX_DATAGRAMS_PER_CALL];
    uint16_t ports[MAX_DATAGRAMS_PER_CALL];
    int64_t deadlines[MAX_DATAGRAMS_PER_CALL];
    size_t size = 0;
};

void addToBatch(Batch& batch, const RunPackets& run, const ScheduledPacket& due, const Destination& destination,
                const PlaySettings& settings)
{
    size_t k = batch.size++;
    std::span<const unsigned char> rtp = packetBytes(run, run.packets[due.packet]);
    std::memcpy(batch.heads[k], rtp.data(), RTP_HEADER_BYTES);
    uint32_t ssrc = settings.rtp.ssrc + due.stream;
    putBe32(batch.heads[k] + 8, ssrc); // the SSRC field
    batch.ports[k] = static_cast<uint16_t>(destination.port + 2 * due.stream);
    batch.to[k] = destination.address;
    setPort(batch.to[k], batch.ports[k]);
    batch.datagrams[k] = OutgoingDatagram{&batch.to[k], destination.length,
                                          std::span<const unsigned char>(batch.heads[k], RTP_HEADER_BYTES),
                                          rtp.subspan(RTP_HEADER_BYTES)};
    batch.deadlines[k] = due.deadlineNs;
}

// Sends the schedule until it is done, a signal stops it or a send fails
// (`error` its errno, `failedPort` the port it went to).
void sendSchedule(PlaySchedule& schedule, int socket, const Destination& destination, const PlaySettings& settings,
                  bool progress, PlayCounts& counts, int& error, uint16_t& failedPort)
{
    const RunPackets& run = *schedule.run;
    int64_t totalNs = scheduleLengthNs(schedule);
    int64_t nextProgressNs = schedule.t0Ns;
    Batch batch;
    while (!scheduleDone(schedule) && caughtStopSignal() == 0) {
        int64_t now = monotonicNs();
        if (progress && now >= nextProgressNs) {
            printProgress(now - schedule.t0Ns, totalNs, counts.sent);
            nextProgressNs += PROGRESS_EVERY_NS * ((now - nextProgressNs) / PROGRESS_EVERY_NS + 1);
        }
        int64_t due = nextPacket(schedule).deadlineNs;
        if (due > now) {
            int64_t wake = due < now + LONGEST_SLEEP_NS ? due : now + LONGEST_SLEEP_NS;
            if (progress && nextProgressNs < wake)
                wake = nextProgressNs;
            if (wake - now > SPIN_NS)
                sleepUntil(wake - SPIN_NS);
            else
                while (monotonicNs() < wake && caughtStopSignal() == 0) {
                }
            continue;
        }
        batch.size = 0;
        while (batch.size < MAX_DATAGRAMS_PER_CALL && !scheduleDone(schedule) &&
               nextPacket(schedule).deadlineNs <= now) {
            addToBatch(batch, run, nextPacket(schedule), destination, settings);
            advanceSchedule(schedule);
        }
        size_t from = 0;
        while (from < batch.size) {
            SendOutcome outcome =
                sendDatagrams(socket, std::span<const OutgoingDatagram>(batch.datagrams + from, batch.size - from));
            int64_t sentAt = monotonicNs();
            for (size_t k = from; k < from + outcome.sent; ++k)
                addLateness(counts.lateness, sentAt - batch.deadlines[k]);
            counts.sent += outcome.sent;
            from += outcome.sent;
            if (outcome.error == EINTR && caughtStopSignal() == 0)
                continue;
            if (outcome.error != 0) {
                if (outcome.error != EINTR) {
                    error = outcome.error;
                    failedPort = batch.ports[from];
                }
                return;
            }
        }
    }
}

// One line for what --realtime did not get, if anything: the play goes on.
void sayRefusedRealtime(const std::vector<std::string>& refused)
{
    if (refused.empty())
        return;
    std::string line = "delayline-play: --realtime: " + refused[0];
    for (size_t k = 1; k < refused.size(); ++k)
        line += ", " + refused[k];
    line += refused.size() == 1 ? "; the play goes on without it\n" : "; the play goes on without them\n";
    std::fputs(line.c_str(), stderr);
}

} // namespace

std::string playSessionDescription(const Destination& destination, const PlaySettings& settings)
{
    SdpSession session;
    session.name = "delayline-play";
    session.address = destination.numeric;
    session.ipv6 = destination.family == AF_INET6;
    session.firstPort = destination.port;
    session.streams = settings.streams;
    session.payloadType = settings.rtp.payloadType;
    session.clockRate = settings.rtp.clockRate;
    return sessionDescription(session);
}

bool playRun(const char* rtpPath, const HostPort& hostPort, const PlaySettings& settings, int& stopSignal)
{
    stopSignal = 0;
    RunPackets run;
    if (!loadRunPackets(rtpPath, settings.rtp, run))
        return false;
    Destination destination;
    if (!resolveDestination(hostPort, destination))
        return false;
    UniqueFd socket = openUdpSocket(destination, SEND_BUFFER_BYTES);
    if (socket.fd < 0)
        return false;
    if (!settings.sdpPath.empty() && !replaceFile(settings.sdpPath.c_str(), playSessionDescription(destination, settings)))
        return false;

    // Wake-ups at the deadline rather than up to 50 µs after it.
    setTimerSlack(1);
    StopSignals signals;
    PlayCounts counts;
    startLateness(counts.lateness);
    if (settings.realtime)
        sayRefusedRealtime(enterRealtime());
    PlaySchedule schedule = startSchedule(run, settings.streams, settings.speed, monotonicNs());
    int error = 0;
    uint16_t failedPort = 0;
    bool progress = !settings.quiet && stderrIsTerminal();
    sendSchedule(schedule, socket.fd, destination, settings, progress, counts, error, failedPort);
    counts.endNs = monotonicNs();
    if (progress) {
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
    }
    stopSignal = caughtStopSignal();
    printSummary(counts, settings.streams, schedule.t0Ns);
    if (!finishStandardOutput("delayline-play"))
        return false;
    if (error != 0) {
        std::fprintf(stderr, "%s: cannot send: %s\n", formatDestination(withPort(destination, failedPort)).c_str(), std::strerror(error));
        return false;
    }
    return true;
}

} // namespace delayline
