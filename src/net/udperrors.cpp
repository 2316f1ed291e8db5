/*
 * Collects the ICMP errors that Linux queues on a UDP socket, and waits on sockets. keepIcmpErrors
 * has to switch the queue on before readRefusal can find such errors there; each successful
 * readRefusal then takes one entry, with the address the datagram was sent to and the start of its
 * payload.
 */
#include "net/udperrors.h"

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/uio.h>
#include <time.h>

#include <cerrno>
#include <cstring>

namespace delayline {

bool keepIcmpErrors(int socket, int family)
{
    const int on = 1;
    if (family == AF_INET6)
        return setsockopt(socket, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on) == 0;
    return setsockopt(socket, IPPROTO_IP, IP_RECVERR, &on, sizeof on) == 0;
}

bool readRefusal(int socket, Refusal& refusal)
{
    unsigned char data[REFUSAL_BYTES];
    // The CMSG macros read cmsghdr structures in place, so the buffer needs their alignment.
    alignas(cmsghdr) unsigned char control[512];
    iovec slice{data, sizeof data};
    msghdr header{};
    refusal = Refusal{};
    header.msg_name = &refusal.to;
    header.msg_namelen = sizeof refusal.to;
    header.msg_iov = &slice;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    // Never blocks: an empty queue gives false, as does any other failure.
    ssize_t n = recvmsg(socket, &header, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (n < 0)
        return false;
    refusal.length = static_cast<size_t>(n) < REFUSAL_BYTES ? static_cast<size_t>(n) : REFUSAL_BYTES;
    std::memcpy(refusal.bytes, data, refusal.length);
    // Stands unless a control message below carries the actual error.
    refusal.error = ECONNREFUSED;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if ((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR) ||
            (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR)) {
            sock_extended_err extended{};
            std::memcpy(&extended, CMSG_DATA(c), sizeof extended);
            refusal.error = static_cast<int>(extended.ee_errno);
        }
    }
    return true;
}

bool isIcmpError(int error)
{
    return error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH || error == EHOSTDOWN ||
           error == ENONET || error == EPROTO || error == EMSGSIZE;
}

bool sameSocketAddress(const sockaddr_storage& a, const sockaddr_storage& b)
{
    // Only family, port and address count, as other bytes of the storage may differ for the same
    // peer.
    if (a.ss_family != b.ss_family)
        return false;
    if (a.ss_family == AF_INET) {
        const auto& x = reinterpret_cast<const sockaddr_in&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in&>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
        return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
    }
    return false;
}

bool waitForSockets(std::span<pollfd> sockets, int64_t timeoutNs)
{
    // ppoll rejects a negative time, so a deadline already past becomes a check without waiting.
    if (timeoutNs < 0)
        timeoutNs = 0;
    const timespec timeout{static_cast<time_t>(timeoutNs / 1000000000), static_cast<long>(timeoutNs % 1000000000)};
    // A failed ppoll may leave revents unwritten; clearing them keeps events of an earlier call
    // from being taken for new ones. The result is false on a timeout and on an error alike.
    for (pollfd& s : sockets)
        s.revents = 0;
    return ppoll(sockets.data(), sockets.size(), &timeout, nullptr) > 0;
}

} // namespace delayline
