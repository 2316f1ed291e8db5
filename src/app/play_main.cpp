// delayline-play: a run sent live, as RTP over UDP at its receive times, to
// a receiver under test.
#include <csignal>
#include <cstdio>
#include <string>

#include "app/cli.h"
#include "app/play.h"
#include "app/rtpoptions.h"
#include "net/hostport.h"

namespace delayline {

namespace {

const char* TOOL = "delayline-play";

// The ranges and defaults told here are set in the option list of play and in PlaySettings, and
// have to be kept in step with them.
const char* USAGE =
    "Usage: delayline-play RTPFILE HOST:PORT [--payload-type PT] [--ssrc X] [--clock-rate HZ]\n"
    "                      [--frames-per-packet N] [--speed F] [--streams N] [--sdp FILE] [--quiet]\n"
    "Sends the RTP/G.192 file live to HOST:PORT (an IPv4 address, [IPv6]:PORT or a\n"
    "name) as RTP over UDP, the packets delayline-capture export writes (a packet's\n"
    "timestamp is its slot's send time), each at its receive time divided by F after\n"
    "the start; then prints how many were sent and how late (send time minus\n"
    "deadline).\n"
    "  --payload-type PT   0 to 127 but not 72 to 76 (default 96)\n"
    "  --ssrc X            synchronisation source, decimal or 0x-hexadecimal (default 0)\n"
    "  --clock-rate HZ     RTP clock, a multiple of 1000 up to 192000 (default 16000)\n"
    "  --frames-per-packet N  the frames of one slot, 1 or 2 (default: 2 when some\n"
    "                      packet of the file holds two records)\n"
    "  --speed F           play F times as fast, above 0 up to 1000 (default 1)\n"
    "  --streams N         N copies of the run, 1 to 10000: copy s goes to PORT + 2s\n"
    "                      with SSRC X + s, s x 20 / N ms of the run later (default 1)\n"
    "  --sdp FILE          first write a session description of the streams to FILE\n"
    "  --quiet             no progress line on a terminal\n"
    "  --help, --version   this text, or the version\n";

int play(int argc, char** argv)
{
    int status = 0;
    if (helpOrVersion(TOOL, USAGE, argc, argv, status))
        return status;
    // The two operands have fixed places ahead of the options, so a leading dash means an option
    // stands where a file or host belongs. A file whose name starts with a dash can be given as
    // ./-name.
    if (argc < 3 || argv[1][0] == '-' || argv[2][0] == '-') {
        std::fputs(USAGE, stderr);
        return 2;
    }
    PlaySettings settings;
    // Parsing starts at index 3, behind the operands, and no list is passed to collect further
    // ones.
    if (!parseOptions(TOOL, argc, argv, 3, TOOL,
                      {payloadTypeOption(settings.rtp.payloadType), hexOrDecimalOption("--ssrc", settings.rtp.ssrc),
                       clockRateOption(settings.rtp.clockRate), framesPerPacketOption(settings.rtp.framesPerPacket),
                       speedOption(settings.speed),
                       narrowOption("--streams", 1, MAX_STREAMS, settings.streams),
                       textOption("--sdp", settings.sdpPath), flagOption("--quiet", settings.quiet)},
                      nullptr))
        return 2;
    HostPort hostPort;
    if (!splitHostPort(TOOL, argv[2], hostPort))
        return 2;
    // Stream s uses port + 2s, so 3 streams from 5004 end at 5008. There is at least one stream,
    // so the subtraction cannot wrap, and MAX_STREAMS keeps the sum well within 32 bits.
    uint32_t lastPort = hostPort.port + 2 * (settings.streams - 1);
    // Checked before the play because addToBatch narrows each port to 16 bits, where a larger one
    // would wrap round to a low port.
    if (lastPort > 65535) {
        fault(TOOL, "--streams " + std::to_string(settings.streams) + " from port " + std::to_string(hostPort.port) +
                        " needs ports up to " + std::to_string(lastPort) + ", past 65535");
        return 2;
    }
    int stopSignal = 0;
    bool ok = playRun(argv[1], hostPort, settings, stopSignal);
    // The signal is looked at before the result, so a stopped play reports it even if playRun also
    // failed: SIGINT, 2, gives 130 and SIGTERM, 15, gives 143.
    if (stopSignal != 0)
        return 128 + stopSignal;
    return ok ? 0 : 1;
}

} // namespace

} // namespace delayline

int main(int argc, char** argv)
{
    using namespace delayline;
    return runTool(TOOL, play, argc, argv);
}
