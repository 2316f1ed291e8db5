// Receiving UDP datagrams on one bound socket, many in one system call
// (recvmmsg), each with the kernel's arrival time (SO_TIMESTAMPNS, the wall
// clock), its source address and the socket's count of datagrams the kernel
// dropped for want of buffer room (SO_RXQ_OVFL). Every wait is bounded by a
// timeout and ends early on a signal.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/descriptor.h"
#include "base/hostport.h"

namespace delayline {

// No UDP payload is longer (the UDP length field's limit): a slot this long takes any.
constexpr size_t MAX_UDP_PAYLOAD = 65535;
// At most this many datagrams come from one receiveDatagrams.
constexpr size_t MAX_DATAGRAMS_PER_RECEIVE = 64;

// One datagram received. `payload` points into the receiver's buffer and
// holds until the next receiveDatagrams on it.
// An IPv4 or IPv6 address and port as plain bytes (the first 4 for IPv4).
struct SocketAddress {
    bool v6 = false;
    std::array<unsigned char, 16> bytes{};
    uint16_t port = 0;
};

[[nodiscard]] SocketAddress socketAddressOf(const sockaddr_storage& address);

struct ReceivedDatagram {
    int64_t arrivalNs = 0; // kernel arrival time, ns since 1970 (CLOCK_REALTIME)
    sockaddr_storage source{};
    socklen_t sourceLength = 0;
    std::span<const unsigned char> payload;
    uint32_t kernelDrops = 0; // the socket's drop count when it arrived, since it was opened
};

// A bound socket and the fixed buffers its batches are read into.
struct UdpReceiver {
    UniqueFd socket;
    Destination local; // the address bound, its port as the system gave it
    std::vector<unsigned char> buffer; // `batch` slots of MAX_UDP_PAYLOAD bytes
    size_t batch = MAX_DATAGRAMS_PER_RECEIVE; // the most datagrams one receive takes
    std::vector<ReceivedDatagram> datagrams; // the last batch
    uint32_t kernelDrops = 0; // the latest drop count reported
};

// Opens a UDP socket of `local`'s family bound to it (port 0 takes one
// from the system), with a receive buffer of at least `receiveBuffer` bytes
// where the system allows it, kernel timestamps and drop counts on, and room
// for `batch` datagrams (1 to MAX_DATAGRAMS_PER_RECEIVE) a receive. On
// failure prints "ADDRESS:PORT: cannot listen: why" and returns false.
[[nodiscard]] bool openUdpReceiver(const Destination& local, size_t receiveBuffer, UdpReceiver& receiver,
                                   size_t batch = MAX_DATAGRAMS_PER_RECEIVE);

// Connects the receiver's socket to `peer`: it then hears from it alone, and
// an ICMP refusal of what it sends comes back as Refused. On failure prints
// "PEER: cannot connect: why" and returns false.
[[nodiscard]] bool connectReceiver(UdpReceiver& receiver, const Destination& peer);

// What a receive brought.
enum class ReceiveStatus {
    Datagrams,   // receiver.datagrams holds one or more
    Timeout,     // none came within the timeout
    Interrupted, // a signal handler ran
    Refused,     // a connected socket's peer refused a datagram it sent (ICMP), now cleared
    Fault,       // the system call failed; errno says why
};

// Waits at most `timeoutNs` (0: do not wait) for datagrams, then takes
// those waiting, up to the receiver's batch, into `receiver.datagrams`.
// Prints nothing: the caller names the socket and the cause.
[[nodiscard]] ReceiveStatus receiveDatagrams(UdpReceiver& receiver, int64_t timeoutNs);

// Waits at most `timeoutNs` until one of `receivers` has datagrams waiting;
// on Datagrams, `ready[i]` says whether receivers[i] has (then read it with
// receiveDatagrams(..., 0)). Timeout, Interrupted or Fault as above.
[[nodiscard]] ReceiveStatus waitForDatagrams(std::span<UdpReceiver* const> receivers, int64_t timeoutNs,
                                             std::vector<bool>& ready);

} // namespace delayline
