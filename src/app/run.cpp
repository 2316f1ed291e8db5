/*
 * Turns the command line into settings and carries out one simulation run. The profile and the
 * G.192 frames are read first, the frames are scheduled into packets while the trace is written,
 * and the packets are then sorted by arrival and written out. A stage that fails ends the run with
 * -1, so the stages after it do not start. The settings are fit for runSimulation only when
 * parseCommandLine returned true.
 */
#include "app/run.h"

#include <cstdio>
#include <new>

#include "base/fileio.h"
#include "formats/g192.h"
#include "formats/profile.h"
#include "formats/rtpg192.h"
#include "formats/trace.h"
#include "sim/records.h"
#include "sim/schedule.h"

namespace delayline {

int32_t argumentToInt(const char* text)
{
    const char* p = text;
    // The range from tab to carriage return also covers newline, vertical tab and form feed, the
    // same set as isspace in the C locale.
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    int64_t value = 0; // the magnitude, held no higher than 2^31
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Clamping after each digit keeps the next multiplication far inside 64 bits, however long
        // the text is. The cap is one above INT32_MAX so that -2147483648 stays reachable:
        // 99999999999 is held at 2147483648 and returned as 2147483647, or as -2147483648 with a
        // minus sign.
        if (value > static_cast<int64_t>(INT32_MAX) + 1)
            value = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative)
        return static_cast<int32_t>(-value);
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

void printUsage(const char* programName)
{
    std::fprintf(stderr, "Usage: %s profile input output trace nFramesPerPacket [offset]\n", programName);
    std::fprintf(stderr, "  profile:          delay and error profile\n");
    std::fprintf(stderr, "  input:            G.192 input bitstream file name\n");
    std::fprintf(stderr, "  output:           RTP/G.192 output file name\n");
    std::fprintf(stderr, "  trace:            trace output file name\n");
    std::fprintf(stderr, "  nFramesPerPacket: number of frames per packet (1, 2)\n");
    std::fprintf(stderr, "  offset:           shift/offset in delay and error profile in frames (default: 0)\n");
}

bool parseCommandLine(int argc, const char* const* argv, RunSettings& settings)
{
    // argc counts the program name, so this accepts five arguments, or six with the offset.
    if (argc != 6 && argc != 7) {
        // A program started with no argument 0 at all still gets a readable usage line.
        printUsage(argc > 0 && argv[0] != nullptr ? argv[0] : "delayline");
        return false;
    }
    settings.profile = argv[1];
    settings.input = argv[2];
    settings.output = argv[3];
    settings.trace = argv[4];
    // Text without digits becomes 0 here and is then refused by the check for 1 or 2 below.
    settings.nFramesPerPacket = argumentToInt(argv[5]);
    settings.offset = argc == 7 ? argumentToInt(argv[6]) : 0;
    if (settings.nFramesPerPacket != 1 && settings.nFramesPerPacket != 2) {
        std::fprintf(stderr, "Unexpected number of frames per packet: %d\n", settings.nFramesPerPacket);
        return false;
    }
    return true;
}

namespace {

// Neither output may be one of the inputs: the run would destroy it.
bool outputsAreNotInputs(const RunSettings& settings)
{
    // Holds references into the settings, so the table must not outlive them.
    struct Pair {
        const std::string& written;
        const std::string& read;
        const char* message;
    };
    const Pair pairs[] = {
        {settings.output, settings.input, "Output file is the same file as the G.192 input bitstream: %s\n"},
        {settings.output, settings.profile, "Output file is the same file as the delay and error profile: %s\n"},
        {settings.trace, settings.input, "Trace file is the same file as the G.192 input bitstream: %s\n"},
        {settings.trace, settings.profile, "Trace file is the same file as the delay and error profile: %s\n"},
    };
    for (const Pair& pair : pairs) {
        if (sameRegularFile(pair.written.c_str(), pair.read.c_str())) {
            // The message serves as the format string, so each entry in the table needs exactly
            // one %s, for the written path.
            std::fprintf(stderr, pair.message, pair.written.c_str());
            return false;
        }
    }
    return true;
}

// Checked once the trace is written, so that two new paths naming one file count too.
bool outputIsNotTrace(const RunSettings& settings)
{
    if (sameRegularFile(settings.output.c_str(), settings.trace.c_str())) {
        std::fprintf(stderr, "Output file is the same file as the trace file: %s\n", settings.output.c_str());
        return false;
    }
    return true;
}

int runStages(const RunSettings& settings)
{
    DelayProfile profile;
    if (!readDelayProfile(settings.profile.c_str(), profile))
        return -1;
    FileBytes input; // the bytes the frames and the records point into, kept to the end of the run
    FrameList frameList;
    if (!readG192File(settings.input.c_str(), input, frameList))
        return -1;
    // Has to come before openTrace, the first stage that opens a file for writing; after it, an
    // input also named as the trace could already be lost.
    if (!outputsAreNotInputs(settings))
        return -1;
    TraceFile traceFile;
    if (!openTrace(settings.trace.c_str(), traceFile))
        return -1;
    PacketList packetList;
    // Trace lines are written through the callback while scheduling goes on, so the trace follows
    // the scheduler's order and not the arrival order that the sort below gives the packets.
    scheduleFrames(profile, frameList.frames, settings.nFramesPerPacket, settings.offset,
                   [&traceFile](const TraceLine& line) { writeTraceLine(traceFile, line); }, packetList);
    if (!closeTrace(traceFile, settings.trace.c_str()))
        return -1;
    sortByArrival(packetList);
    // Has to come before the output is written, or the output could replace the trace just
    // finished.
    if (!outputIsNotTrace(settings))
        return -1;
    if (!writeRtpG192File(settings.output.c_str(), packetList))
        return -1;
    // The records were copied from the mapped input: had it changed under the
    // run, they would hold zeros or another file's words.
    if (!inputUnchanged(input))
        return -1;
    return 0;
}

} // namespace

// An allocation failure in any stage ends up here as a message and -1, after unwinding has
// destroyed the stage's local objects. Other exceptions pass through to the caller.
int runSimulation(const RunSettings& settings)
{
    try {
        return runStages(settings);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Out of memory\n");
        return -1;
    }
}

} // namespace delayline
