// delayline-play refusing what would lose its run or send it elsewhere: an
// SDP file that is the RTP/G.192 file, a speed too small for its deadlines,
// a host in the resolver's older numeric forms. Each case runs the real tool
// in a folder of its own towards a socket of the test on 127.0.0.1; a
// refused case must leave its folder as it was and send nothing, and the
// older forms tried all mean an address of the local host, so that a tool
// that took them would be caught there.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "safetytable.h"
#include "testutil.h"

namespace {

// A UDP socket on 127.0.0.1 at a port the system chose, read without waiting.
struct Receiver {
    int fd = -1;
    uint16_t port = 0;

    Receiver()
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~Receiver() { close(fd); }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // How many datagrams have arrived since the last call.
    int drain() const
    {
        char datagram[2048];
        int n = 0;
        while (recv(fd, datagram, sizeof datagram, 0) >= 0)
            ++n;
        return n;
    }
};

// A case of the table, and how many datagrams the receiver gets.
struct PlayCase {
    Case c;
    int sent;
};

// Runs each case with the run `run` in its folder, counting what arrives.
void runPlayCases(const Receiver& receiver, const std::string& run, const std::vector<PlayCase>& cases)
{
    for (const PlayCase& pc : cases) {
        receiver.drain();
        runTable(DELAYLINE_PLAY_BIN, {{"r.rtp", run}}, {pc.c});
        // Loopback delivers before the send returns: what was sent is there.
        EXPECT_EQ(receiver.drain(), pc.sent) << pc.c.name;
    }
}

} // namespace

TEST(Safety, Play)
{
    Receiver receiver;
    ASSERT_NE(receiver.port, 0);
    const std::string at = ":" + std::to_string(receiver.port);
    const std::string dest = "127.0.0.1" + at;
    // Two packets due at the start, so that even the slowest speed sends them at once.
    const std::string run = rtpRecord(0, 0, 0, g192Frame(2)) + rtpRecord(0, 1, 320, g192Frame(2));
    const std::string same = "delayline-play: SDP file is the same file as the RTP/G.192 file: ";
    const std::string notV4 = "delayline-play: not an IPv4 address: ";
    const std::string speed = "delayline-play: --speed takes a number from 0.001 up to 1000, not '";
    const std::vector<PlayCase> cases = {
        {{"--sdp the RTP/G.192 file", "", {"r.rtp", dest, "--sdp", "r.rtp"}, 1, same + "r.rtp\n", {}}, 0},
        {{"--sdp a symbolic link to it", "ln -s r.rtp l.sdp", {"r.rtp", dest, "--sdp", "l.sdp"}, 1, same + "l.sdp\n",
          {"l.sdp"}, {}, "", "", "l.sdp"},
         0},
        {{"--sdp a hard link to it", "ln r.rtp h.sdp", {"r.rtp", dest, "--sdp", "h.sdp"}, 1, same + "h.sdp\n", {"h.sdp"},
          {{"h.sdp", run}}},
         0},
        {{"--sdp it open as /dev/fd/3", "", {"r.rtp", dest, "--sdp", "/dev/fd/3"}, 1, same + "/dev/fd/3\n", {}, {}, "",
          "", "", "exec \"$0\" \"$@\" 3<r.rtp"},
         0},
        {{"--sdp a new file", "", {"r.rtp", dest, "--sdp", "s.sdp", "--quiet"}, 0, "", {"s.sdp"}, {}, "s.sdp", "v=0\r\n"},
         2},
        {{"--speed 1e-12", "", {"r.rtp", dest, "--speed", "1e-12", "--sdp", "s.sdp"}, 2, speed + "1e-12'\n", {}}, 0},
        {{"--speed just below its least", "", {"r.rtp", dest, "--speed", "0.000999"}, 2, speed + "0.000999'\n", {}}, 0},
        {{"--speed 0", "", {"r.rtp", dest, "--speed", "0"}, 2, speed + "0'\n", {}}, 0},
        {{"--speed at its least", "", {"r.rtp", dest, "--speed", "0.001", "--quiet"}, 0, "", {}}, 2},
        {{"--speed past its most", "", {"r.rtp", dest, "--speed", "1000.001"}, 2, speed + "1000.001'\n", {}}, 0},
        {{"three parts", "", {"r.rtp", "127.1" + at, "--sdp", "s.sdp"}, 2, notV4 + "127.1\n", {}}, 0},
        {{"two parts", "", {"r.rtp", "127.0.1" + at}, 2, notV4 + "127.0.1\n", {}}, 0},
        {{"one number", "", {"r.rtp", "2130706433" + at}, 2, notV4 + "2130706433\n", {}}, 0},
        {{"zero", "", {"r.rtp", "0" + at}, 2, notV4 + "0\n", {}}, 0},
        {{"octal", "", {"r.rtp", "0177.0.0.1" + at}, 2, notV4 + "0177.0.0.1\n", {}}, 0},
        {{"a leading zero", "", {"r.rtp", "127.0.0.01" + at}, 2, notV4 + "127.0.0.01\n", {}}, 0},
        {{"hexadecimal parts", "", {"r.rtp", "0x7f.0.0.1" + at}, 2, notV4 + "0x7f.0.0.1\n", {}}, 0},
        {{"one hexadecimal number", "", {"r.rtp", "0X7F000001" + at}, 2, notV4 + "0X7F000001\n", {}}, 0},
        {{"a part past 255", "", {"r.rtp", "127.0.0.256" + at}, 2, notV4 + "127.0.0.256\n", {}}, 0},
        {{"a trailing dot", "", {"r.rtp", "127.0.0.1." + at}, 2, notV4 + "127.0.0.1.\n", {}}, 0},
        {{"five parts", "", {"r.rtp", "127.0.0.1.1" + at}, 2, notV4 + "127.0.0.1.1\n", {}}, 0},
        {{"an IPv4 address in brackets", "", {"r.rtp", "[127.0.0.1]" + at}, 2,
          "delayline-play: not an IPv6 address: 127.0.0.1\n", {}},
         0},
        {{"four decimal parts", "", {"r.rtp", dest, "--quiet"}, 0, "", {}}, 2},
    };
    runPlayCases(receiver, run, cases);
}

// --realtime where the system refuses it: one line saying what and why, and
// the play goes on. Run without privileges (dropped with setpriv when the
// test runs as root) and with no real-time priority or locked memory allowed.
TEST(Safety, PlayRealtimeRefused)
{
    Receiver receiver;
    ASSERT_NE(receiver.port, 0);
    const std::string dest = "127.0.0.1:" + std::to_string(receiver.port);
    const bool root = geteuid() == 0;
    if (root && !fileExists("/usr/bin/setpriv"))
        GTEST_SKIP() << "running as root, and no setpriv to drop the privileges (apt-get install util-linux)";
    const std::string unprivileged = root ? "exec setpriv --reuid 65534 --regid 65534 --clear-groups \"$0\" \"$@\""
                                          : "exec \"$0\" \"$@\"";
    const std::string run = rtpRecord(0, 0, 0, g192Frame(2)) + rtpRecord(0, 1, 320, g192Frame(2));
#ifdef DELAYLINE_SANITIZED
    // The sanitizers' runtime takes mlockall over, and it never refuses.
    const std::string said = "no SCHED_FIFO (Operation not permitted); the play goes on without it\n";
#else
    const std::string said =
        "no SCHED_FIFO (Operation not permitted), no locked memory (Operation not permitted); the play goes on without "
        "them\n";
#endif
    const std::vector<PlayCase> cases = {
        {{"neither allowed", "chmod 755 .; chmod 644 r.rtp", {"r.rtp", dest, "--realtime", "--quiet"}, 0,
          "delayline-play: --realtime: " + said, {}, {}, "", "", "", "ulimit -r 0 -l 0; " + unprivileged},
         2},
    };
    runPlayCases(receiver, run, cases);
}
