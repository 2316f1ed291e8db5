// delayline-capture: RTP/G.192 files as packet captures, and delay and error
// profiles from captures.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/captureprofile.h"
#include "app/capturereader.h"
#include "app/cli.h"
#include "app/export.h"
#include "app/rtpoptions.h"
#include "formats/profile.h"

namespace delayline {

namespace {

const char* TOOL = "delayline-capture";

const char* USAGE =
    "Usage: delayline-capture export RTPFILE CAPTURE [--clock-rate HZ] [--payload-type PT] [--ssrc X]\n"
    "                         [--start SECONDS] [--link raw|ethernet] [--no-sdp] [--frames-per-packet N]\n"
    "export: writes the RTP/G.192 file as a pcap capture of UDP/IPv4 packets from\n"
    "  192.0.2.1:5004 to 192.0.2.2:5004, one per packet (the records of one slot), at\n"
    "  SECONDS (default 0) plus each receive time in ms, opened by a SIP INVITE whose\n"
    "  SDP announces the stream (unless --no-sdp). A packet's timestamp is its slot's\n"
    "  send time; a slot whose first frame has no data carries it as an empty frame.\n"
    "  --clock-rate HZ     RTP clock, a multiple of 1000 up to 192000 (default 16000)\n"
    "  --payload-type PT   0 to 127 but not 72 to 76 (default 96)\n"
    "  --ssrc X            synchronisation source, decimal or 0x-hexadecimal (default 0)\n"
    "  --start SECONDS     capture time of receive time 0, since 1970 (default 0)\n"
    "  --link raw|ethernet link type of the capture (default raw)\n"
    "  --no-sdp            no SIP INVITE\n"
    "  --frames-per-packet N  the frames of one slot, 1 or 2 (default: 2 when some\n"
    "                      packet of the file holds two records)\n"
    "       delayline-capture profile CAPTURE PROFILE [--port N] [--ssrc X] [--clock-rate HZ] [--delay D]\n"
    "                         [--skew none|auto|PPM]\n"
    "profile: writes the delay and error profile of an RTP stream of a pcap or pcapng\n"
    "  capture: one entry per packet slot in time from the first received packet to the\n"
    "  last, the packet's transit (arrival time minus timestamp) in ms above the\n"
    "  stream's smallest, plus D; -1 for each sequence number never received, right\n"
    "  after the packet before it; a silent slot (no packet sent) holds the entry\n"
    "  before it. After a restart (a sequence jump its timestamps disagree with), the\n"
    "  part with the most packets. Prints a summary of the stream with the sender's\n"
    "  clock skew against the capture's clock.\n"
    "  --port N            the stream's destination UDP port (default: the stream with\n"
    "                      the most packets)\n"
    "  --ssrc X            the stream's synchronisation source, decimal or 0x-hexadecimal\n"
    "  --clock-rate HZ     the stream's RTP clock (default: from SDP in the capture, the\n"
    "                      static payload type, or estimated from the stream)\n"
    "  --delay D           added to every received packet's entry (default 0)\n"
    "  --skew none|auto|PPM  the clock skew taken out of the transits: none (default),\n"
    "                      auto (the estimate) or PPM, -10000 to 10000\n"
    "  --help, --version   this text, or the version\n";

// The largest --start whose last possible receive time (2^32 - 1 ms) still
// fits the capture's 32-bit seconds.
constexpr uint64_t MAX_START = 4294967295ULL - 4294968ULL;

// Sets `ethernet` to whether the text is ethernet, so --link raw after --link ethernet turns it
// off again. The flag is captured by reference and must outlive the option.
Option linkOption(bool& ethernet)
{
    return Option{"--link", true, [&ethernet](const char* tool, const char* text) {
                      if (std::strcmp(text, "raw") != 0 && std::strcmp(text, "ethernet") != 0)
                          return fault(tool, "--link takes raw or ethernet, not '" + std::string(text) + "'");
                      ethernet = std::strcmp(text, "ethernet") == 0;
                      return true;
                  }};
}

// Returns the exit status: 2 for a bad command line, 1 when the work fails, 0 on success. Parsing
// begins at argv[2], since capture() has already matched argv[1].
int exportCommand(int argc, char** argv)
{
    ExportSettings settings;
    bool noSdp = false;
    std::vector<const char*> operands;
    // Each option holds a reference to its field and writes it as it is parsed. A field whose
    // option is absent keeps what ExportSettings gave it, and of an option given twice the last
    // value stays.
    if (!parseOptions(TOOL, argc, argv, 2, "export",
                      {clockRateOption(settings.clockRate), payloadTypeOption(settings.payloadType),
                       hexOrDecimalOption("--ssrc", settings.ssrc), narrowOption("--start", 0, MAX_START, settings.start),
                       linkOption(settings.ethernet), flagOption("--no-sdp", noSdp),
                       framesPerPacketOption(settings.framesPerPacket)},
                      nullptr, &operands))
        return 2;
    // Both paths are needed and nothing more. parseOptions collects any number of operands, so the
    // count is checked here, before operands[0] and operands[1] are read.
    if (operands.size() != 2) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    settings.sdp = !noSdp;
    // Must come before exportCapture, which writes operands[1]. This is status 1, not 2: the
    // command line is well formed, but the files clash.
    if (!outputIsNoInput(TOOL, {"capture", operands[1]}, {{"RTP/G.192 file", operands[0]}}))
        return 1;
    return exportCapture(operands[0], operands[1], settings) ? 0 : 1;
}

// Turns a capture into a profile in fixed steps: parse, read the capture, compute the profile,
// write it, then print the summary. Each step returns at once on failure, so PROFILE is written
// only after the reading and computing have succeeded.
int profileCommand(int argc, char** argv)
{
    CaptureProfileSettings settings;
    // Port 0 and SSRC 0 are both accepted values, so the fields alone cannot tell an option given
    // as 0 from one left out. The counts can: --port 0 makes `ports` 1 and havePort true.
    int ports = 0, ssrcs = 0; // how often --port and --ssrc are given
    std::vector<const char*> operands;
    if (!parseOptions(TOOL, argc, argv, 2, "profile",
                      {countedOption(narrowOption("--port", 0, 65535, settings.port), ports),
                       countedOption(hexOrDecimalOption("--ssrc", settings.ssrc), ssrcs),
                       narrowOption("--clock-rate", 1, 10000000, settings.clockRate),
                       narrowOption("--delay", 0, INT32_MAX, settings.delay),
                       skewOption(settings.skew, settings.skewPpm)},
                      nullptr, &operands))
        return 2;
    if (operands.size() != 2) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    settings.havePort = ports != 0;
    settings.haveSsrc = ssrcs != 0;
    const char* capturePath = operands[0];
    const char* profilePath = operands[1];
    if (!outputIsNoInput(TOOL, {"profile", profilePath}, {{"capture", capturePath}}))
        return 1;
    CaptureContents contents;
    if (!readCapture(capturePath, contents))
        return 1;
    CaptureProfile result;
    if (!profileFromCapture(contents, settings, capturePath, result))
        return 1;
    if (!writeDelayProfile(profilePath, result.profile))
        return 1;
    // Printed last, so a failure of standard output gives status 1 with the profile already
    // written.
    std::fputs(formatCaptureSummary(result).c_str(), stdout);
    return finishStandardOutput(TOOL) ? 0 : 1;
}

// helpOrVersion sets `status` only when it returns true. The argc tests keep argv[1] from being
// compared when there is no argument. Anything unmatched falls to the usage on standard error with
// status 2, whereas --help prints the same text on standard output, with status 0 if it could be
// written.
int capture(int argc, char** argv)
{
    int status = 0;
    if (helpOrVersion(TOOL, USAGE, argc, argv, status))
        return status;
    if (argc >= 2 && std::strcmp(argv[1], "export") == 0)
        return exportCommand(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "profile") == 0)
        return profileCommand(argc, argv);
    std::fputs(USAGE, stderr);
    return 2;
}

} // namespace

} // namespace delayline

int main(int argc, char** argv)
{
    using namespace delayline;
    // runTool sets the write signals before capture() runs and turns std::bad_alloc into status 1.
    // The default closed-pipe mode applies, so writing into a closed pipe is reported as a
    // failure.
    return runTool(TOOL, capture, argc, argv);
}
