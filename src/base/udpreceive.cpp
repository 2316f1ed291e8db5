/*
 * Fills a receiver's fixed buffer with a batch of datagrams and describes each one by a view into
 * its slot. openUdpReceiver must succeed first and sizes the buffers; connectReceiver may then
 * narrow the socket to one peer. receiveDatagrams waits through waitForDatagrams when it has a
 * timeout and then reads without blocking, so a caller with several sockets can wait once for all
 * and read each with a timeout of 0. Each read reuses the slots, which ends the life of the
 * previous batch's payloads.
 */
#include "base/udpreceive.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/uio.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace delayline {

namespace {

// Room for the two control messages of a datagram: its timestamp and the drop count.
constexpr size_t CONTROL_BYTES = CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(uint32_t));

// Takes the error as a value, because the formatting before it is printed could change errno, and
// returns false for the caller to pass on.
bool listenFault(const Destination& local, int error)
{
    std::fprintf(stderr, "%s: cannot listen: %s\n", formatDestination(local).c_str(), std::strerror(error));
    return false;
}

int64_t nowRealtimeNs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

bool openUdpReceiver(const Destination& local, size_t receiveBuffer, UdpReceiver& receiver, size_t batch)
{
    receiver.socket = UniqueFd(::socket(local.family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP));
    if (receiver.socket.fd < 0)
        return listenFault(local, errno);
    const int fd = receiver.socket.fd;
    const int on = 1;
    // The option takes an int, so a larger request is cut to INT32_MAX rather than wrapping to a
    // negative size.
    int size = receiveBuffer > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(receiveBuffer);
    // Best effort: the system caps the buffer at net.core.rmem_max.
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    // Set before bind, so that both are in force when the first datagram arrives.
    if (setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) != 0)
        return listenFault(local, errno);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local.address), local.length) != 0)
        return listenFault(local, errno);
    receiver.local = local;
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    // With port 0 the system picks the port, so it is read back; setPort then puts it into the
    // address too, and both copies agree.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
        receiver.local.port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                                 : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    setPort(receiver.local.address, receiver.local.port);
    // Kept within 1 to 64, as receiveDatagrams has arrays of 64 on its stack; 64 slots of 65535
    // bytes make a buffer of 4194240 bytes.
    receiver.batch = batch < 1 ? 1 : batch > MAX_DATAGRAMS_PER_RECEIVE ? MAX_DATAGRAMS_PER_RECEIVE : batch;
    receiver.buffer.assign(receiver.batch * MAX_UDP_PAYLOAD, 0);
    // Assigning and then clearing leaves capacity for a full batch, so receiving need not grow the
    // list.
    receiver.datagrams.assign(receiver.batch, ReceivedDatagram{});
    receiver.datagrams.clear();
    receiver.kernelDrops = 0;
    return true;
}

bool connectReceiver(UdpReceiver& receiver, const Destination& peer)
{
    if (connect(receiver.socket.fd, reinterpret_cast<const sockaddr*>(&peer.address), peer.length) == 0)
        return true;
    std::fprintf(stderr, "%s: cannot connect: %s\n", formatDestination(peer).c_str(), std::strerror(errno));
    return false;
}

ReceiveStatus waitForDatagrams(std::span<UdpReceiver* const> receivers, int64_t timeoutNs, std::vector<bool>& ready)
{
    std::vector<pollfd> waiting(receivers.size());
    for (size_t i = 0; i < receivers.size(); ++i)
        waiting[i] = pollfd{receivers[i]->socket.fd, POLLIN, 0};
    const int64_t ns = timeoutNs < 0 ? 0 : timeoutNs;
    const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    const int count = ppoll(waiting.data(), waiting.size(), &timeout, nullptr);
    if (count < 0)
        return errno == EINTR ? ReceiveStatus::Interrupted : ReceiveStatus::Fault;
    // `ready` is written only after a successful ppoll; on a timeout it is all false.
    ready.assign(receivers.size(), false);
    for (size_t i = 0; i < receivers.size(); ++i)
        ready[i] = waiting[i].revents != 0; // an error pending is read, and reported, by receiveDatagrams
    return count == 0 ? ReceiveStatus::Timeout : ReceiveStatus::Datagrams;
}

ReceiveStatus receiveDatagrams(UdpReceiver& receiver, int64_t timeoutNs)
{
    receiver.datagrams.clear();
    if (timeoutNs > 0) {
        UdpReceiver* const one[] = {&receiver};
        std::vector<bool> ready;
        const ReceiveStatus waited = waitForDatagrams(one, timeoutNs, ready);
        if (waited != ReceiveStatus::Datagrams)
            return waited;
    }

    mmsghdr messages[MAX_DATAGRAMS_PER_RECEIVE];
    iovec slots[MAX_DATAGRAMS_PER_RECEIVE];
    sockaddr_storage sources[MAX_DATAGRAMS_PER_RECEIVE];
    alignas(cmsghdr) unsigned char control[MAX_DATAGRAMS_PER_RECEIVE][CONTROL_BYTES];
    // The kernel overwrites the name and control lengths with what it used, so each call sets them
    // afresh.
    for (size_t i = 0; i < receiver.batch; ++i) {
        slots[i] = iovec{receiver.buffer.data() + i * MAX_UDP_PAYLOAD, MAX_UDP_PAYLOAD};
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_name = &sources[i];
        messages[i].msg_hdr.msg_namelen = sizeof sources[i];
        messages[i].msg_hdr.msg_iov = &slots[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_control = control[i];
        messages[i].msg_hdr.msg_controllen = CONTROL_BYTES;
    }
    const int n = recvmmsg(receiver.socket.fd, messages, static_cast<unsigned>(receiver.batch), MSG_DONTWAIT, nullptr);
    if (n < 0) {
        // What ended the wait may be gone by now, so an empty socket counts as a timeout here too.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return ReceiveStatus::Timeout;
        if (errno == ECONNREFUSED)
            return ReceiveStatus::Refused;
        return errno == EINTR ? ReceiveStatus::Interrupted : ReceiveStatus::Fault;
    }
    for (int i = 0; i < n; ++i) {
        msghdr& header = messages[i].msg_hdr;
        ReceivedDatagram d;
        d.arrivalNs = -1;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level != SOL_SOCKET)
                continue;
            if (c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec stamp{};
                std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                d.arrivalNs = static_cast<int64_t>(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
            } else if (c->cmsg_type == SO_RXQ_OVFL) {
                // Kept in the receiver, so a datagram that brings no count gets the last one
                // reported.
                std::memcpy(&receiver.kernelDrops, CMSG_DATA(c), sizeof receiver.kernelDrops);
            }
        }
        if (d.arrivalNs < 0) // no timestamp came with it: the time it was read
            d.arrivalNs = nowRealtimeNs();
        d.source = sources[i];
        d.sourceLength = header.msg_namelen;
        d.payload = std::span<const unsigned char>(receiver.buffer.data() + i * MAX_UDP_PAYLOAD, messages[i].msg_len);
        d.kernelDrops = receiver.kernelDrops;
        receiver.datagrams.push_back(d);
    }
    return ReceiveStatus::Datagrams;
}

// Everything but IPv6 is read as IPv4. The port is turned to host order (bytes 0x13 0x8C give
// 5004) while the address stays in network order. For IPv4 the last 12 bytes stay zero, so equal
// addresses give equal bytes.
SocketAddress socketAddressOf(const sockaddr_storage& address)
{
    SocketAddress plain;
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        plain.v6 = true;
        std::memcpy(plain.bytes.data(), &v6.sin6_addr, 16);
        plain.port = ntohs(v6.sin6_port);
    } else {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        std::memcpy(plain.bytes.data(), &v4.sin_addr, 4);
        plain.port = ntohs(v4.sin_port);
    }
    return plain;
}

} // namespace delayline
