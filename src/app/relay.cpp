#include "app/relay.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "app/cli.h"
#include "app/pacing.h"
#include "app/relayreport.h"
#include "base/clock.h"
#include "base/signals.h"
#include "base/udperrors.h"
#include "base/udpreceive.h"
#include "base/udpsend.h"
#include "formats/relaytrace.h"
#include "net/flowslots.h"
#include "sim/deadlinequeue.h"

namespace delayline {

namespace {

constexpr size_t RECEIVE_BUFFER_BYTES = 4 << 20;
// Datagrams one receive takes from one socket: each needs room for the
// largest, and a relay may listen on many ports.
constexpr size_t RECEIVE_BATCH = 8;
// Batches read from one socket before deadlines are looked at again.
constexpr int RECEIVES_PER_WAKE = 16;
// The longest wait, so that the end of a duration and a signal are seen soon.
constexpr int64_t LONGEST_WAIT_NS = 50 * NS_PER_MS;
// The last stretch before a deadline is slept with clock_nanosleep on the
// absolute deadline; what arrives meanwhile is read right after the send.
// Asleep rather than polling without a wait (as play watches the clock): a
// process that spins loses the CPU to others on a loaded machine (seen
// here: a p99 of 3 ms beside one busy process, 0.15 ms asleep).
constexpr int64_t SLEEP_NS = NS_PER_MS / 2;
// A sent datagram's line waits this long for an ICMP refusal of it.
constexpr int64_t REFUSAL_HOLD_NS = NS_PER_S;
constexpr int64_t PROGRESS_EVERY_NS = 250 * NS_PER_MS;

// A datagram queued or sent and not yet written to the trace.
struct Record {
    RelayTraceLine line;
    std::vector<unsigned char> payload;
    uint32_t flow = 0;
};

struct Flow {
    FlowSlots slots;
    EntrySource* source = nullptr; // null: every entry 0
    std::deque<uint32_t> held;     // its part of the relay's `held`, for matching refusals
};

// Port p has flows 2p (forward: heard on listeners[p], sent from
// targets[p]) and 2p + 1 (reverse: heard on targets[p], sent from
// listeners[p]); socket 2p of the waiter is listeners[p], 2p + 1 targets[p].
struct Relay {
    const RelaySettings* settings = nullptr;
    uint16_t firstPort = 0;
    std::vector<UdpReceiver> listeners;
    std::vector<UdpReceiver> targets;
    std::vector<Destination> targetAddresses;
    std::vector<Destination> callers; // length 0 until the port's first datagram
    SocketWaiter waiter;
    std::vector<ReadySocket> ready;
    std::deque<uint32_t> held; // sent, waiting out REFUSAL_HOLD_NS, in the order sent
    std::vector<Flow> flows;
    std::vector<Record> records;
    std::vector<uint32_t> freeRecords;
    std::vector<QueuedDatagram> due;
    DeadlineQueue queue;
    DirectionCounts counts[2]; // forward, reverse
    bool tracing = false;
    ReplacingOutput trace;
    int64_t t0Ns = 0;
};

void writeLine(Relay& relay, const RelayTraceLine& line)
{
    if (relay.tracing)
        writeRelayTraceLine(relay.trace, line);
}

uint32_t takeRecord(Relay& relay)
{
    if (relay.freeRecords.empty()) {
        relay.records.emplace_back();
        return static_cast<uint32_t>(relay.records.size() - 1);
    }
    uint32_t index = relay.freeRecords.back();
    relay.freeRecords.pop_back();
    return index;
}

void finishRecord(Relay& relay, uint32_t index)
{
    writeLine(relay, relay.records[index].line);
    relay.freeRecords.push_back(index);
}

bool openSockets(Relay& relay, const Destination& listen, const Destination& target)
{
    uint32_t ports = relay.settings->ports;
    relay.listeners.resize(ports);
    relay.targets.resize(ports);
    relay.callers.assign(ports, Destination{});
    Destination any;
    if (!resolveDestination(HostPort{target.family == AF_INET6 ? "::" : "0.0.0.0", 0}, any))
        return false;
    // Every listening port first: a port the system gives a target side could be one of them.
    for (uint32_t side = 0; side < 2; ++side)
        for (uint32_t p = 0; p < ports; ++p) {
            UdpReceiver& receiver = side == 0 ? relay.listeners[p] : relay.targets[p];
            Destination local = side == 0 ? withPort(listen, static_cast<uint16_t>(listen.port + p)) : any;
            if (!openUdpReceiver(local, RECEIVE_BUFFER_BYTES, receiver, RECEIVE_BATCH))
                return false;
            if (!keepIcmpErrors(receiver.socket.fd, local.family)) {
                std::fprintf(stderr, "%s: cannot listen: %s\n", formatDestination(receiver.local).c_str(),
                             std::strerror(errno));
                return false;
            }
        }
    std::vector<int> sockets;
    for (uint32_t p = 0; p < ports; ++p) {
        relay.targetAddresses.push_back(withPort(target, static_cast<uint16_t>(target.port + p)));
        sockets.push_back(relay.listeners[p].socket.fd);
        sockets.push_back(relay.targets[p].socket.fd);
    }
    if (!openSocketWaiter(relay.waiter, sockets)) {
        std::fprintf(stderr, "%s: cannot listen: %s\n", formatDestination(listen).c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

// One datagram heard on port `p`'s listener (forward) or target side.
void takeDatagram(Relay& relay, uint32_t p, bool reverse, const ReceivedDatagram& d, int64_t arrivalNs)
{
    DirectionCounts& counts = relay.counts[reverse ? 1 : 0];
    RelayTraceLine line;
    line.reverse = reverse;
    line.port = static_cast<uint16_t>(relay.firstPort + p);
    line.size = static_cast<uint32_t>(d.payload.size());
    line.arrivalNs = arrivalNs - relay.t0Ns;
    Destination& caller = relay.callers[p];
    if (!reverse && caller.length == 0) {
        caller.address = d.source;
        caller.length = d.sourceLength;
        caller.family = d.source.ss_family;
    }
    const sockaddr_storage& sender = reverse ? relay.targetAddresses[p].address : caller.address;
    if (!sameSocketAddress(d.source, sender)) {
        counts.strangers += 1;
        line.outcome = RelayOutcome::STRANGER;
        writeLine(relay, line);
        return;
    }
    counts.heard += 1;
    uint32_t f = 2 * p + (reverse ? 1 : 0);
    Flow& flow = relay.flows[f];
    line.slot = nextSlot(flow.slots, d.payload);
    line.entry = flow.source != nullptr ? entryOf(*flow.source, line.slot) : 0;
    if (line.entry < 0) {
        counts.lost += 1;
        line.outcome = RelayOutcome::LOST;
        writeLine(relay, line);
        return;
    }
    int64_t deadlineNs = arrivalNs + static_cast<int64_t>(line.entry) * NS_PER_MS;
    line.deadlineNs = deadlineNs - relay.t0Ns;
    if (relay.queue.perFlow[f] >= relay.queue.limit) {
        counts.overflow += 1;
        line.outcome = RelayOutcome::OVERFLOW;
        writeLine(relay, line);
        return;
    }
    uint32_t index = takeRecord(relay);
    Record& record = relay.records[index];
    record.line = line;
    record.flow = f;
    record.payload.assign(d.payload.begin(), d.payload.end());
    (void)enqueueDatagram(relay.queue, f, deadlineNs, index);
}

// The sent datagram of `flow` whose first bytes the refusal returned, the
// oldest first, marked refused.
void takeRefusal(Relay& relay, uint32_t f, const Refusal& refusal)
{
    for (uint32_t index : relay.flows[f].held) {
        Record& record = relay.records[index];
        size_t n = std::min(refusal.length, record.payload.size());
        if (record.line.outcome != RelayOutcome::SENT || record.payload.size() < refusal.length ||
            std::memcmp(record.payload.data(), refusal.bytes, n) != 0)
            continue;
        record.line.outcome = RelayOutcome::REFUSED;
        relay.counts[f % 2].refused += 1;
        return;
    }
}

// Reads what socket `k` of the waiter has; false after "ADDRESS:PORT: cannot
// receive: why" when a receive failed.
bool readSocket(Relay& relay, size_t k, bool readable)
{
    uint32_t p = static_cast<uint32_t>(k / 2);
    bool reverse = k % 2 == 1;
    UdpReceiver& receiver = reverse ? relay.targets[p] : relay.listeners[p];
    Refusal refusal;
    while (readRefusal(receiver.socket.fd, refusal))
        takeRefusal(relay, reverse ? 2 * p : 2 * p + 1, refusal);
    if (!readable)
        return true;
    int64_t realMinusMonotonic = realtimeNs() - monotonicNs();
    for (int batch = 0; batch < RECEIVES_PER_WAKE; ++batch) {
        ReceiveStatus status = receiveDatagrams(receiver, 0);
        if (status == ReceiveStatus::Fault && isIcmpError(errno))
            continue; // a refusal's error, reported once; its queued copy is read above
        if (status == ReceiveStatus::Fault) {
            std::fprintf(stderr, "%s: cannot receive: %s\n", formatDestination(receiver.local).c_str(),
                         std::strerror(errno));
            return false;
        }
        if (status != ReceiveStatus::Datagrams)
            return true;
        int64_t now = monotonicNs();
        for (const ReceivedDatagram& d : receiver.datagrams)
            takeDatagram(relay, p, reverse, d, std::min(d.arrivalNs - realMinusMonotonic, now));
    }
    return true;
}

void markSent(Relay& relay, uint32_t index, int64_t sentNs)
{
    Record& record = relay.records[index];
    DirectionCounts& counts = relay.counts[record.flow % 2];
    counts.sent += 1;
    addLateness(counts.lateness, sentNs - relay.t0Ns - record.line.deadlineNs);
    record.line.outcome = RelayOutcome::SENT;
    record.line.sentNs = sentNs - relay.t0Ns;
    relay.held.push_back(index);
    relay.flows[record.flow].held.push_back(index);
}

void markRefused(Relay& relay, uint32_t index)
{
    Record& record = relay.records[index];
    relay.counts[record.flow % 2].refused += 1;
    record.line.outcome = RelayOutcome::REFUSED;
    finishRecord(relay, index);
}

// Sends the datagrams due from one socket (all to `to`, at most
// MAX_DATAGRAMS_PER_CALL of them) in as few calls as it takes.
void sendRun(Relay& relay, int socket, const Destination& to, std::span<const QueuedDatagram> run)
{
    OutgoingDatagram out[MAX_DATAGRAMS_PER_CALL];
    for (size_t k = 0; k < run.size(); ++k) {
        const Record& record = relay.records[run[k].record];
        out[k] = OutgoingDatagram{&to.address, to.length, record.payload, {}};
    }
    size_t from = 0;
    while (from < run.size()) {
        SendOutcome outcome = sendDatagrams(socket, std::span<const OutgoingDatagram>(out + from, run.size() - from));
        int64_t sentNs = monotonicNs();
        for (size_t k = from; k < from + outcome.sent; ++k)
            markSent(relay, run[k].record, sentNs);
        from += outcome.sent;
        if (outcome.error != 0 && outcome.error != EINTR && from < run.size())
            markRefused(relay, run[from++].record); // refused by the system: counted, never fatal
    }
}

void sendDue(Relay& relay, int64_t now)
{
    relay.due.clear();
    while (!queueEmpty(relay.queue) && nextDue(relay.queue).deadlineNs <= now)
        relay.due.push_back(popDue(relay.queue));
    // Grouped by flow, each flow's in deadline order: one socket and one destination a call.
    std::stable_sort(relay.due.begin(), relay.due.end(),
                     [](const QueuedDatagram& a, const QueuedDatagram& b) { return a.flow < b.flow; });
    size_t begin = 0;
    while (begin < relay.due.size()) {
        uint32_t f = relay.due[begin].flow;
        size_t end = begin;
        while (end < relay.due.size() && relay.due[end].flow == f && end - begin < MAX_DATAGRAMS_PER_CALL)
            ++end;
        uint32_t p = f / 2;
        std::span<const QueuedDatagram> run(relay.due.data() + begin, end - begin);
        if (f % 2 == 0)
            sendRun(relay, relay.targets[p].socket.fd, relay.targetAddresses[p], run);
        else if (relay.callers[p].length != 0)
            sendRun(relay, relay.listeners[p].socket.fd, relay.callers[p], run);
        else
            for (const QueuedDatagram& q : run) // the target spoke first: nobody to send it to
                markRefused(relay, q.record);
        begin = end;
    }
}

// Writes the lines of sent datagrams past their hold (all of them at the end).
void writeHeld(Relay& relay, int64_t now, bool all)
{
    while (!relay.held.empty() &&
           (all || relay.records[relay.held.front()].line.sentNs + relay.t0Ns + REFUSAL_HOLD_NS <= now)) {
        uint32_t index = relay.held.front();
        relay.flows[relay.records[index].flow].held.pop_front(); // sent in order, each flow's too
        finishRecord(relay, index);
        relay.held.pop_front();
    }
}

// Relays until the end; false when a receive failed.
bool relayLoop(Relay& relay, bool progress)
{
    const RelaySettings& settings = *relay.settings;
    int64_t endNs = settings.durationNs > 0 ? relay.t0Ns + settings.durationNs : INT64_MAX;
    int64_t nextProgressNs = relay.t0Ns;
    while (caughtStopSignal() == 0) {
        int64_t now = monotonicNs();
        if (now >= endNs)
            break;
        if (progress && now >= nextProgressNs) {
            printRelayProgress(now - relay.t0Ns, relay.counts[0], relay.counts[1]);
            nextProgressNs += PROGRESS_EVERY_NS * ((now - nextProgressNs) / PROGRESS_EVERY_NS + 1);
        }
        sendDue(relay, now);
        writeHeld(relay, now, false);
        now = monotonicNs();
        int64_t wake = std::min(now + LONGEST_WAIT_NS, endNs);
        if (progress)
            wake = std::min(wake, nextProgressNs);
        bool deadlineFirst = !queueEmpty(relay.queue) && nextDue(relay.queue).deadlineNs <= wake;
        if (deadlineFirst)
            wake = nextDue(relay.queue).deadlineNs;
        // Waits in poll, hearing what arrives, until the sleep before a deadline or the wake-up.
        int64_t waitNs = (deadlineFirst ? wake - SLEEP_NS : wake) - now;
        waitForSockets(relay.waiter, waitNs, relay.ready);
        if (!relay.ready.empty()) {
            for (const ReadySocket& r : relay.ready)
                if (!readSocket(relay, r.index, r.readable))
                    return false;
        } else if (deadlineFirst && waitNs <= 0 && caughtStopSignal() == 0) {
            sleepUntil(wake);
        }
    }
    return true;
}

} // namespace

bool relayRun(const HostPort& listen, const HostPort& target, EntrySource& forward, EntrySource* reverse,
              const RelaySettings& settings, int& stopSignal)
{
    stopSignal = 0;
    Destination listenAddress;
    Destination targetAddress;
    if (!resolveDestination(listen, listenAddress) || !resolveDestination(target, targetAddress))
        return false;
    Relay relay;
    relay.settings = &settings;
    relay.firstPort = listen.port;
    relay.flows.resize(2 * static_cast<size_t>(settings.ports));
    for (size_t f = 0; f < relay.flows.size(); ++f) {
        relay.flows[f].slots.fromRtp = settings.rtp;
        relay.flows[f].source = f % 2 == 0 ? &forward : reverse;
    }
    relay.queue = startDeadlineQueue(static_cast<uint32_t>(relay.flows.size()), settings.queue);
    relay.tracing = !settings.tracePath.empty();
    if (relay.tracing && !openRelayTrace(settings.tracePath.c_str(), relay.trace))
        return false;
    relay.t0Ns = monotonicNs();
    if (!openSockets(relay, listenAddress, targetAddress))
        return false;

    // Wake-ups at the deadline rather than up to 50 µs after it.
    setTimerSlack(1);
    StopSignals signals;
    bool progress = !settings.quiet && stderrIsTerminal();
    bool received = relayLoop(relay, progress);
    stopSignal = caughtStopSignal();
    while (!queueEmpty(relay.queue)) {
        uint32_t index = popDue(relay.queue).record;
        relay.counts[relay.records[index].flow % 2].waiting += 1;
        relay.records[index].line.outcome = RelayOutcome::WAITING;
        finishRecord(relay, index);
    }
    writeHeld(relay, 0, true);
    if (progress)
        clearRelayProgress();
    bool traced = !relay.tracing || closeRelayTrace(relay.trace);
    printRelaySummary(relay.counts[0], relay.counts[1]);
    if (!finishStandardOutput("delayline-relay"))
        return false;
    return received && traced;
}

} // namespace delayline
