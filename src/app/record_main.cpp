// delayline-record: a live RTP stream heard on a UDP port, written as the
// delay and error profile delayline-capture profile makes of a capture of
// it, as an RTP/G.192 file and as a trace of every datagram.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/captureprofile.h"
#include "app/cli.h"
#include "app/record.h"
#include "app/recordoutputs.h"
#include "app/rtpoptions.h"
#include "formats/fileio.h"
#include "formats/profile.h"
#include "net/hostport.h"

namespace delayline {

namespace {

const char* TOOL = "delayline-record";

// The limits and defaults in this text are repeated by hand in the option list of record and in
// RecordSettings, so they have to change together.
const char* USAGE =
    "Usage: delayline-record HOST:PORT [--profile FILE] [--rtp FILE] [--trace FILE] [--ssrc X]\n"
    "                        [--clock-rate HZ] [--delay D] [--skew none|auto|PPM] [--speed F]\n"
    "                        [--packets N] [--duration S] [--idle S] [--quiet]\n"
    "Listens on HOST:PORT (an IPv4 address, [IPv6]:PORT or a name) for an RTP stream,\n"
    "each datagram timed by the kernel on its arrival, until a stop below or SIGINT or\n"
    "SIGTERM; then writes the outputs asked for and prints a summary: what was heard,\n"
    "then the lines of delayline-capture profile's. The stream is the SSRC with the\n"
    "most packets (RTP version 2 outside payload types 72 to 76); other datagrams are\n"
    "counted and ignored.\n"
    "  --profile FILE      the profile delayline-capture profile writes for a capture of\n"
    "                      the same packets\n"
    "  --rtp FILE          the stream as an RTP/G.192 file: a record per G.192 frame with\n"
    "                      data, in order of arrival, received at its slot's send time\n"
    "                      plus the slot's entry (duplicates left out)\n"
    "  --trace FILE        a line per datagram heard: arrival_ns;seq;ts;size;ssrc;dup\n"
    "  --ssrc X            the stream's synchronisation source, decimal or 0x-hexadecimal\n"
    "  --clock-rate HZ     the stream's RTP clock (default: from SDP, the static payload\n"
    "                      type, or estimated from the stream)\n"
    "  --delay D           added to every received packet's entry (default 0)\n"
    "  --skew none|auto|PPM  the clock skew taken out of the transits: none (default),\n"
    "                      auto (the estimate) or PPM, -10000 to 10000\n"
    "  --speed F           the speed of the play recorded: arrival times since the first\n"
    "                      are multiplied by F, above 0 up to 1000 (default 1)\n"
    "  --packets N         stop after N datagrams, 1 to 100000000\n"
    "  --duration S        stop S seconds after the first datagram\n"
    "  --idle S            stop after S seconds without a datagram once one came\n"
    "                      (default 5)\n"
    "  --quiet             no progress line on a terminal\n"
    "  --help, --version   this text, or the version\n"
    "Memory: 16 bytes a packet of the stream and fixed buffers while listening; the\n"
    "datagrams for --rtp and --trace wait in a temporary file.\n";

// The seconds of --duration and --idle: above 0, up to a year.
Option secondsOption(const char* name, double& seconds)
{
    // The handler holds a reference to seconds, so the variable must outlive the Option.
    return Option{name, true, [name, &seconds](const char* tool, const char* text) {
                      double v = 0;
                      // Zero needs its own test because the range passed to parseReal starts at 0.
                      // It must be refused: a durationS of 0 means no limit in RecordSettings, and
                      // an idleS of 0 would end the recording at once. The variable is set only
                      // once the value has passed.
                      if (!parseReal(text, 0, 31536000, v) || !(v > 0))
                          return fault(tool, std::string(name) + " takes a number of seconds above 0 up to 31536000, not '" +
                                                 text + "'");
                      seconds = v;
                      return true;
                  }};
}

// False, after "TOOL: --A and --B name the same file: PATH", when two outputs are one file.
bool outputsDiffer(std::initializer_list<NamedFile> outputs)
{
    // Compares each pair once, three pairs for three outputs. A null path is an output not asked
    // for. Equal names are caught by strcmp even if the file does not exist yet, and
    // sameRegularFile is there for one file under two names.
    for (auto a = outputs.begin(); a != outputs.end(); ++a)
        for (auto b = a + 1; b != outputs.end(); ++b)
            if (a->path != nullptr && b->path != nullptr &&
                (std::strcmp(a->path, b->path) == 0 || sameRegularFile(a->path, b->path)))
                return fault(TOOL, std::string(a->what) + " and " + b->what + " name the same file: " + b->path);
    return true;
}

std::string heardLine(const Recording& recording, uint64_t streamPackets)
{
    char text[160];
    // Ignored is everything outside the chosen stream: 1000 heard with 980 in the stream leaves
    // 20. The seconds are those of the real arrivals, not multiplied by --speed.
    std::snprintf(text, sizeof text, "heard: %llu datagrams over %.3f s, %llu ignored\n",
                  static_cast<unsigned long long>(recording.heard),
                  static_cast<double>(recording.lastNs - recording.firstNs) / 1e9,
                  static_cast<unsigned long long>(recording.heard - streamPackets));
    return text;
}

// Settles everything that can be wrong on the command line before opening the port, then records,
// builds the profile, writes the files and prints the summary last. Returns 2 for a wrong command
// line and 1 for a fault while recording or writing.
int record(int argc, char** argv)
{
    int status = 0;
    if (helpOrVersion(TOOL, USAGE, argc, argv, status))
        return status;
    // The address must be the first argument, so an option in its place gets the usage text. The
    // count is tested first because argv[1] is read next.
    if (argc < 2 || argv[1][0] == '-') {
        std::fputs(USAGE, stderr);
        return 2;
    }
    CaptureProfileSettings profileSettings;
    RecordSettings settings;
    std::string profilePath, rtpPath, tracePath;
    bool haveProfile = false, haveRtp = false, haveTrace = false;
    // Counting the uses of --ssrc, not testing its value, lets 0 be asked for as an SSRC.
    int ssrcs = 0;
    uint64_t packets = 0;
    // Options are read from index 2, after the program's name and HOST:PORT.
    if (!parseOptions(TOOL, argc, argv, 2, TOOL,
                      {givenTextOption("--profile", profilePath, haveProfile), givenTextOption("--rtp", rtpPath, haveRtp),
                       givenTextOption("--trace", tracePath, haveTrace),
                       countedOption(hexOrDecimalOption("--ssrc", profileSettings.ssrc), ssrcs),
                       narrowOption("--clock-rate", 1, 10000000, profileSettings.clockRate),
                       narrowOption("--delay", 0, INT32_MAX, profileSettings.delay),
                       skewOption(profileSettings.skew, profileSettings.skewPpm), speedOption(settings.speed),
                       wholeOption("--packets", 1, MAX_RECORDED_DATAGRAMS, packets),
                       secondsOption("--duration", settings.durationS), secondsOption("--idle", settings.idleS),
                       flagOption("--quiet", settings.quiet)},
                      nullptr))
        return 2;
    HostPort hostPort;
    if (!splitHostPort(TOOL, argv[1], hostPort))
        return 2;
    // Null marks an output not asked for. These pointers reach into the strings above, which must
    // not change from here on.
    const char* profileFile = haveProfile ? profilePath.c_str() : nullptr;
    RecordOutputs outputs{haveTrace ? tracePath.c_str() : nullptr, haveRtp ? rtpPath.c_str() : nullptr};
    // Done before listening, so that a clash of names does not come to light only after a long
    // recording.
    if (!outputsDiffer({{"--profile", profileFile}, {"--rtp", outputs.rtpPath}, {"--trace", outputs.tracePath}}))
        return 2;
    // Both settings get the same choice: the recording uses it to leave other streams out, the
    // profile to pick its stream.
    profileSettings.haveSsrc = ssrcs != 0;
    settings.haveSsrc = profileSettings.haveSsrc;
    settings.ssrc = profileSettings.ssrc;
    settings.packets = packets;
    // The profile is made from the contents held in memory, so only --rtp and --trace need the
    // spool.
    settings.spool = haveRtp || haveTrace;
    // A trace line needs just the size and fields of the RTP header, which the 12 bytes kept hold;
    // the RTP file needs the payloads too.
    settings.spoolPayloads = haveRtp;

    Destination local;
    if (!resolveDestination(hostPort, local))
        return 1;
    Recording recording;
    if (!recordDatagrams(local, settings, recording))
        return 1;
    // Reached, for example, when a signal comes before any datagram. Going on would make a profile
    // of nothing.
    if (recording.heard == 0) {
        fault(TOOL, "nothing received on " + formatDestination(local));
        return 1;
    }
    CaptureProfile result;
    if (!profileFromCapture(recording.contents, profileSettings, argv[1], result))
        return 1;
    // The files are written one after another, so a profile already written stays in place if a
    // later output fails.
    if (profileFile != nullptr && !writeDelayProfile(profileFile, result.profile))
        return 1;
    // notG192 is kept apart from the return value: it does not stop the run, so the summary is
    // still printed before the tool returns 1.
    bool notG192 = false;
    // Relies on recordDatagrams having left the spool at its first record. Without --rtp or
    // --trace there is no spool and the step is skipped.
    if (recording.spool && !writeRecordOutputs(recording.spool.get(), result, outputs, notG192))
        return 1;
    std::fputs((heardLine(recording, result.stream.packets) + formatCaptureSummary(result)).c_str(), stdout);
    if (!finishStandardOutput(TOOL))
        return 1;
    // Dropped datagrams are reported on stderr, apart from the summary, and do not change the exit
    // status.
    if (recording.kernelDrops != 0)
        std::fprintf(stderr, "%s: the kernel dropped %u datagrams, its receive buffer full\n", TOOL,
                     recording.kernelDrops);
    if (notG192)
        return 1;
    // A recording ended by a signal has still written its outputs; the status follows the shell's
    // convention, 130 for SIGINT (2) and 143 for SIGTERM (15). The limits of --packets, --duration
    // and --idle give 0.
    return recording.signal != 0 ? 128 + recording.signal : 0;
}

} // namespace

} // namespace delayline

int main(int argc, char** argv)
{
    using namespace delayline;
    return runTool(TOOL, record, argc, argv);
}
