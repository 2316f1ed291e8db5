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

// Goes to standard output for --help and to standard error when the options do not fit together.
const char* USAGE = "Usage: delayline-dump [--check | --stats [--csv] [--frames-per-packet N]] FILE\n"
                    "  (no option): print each record as rcvTime;rtpSeqNo;rtpTs;nWords\n"
                    "  --check:     validate every record, print nothing\n"
                    "  --stats:     print a summary of the stream; a packet is timed by its\n"
                    "               slot's send time\n"
                    "  --csv:       with --stats, the summary as a CSV header line and one row\n"
                    "  --frames-per-packet N: with --stats, the frames of one packet slot, 1 or 2\n"
                    "               (default: 2 when some packet of the file holds two records)\n"
                    "  --help, --version: this text, or the version\n";

// The one thing a run does, settled from the flags once their combination has been checked.
enum class Mode { Table, Check, Stats, StatsCsv };

// Returns 2 for a wrong command line, 1 when the file cannot be read through or the output cannot
// be written, and 0 otherwise.
int dump(int argc, char** argv)
{
    int exitStatus = 0;
    if (helpOrVersion(TOOL, USAGE, argc, argv, exitStatus))
        return exitStatus;
    bool check = false, wantStats = false, csv = false;
    // 0 stands for "not given" and is passed on to the statistics as it is; the option itself can
    // only store 1 or 2.
    int framesPerPacket = 0;
    int nFramesPerPacket = 0; // how often --frames-per-packet is given
    std::vector<const char*> operands;
    if (!parseOptions(TOOL, argc, argv, 1, nullptr,
                      {flagOption("--check", check), flagOption("--stats", wantStats), flagOption("--csv", csv),
                       countedOption(framesPerPacketOption(framesPerPacket), nFramesPerPacket)},
                      nullptr, &operands))
        return 2;
    // parseOptions checks each option alone, so the combinations are checked here: "--csv FILE"
    // without --stats and "--check --stats FILE" both end in the usage text.
    if (operands.size() != 1 || (check && wantStats) || ((csv || nFramesPerPacket != 0) && !wantStats) ||
        nFramesPerPacket > 1) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    const char* path = operands[0];
    Mode mode = check ? Mode::Check : wantStats ? (csv ? Mode::StatsCsv : Mode::Stats) : Mode::Table;

    RtpG192Reader reader;
    if (!openRtpG192Reader(path, reader))
        return 1;
    // Static because stdout may still use the buffer when the program exits, after this function
    // has returned. setvbuf must come before the first output on the stream, hence its place ahead
    // of the header line.
    static char outBuffer[1 << 16];
    std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
    if (mode == Mode::Table)
        std::fputs("# rcvTime;rtpSeqNo;rtpTs;nWords\n", stdout);
    StreamStats stats;
    stats.framesPerPacket = framesPerPacket;
    RecordHead head;
    ReadStatus status;
    // Each pass overwrites `head`. Check mode does nothing with it: reading every record to the
    // end is the validation.
    while ((status = readRtpG192Record(reader, head)) == ReadStatus::Record) {
        if (mode == Mode::Table)
            std::printf("%u;%u;%u;%u\n", head.rcvTime, head.rtpSeqNo, head.rtpTs, head.nWords);
        else if (mode == Mode::Stats || mode == Mode::StatsCsv)
            addRecord(stats, head.rcvTime, head.rtpSeqNo, head.rtpTs);
    }
    // A fault in the middle of the file prints no summary, but table rows already written stay in
    // the output.
    if (status == ReadStatus::Fault)
        return 1;
    if (mode == Mode::Stats)
        std::fputs(formatStats(stats).c_str(), stdout);
    else if (mode == Mode::StatsCsv)
        std::fputs(formatStatsCsv(stats).c_str(), stdout);
    // The flush decides the status, so rows still in the buffer that cannot be written turn
    // success into 1.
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
