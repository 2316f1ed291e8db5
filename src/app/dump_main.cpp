// delayline-dump: prints, checks or summarises an RTP/G.192 file.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/cli.h"
#include "formats/rtpg192.h"
#include "analysis/streamstats.h"

namespace delayline {

namespace {

const char* TOOL = "delayline-dump";

const char* USAGE = "Usage: delayline-dump [--check | --stats [--csv] [--frames-per-packet N]] FILE\n"
                    "  (no option): print each record as rcvTime;rtpSeqNo;rtpTs;nWords\n"
                    "  --check:     validate every record, print nothing\n"
                    "  --stats:     print a summary of the stream; a packet is timed by its\n"
                    "               slot's send time\n"
                    "  --csv:       with --stats, the summary as a CSV header line and one row\n"
                    "  --frames-per-packet N: with --stats, the frames of one packet slot, 1 or 2\n"
                    "               (default: 2 when some packet of the file holds two records)\n"
                    "  --help, --version: this text, or the version\n";

enum class Mode { Table, Check, Stats, StatsCsv };

bool is(const char* argument, const char* option)
{
    return std::strcmp(argument, option) == 0;
}

int dump(int argc, char** argv)
{
    Mode mode = Mode::Table;
    const char* path = nullptr;
    int exitStatus = 0;
    if (helpOrVersion(TOOL, USAGE, argc, argv, exitStatus))
        return exitStatus;
    // --frames-per-packet N may stand anywhere before FILE, with --stats only.
    int framesPerPacket = 0;
    std::vector<char*> args(argv, argv + argc);
    for (size_t k = 1; k + 2 < args.size(); ++k) {
        if (is(args[k], "--frames-per-packet")) {
            if (!framesPerPacketOption(framesPerPacket).take(TOOL, args[k + 1]))
                return 2;
            args.erase(args.begin() + static_cast<long>(k), args.begin() + static_cast<long>(k) + 2);
            break;
        }
    }
    argc = static_cast<int>(args.size());
    argv = args.data();
    if (argc == 2 && argv[1][0] != '-') {
        path = argv[1];
    } else if (argc == 3 && (is(argv[1], "--check") || is(argv[1], "--stats")) && argv[2][0] != '-') {
        mode = is(argv[1], "--check") ? Mode::Check : Mode::Stats;
        path = argv[2];
    } else if (argc == 4 && ((is(argv[1], "--stats") && is(argv[2], "--csv")) ||
                             (is(argv[1], "--csv") && is(argv[2], "--stats")))) {
        mode = Mode::StatsCsv;
        path = argv[3];
    } else {
        std::fputs(USAGE, stderr);
        return 2;
    }
    if (framesPerPacket != 0 && mode != Mode::Stats && mode != Mode::StatsCsv) {
        std::fputs(USAGE, stderr);
        return 2;
    }

    RtpG192Reader reader;
    if (!openRtpG192Reader(path, reader))
        return 1;
    static char outBuffer[1 << 16];
    std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
    if (mode == Mode::Table)
        std::fputs("# rcvTime;rtpSeqNo;rtpTs;nWords\n", stdout);
    StreamStats stats;
    stats.framesPerPacket = framesPerPacket;
    RecordHead head;
    ReadStatus status;
    while ((status = readRtpG192Record(reader, head)) == ReadStatus::Record) {
        if (mode == Mode::Table)
            std::printf("%u;%u;%u;%u\n", head.rcvTime, head.rtpSeqNo, head.rtpTs, head.nWords);
        else if (mode == Mode::Stats || mode == Mode::StatsCsv)
            addRecord(stats, head.rcvTime, head.rtpSeqNo, head.rtpTs);
    }
    if (status == ReadStatus::Fault)
        return 1;
    if (mode == Mode::Stats)
        std::fputs(formatStats(stats).c_str(), stdout);
    else if (mode == Mode::StatsCsv)
        std::fputs(formatStatsCsv(stats).c_str(), stdout);
    return finishStandardOutput(TOOL) ? 0 : 1;
}

} // namespace

} // namespace delayline

int main(int argc, char** argv)
{
    using namespace delayline;
    // A file-size limit is a failed write, reported; a reader that stops early
    // still ends the dump quietly, as it ends any filter.
    return runTool(TOOL, dump, argc, argv, ClosedPipe::EndsQuietly);
}
