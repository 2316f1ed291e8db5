/*
 * Waits on a fixed set of sockets through one epoll descriptor and unpacks the ICMP errors the
 * kernel queues on them. keepIcmpErrors has to run on a socket before the sends whose refusals are
 * wanted, and openSocketWaiter before waitForSockets. A ready socket that is not readable has an
 * error or hang-up to look at; readRefusal takes queued errors one at a time, and
 * sameSocketAddress can compare the destination it gives with a known one.
 */
#include "base/udperrors.h"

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

// Resets `refusal` before anything is read, so a false return leaves it empty; any failure of
// recvmsg gives false, not just an empty queue.
bool readRefusal(int socket, Refusal& refusal)
{
    unsigned char data[REFUSAL_BYTES];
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
    ssize_t n = recvmsg(socket, &header, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (n < 0)
        return false;
    refusal.length = static_cast<size_t>(n) < REFUSAL_BYTES ? static_cast<size_t>(n) : REFUSAL_BYTES;
    std::memcpy(refusal.bytes, data, refusal.length);
    // Stays in place when no control message tells the cause.
    refusal.error = ECONNREFUSED;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if ((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR) ||
            (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR)) {
            // Copied out, since the control bytes need not be aligned for this struct.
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

// Compares family, port and address alone, so padding bytes do not matter; two addresses of
// another family are unequal even when identical.
bool sameSocketAddress(const sockaddr_storage& a, const sockaddr_storage& b)
{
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

bool openSocketWaiter(SocketWaiter& waiter, std::span<const int> sockets)
{
    waiter.epoll = UniqueFd(epoll_create1(EPOLL_CLOEXEC));
    if (waiter.epoll.fd < 0)
        return false;
    for (size_t k = 0; k < sockets.size(); ++k) {
        epoll_event event{};
        event.events = EPOLLIN;
        // The index comes back with each event, so the caller's list must keep its order while the
        // waiter is in use.
        event.data.u32 = static_cast<uint32_t>(k);
        if (epoll_ctl(waiter.epoll.fd, EPOLL_CTL_ADD, sockets[k], &event) != 0)
            return false;
    }
    // One wait reports at most 1024 sockets; epoll is level-triggered here, so one left out stays
    // ready for a later wait.
    waiter.events.resize(sockets.size() < 1024 ? sockets.size() : 1024);
    return true;
}

void waitForSockets(SocketWaiter& waiter, int64_t timeoutNs, std::vector<ReadySocket>& ready)
{
    ready.clear();
    if (timeoutNs < 0)
        timeoutNs = 0;
    const timespec timeout{static_cast<time_t>(timeoutNs / 1000000000), static_cast<long>(timeoutNs % 1000000000)};
    int n = epoll_pwait2(waiter.epoll.fd, waiter.events.data(), static_cast<int>(waiter.events.size()), &timeout,
                         nullptr);
    if (n < 0 && errno == ENOSYS) // before Linux 5.11: a timeout in whole ms, rounded up
        n = epoll_wait(waiter.epoll.fd, waiter.events.data(), static_cast<int>(waiter.events.size()),
                       static_cast<int>((timeoutNs + 999999) / 1000000));
    // A failed or interrupted wait has n = -1 and leaves `ready` empty.
    for (int i = 0; i < n; ++i)
        ready.push_back(ReadySocket{waiter.events[static_cast<size_t>(i)].data.u32,
                                    (waiter.events[static_cast<size_t>(i)].events & EPOLLIN) != 0});
}

} // namespace delayline
