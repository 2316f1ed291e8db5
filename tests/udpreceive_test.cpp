// The receive path on loopback: batches, kernel arrival times, sources, timeouts.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "net/udpreceive.h"

namespace delayline {
namespace {

// Reads the wall clock, not a monotonic one, because the test compares the result with the arrival
// times the receiver reports.
int64_t realtimeNs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Port 1 only serves the lookup, as withPort puts the caller's port in its place. Passing 0 lets
// the kernel pick a free port at bind, which the receiver then shows in local.port.
Destination loopback(uint16_t port)
{
    HostPort hostPort{"127.0.0.1", 1};
    Destination d;
    EXPECT_TRUE(resolveDestination(hostPort, d));
    return withPort(d, port);
}

TEST(UdpReceive, BatchesCarryPayloadSourceAndKernelTime)
{
    UdpReceiver receiver;
    ASSERT_TRUE(openUdpReceiver(loopback(0), 1 << 20, receiver));
    ASSERT_NE(receiver.local.port, 0);

    int sender = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sender, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding with port 0 gives the sender a free port. getsockname writes it back into from, so
    // it can be compared with each datagram's source below.
    ASSERT_EQ(bind(sender, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    socklen_t fromLength = sizeof from;
    ASSERT_EQ(getsockname(sender, reinterpret_cast<sockaddr*>(&from), &fromLength), 0);

    const int64_t before = realtimeNs();
    // The sizes run from an empty datagram, which still counts as one, to the largest UDP payload
    // over IPv4: 65535 - 20 - 8 = 65507 bytes.
    const std::string sizes[] = {"", "a", std::string(1500, 'x'), std::string(65507, 'y')};
    for (const std::string& payload : sizes)
        ASSERT_EQ(sendto(sender, payload.data(), payload.size(), 0,
                         reinterpret_cast<const sockaddr*>(&receiver.local.address), receiver.local.length),
                  static_cast<ssize_t>(payload.size()));
    size_t got = 0;
    // The four datagrams may come in one batch or several, so got counts across rounds. The limit
    // of 100 rounds ends the test if one is lost.
    for (int round = 0; round < 100 && got < 4; ++round) {
        ReceiveStatus status = receiveDatagrams(receiver, 100000000);
        if (status == ReceiveStatus::Timeout)
            continue;
        ASSERT_EQ(status, ReceiveStatus::Datagrams);
        for (const ReceivedDatagram& d : receiver.datagrams) {
            // Leaves the test before a fifth datagram could index past the end of sizes.
            ASSERT_LT(got, 4u);
            EXPECT_EQ(std::string(d.payload.begin(), d.payload.end()), sizes[got]);
            EXPECT_GE(d.arrivalNs, before);
            EXPECT_LE(d.arrivalNs, realtimeNs());
            ASSERT_EQ(d.source.ss_family, AF_INET);
            EXPECT_EQ(reinterpret_cast<const sockaddr_in&>(d.source).sin_port, from.sin_port);
            EXPECT_EQ(d.kernelDrops, 0u);
            ++got;
        }
    }
    EXPECT_EQ(got, 4u);
    // With all four taken the queue is empty, so both a short wait and a zero wait must end in
    // Timeout.
    EXPECT_EQ(receiveDatagrams(receiver, 1000000), ReceiveStatus::Timeout);
    EXPECT_EQ(receiveDatagrams(receiver, 0), ReceiveStatus::Timeout);
    close(sender);
}

TEST(UdpReceive, APortInUseIsRefused)
{
    UdpReceiver first, second;
    ASSERT_TRUE(openUdpReceiver(loopback(0), 0, first));
    testing::internal::CaptureStderr();
    // first must still be open here, since its socket is what holds the port.
    EXPECT_FALSE(openUdpReceiver(loopback(first.local.port), 0, second));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "127.0.0.1:" + std::to_string(first.local.port) + ": cannot listen: Address already in use\n");
}

} // namespace
} // namespace delayline
