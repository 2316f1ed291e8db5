// What a relay adds to the receive path: waiting on many sockets at once,
// and the ICMP errors a destination sends back (nothing listens on that
// port, the host cannot be reached), which the kernel queues with the start
// of the datagram that caused them (IP_RECVERR, read with MSG_ERRQUEUE).
#pragma once

#include <sys/epoll.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/descriptor.h"

namespace delayline {

// Queues the socket's ICMP errors for readRefusal; false (errno set) when
// the system refuses.
[[nodiscard]] bool keepIcmpErrors(int socket, int family);

// The bytes of a refused datagram kept for matching it.
constexpr size_t REFUSAL_BYTES = 16;

// One refusal: where the datagram went, and its first bytes as the ICMP
// message returned them (`length` of them, at most REFUSAL_BYTES).
struct Refusal {
    sockaddr_storage to{};
    unsigned char bytes[REFUSAL_BYTES] = {};
    size_t length = 0;
    int error = 0; // ECONNREFUSED, EHOSTUNREACH, ...
};

// Takes the next queued error of `socket`; false when none is queued.
[[nodiscard]] bool readRefusal(int socket, Refusal& refusal);

// True for the errno a queued ICMP error also leaves on its socket, which
// the next send or receive reports once and which is no fault of that one.
[[nodiscard]] bool isIcmpError(int error);

// True when both are the same IPv4 or IPv6 address and port.
[[nodiscard]] bool sameSocketAddress(const sockaddr_storage& a, const sockaddr_storage& b);

// Many sockets waited on at once (epoll), each known by its index in the
// list it was opened with.
struct SocketWaiter {
    UniqueFd epoll;
    std::vector<epoll_event> events;
};

// False (errno set) when the system refuses.
[[nodiscard]] bool openSocketWaiter(SocketWaiter& waiter, std::span<const int> sockets);

// A socket that is ready: readable, or with a queued error.
struct ReadySocket {
    uint32_t index = 0;
    bool readable = false;
};

// Waits at most `timeoutNs` (0: not at all) until some sockets are ready and
// puts them into `ready` (emptied first); an empty `ready` when the timeout
// passed or a signal handler ran.
void waitForSockets(SocketWaiter& waiter, int64_t timeoutNs, std::vector<ReadySocket>& ready);

} // namespace delayline
