// delayline-dump: prints, checks or summarises an RTP/G.192 file.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/cli.h"
#include "formats/rtpg192.h"
#include "analysis/streamstats.h"

namespace {

const char* USAGE = "Usage: delayline-dump [--check | --stats] FILE\n"
                    "  (no option): print each record as rcvTime;rtpSeqNo;rtpTs;nWords\n"
                    "  --check:     validate every record, print nothing\n"
                    "  --stats:     print a summary of the stream\n";

enum class Mode { Table, Check, Stats };

} // namespace

int main(int argc, char** argv)
{
    Mode mode = Mode::Table;
    const char* path = nullptr;
    // A file-size limit is a failed write, reported; a reader that stops early
    // still ends the dump quietly, as it ends any filter.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_DFL);
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0)
        return printHelp("delayline-dump", USAGE) ? 0 : 1;
    if (argc == 2 && argv[1][0] != '-') {
        path = argv[1];
    } else if (argc == 3 && (std::strcmp(argv[1], "--check") == 0 || std::strcmp(argv[1], "--stats") == 0)) {
        mode = std::strcmp(argv[1], "--check") == 0 ? Mode::Check : Mode::Stats;
        path = argv[2];
    } else {
        std::fputs(USAGE, stderr);
        return 2;
    }

    RtpG192Reader reader;
    std::string fault;
    if (!openRtpG192Reader(path, reader, fault)) {
        std::fprintf(stderr, "%s\n", fault.c_str());
        return 1;
    }
    static char outBuffer[1 << 16];
    std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
    if (mode == Mode::Table)
        std::fputs("# rcvTime;rtpSeqNo;rtpTs;nWords\n", stdout);
    StreamStats stats;
    RecordHead head;
    ReadStatus status;
    while ((status = readRtpG192Record(reader, head, fault)) == ReadStatus::Record) {
        if (mode == Mode::Table)
            std::printf("%u;%u;%u;%u\n", head.rcvTime, head.rtpSeqNo, head.rtpTs, head.nWords);
        else if (mode == Mode::Stats)
            addRecord(stats, head.rcvTime, head.rtpSeqNo, head.rtpTs);
    }
    if (status == ReadStatus::Fault) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", fault.c_str());
        return 1;
    }
    if (mode == Mode::Stats)
        std::fputs(formatStats(stats).c_str(), stdout);
    return finishStandardOutput("delayline-dump") ? 0 : 1;
}
