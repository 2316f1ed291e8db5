// Sending UDP datagrams from one unconnected socket, many in one system
// call (sendmmsg), each to its own destination and gathered from two
// slices (a header and a body) so that a body shared by many datagrams is
// never copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/descriptor.h"
#include "base/hostport.h"

namespace delayline {

// Opens an unconnected UDP socket for `destination`'s family, with a send
// buffer of at least `sendBuffer` bytes where the system allows it, and
// returns its owner. On failure prints "DESTINATION: cannot open a socket:
// why" and returns an owner of nothing (fd -1).
[[nodiscard]] UniqueFd openUdpSocket(const Destination& destination, size_t sendBuffer);

// One datagram: `head` then `body`, to `to` (`toLength` bytes of it).
struct OutgoingDatagram {
    const sockaddr_storage* to = nullptr;
    socklen_t toLength = 0;
    std::span<const unsigned char> head;
    std::span<const unsigned char> body;
};

// At most this many datagrams go to sendDatagrams at once.
constexpr size_t MAX_DATAGRAMS_PER_CALL = 256;

// What sendDatagrams did: the datagrams sent from the front of the list,
// and the errno that stopped it (0 when all were sent; EINTR when a signal
// interrupted it, for the caller to go on or stop).
struct SendOutcome {
    size_t sent = 0;
    int error = 0;
};

// Sends `datagrams` (at most MAX_DATAGRAMS_PER_CALL) in order on `socket`. A full
// buffer (ENOBUFS, EAGAIN) is waited out and retried a bounded number of
// times; an ICMP refusal reported by the kernel for an earlier datagram
// (ECONNREFUSED: nothing listens there) is not a fault of this one, which is
// sent again. Prints nothing: the caller names the destination and the
// cause, after what it has to say about what was sent.
[[nodiscard]] SendOutcome sendDatagrams(int socket, std::span<const OutgoingDatagram> datagrams);

} // namespace delayline
