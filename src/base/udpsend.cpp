/*
 * Sends a list of datagrams in order, as many per system call as the kernel takes, resuming after
 * each partial send. openUdpSocket gives the socket; sendDatagrams keeps going through full
 * buffers and old refusals until the list is done or an error stops it, and reports how far it
 * got.
 */
#include "base/udpsend.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/clock.h"

namespace delayline {

namespace {

// A full send buffer is retried this many times, a millisecond apart.
constexpr int FULL_BUFFER_RETRIES = 200;

} // namespace

UniqueFd openUdpSocket(const Destination& destination, size_t sendBuffer)
{
    UniqueFd socket(::socket(destination.family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (socket.fd < 0) {
        std::fprintf(stderr, "%s: cannot open a socket: %s\n", formatDestination(destination).c_str(),
                     std::strerror(errno));
        return socket;
    }
    int size = sendBuffer > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(sendBuffer);
    // Best effort: the system caps it at net.core.wmem_max.
    (void)setsockopt(socket.fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    return socket;
}

SendOutcome sendDatagrams(int socket, std::span<const OutgoingDatagram> datagrams)
{
    mmsghdr messages[MAX_DATAGRAMS_PER_CALL];
    iovec slices[MAX_DATAGRAMS_PER_CALL][2];
    // A longer list is cut to its first 256; `sent` then shows how far it got.
    size_t count = datagrams.size() < MAX_DATAGRAMS_PER_CALL ? datagrams.size() : MAX_DATAGRAMS_PER_CALL;
    for (size_t i = 0; i < count; ++i) {
        const OutgoingDatagram& d = datagrams[i];
        // iovec has no const form; sending only reads these bytes.
        slices[i][0] = iovec{const_cast<unsigned char*>(d.head.data()), d.head.size()};
        slices[i][1] = iovec{const_cast<unsigned char*>(d.body.data()), d.body.size()};
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_name = const_cast<sockaddr_storage*>(d.to);
        messages[i].msg_hdr.msg_namelen = d.toLength;
        messages[i].msg_hdr.msg_iov = slices[i];
        messages[i].msg_hdr.msg_iovlen = 2;
    }
    SendOutcome outcome;
    // Two separate limits: `retries` starts over whenever something is sent, so it allows about
    // 200 ms without progress, while `refusals` counts over the whole call.
    int retries = 0;
    int refusals = 0;
    while (outcome.sent < count) {
        int n = sendmmsg(socket, messages + outcome.sent, static_cast<unsigned>(count - outcome.sent), 0);
        if (n > 0) {
            outcome.sent += static_cast<size_t>(n);
            retries = 0;
            continue;
        }
        // No progress without an error becomes EIO, so the loop cannot spin.
        int error = n == 0 ? EIO : errno;
        if (error == ECONNREFUSED && ++refusals <= FULL_BUFFER_RETRIES)
            continue; // the refusal of an earlier datagram, now reported and cleared
        if ((error == ENOBUFS || error == EAGAIN) && retries < FULL_BUFFER_RETRIES) {
            ++retries;
            pauseFor(NS_PER_MS);
            continue;
        }
        // The datagrams before index `sent` went out; the one at that index met the error.
        outcome.error = error;
        return outcome;
    }
    return outcome;
}

} // namespace delayline
