// Trace file: a text table, one line for every frame that carries data, in
// sending order, lost frames included.
//
//   # frameId;rtpSeqNo;rtpTs;rcvTime;size
//   0;0;0;150;5
//   4;1;80;-1;5
//
// Five decimal numbers separated by semicolons, no spaces, no leading zeros;
// rcvTime is the unsigned receive time (0 to 4294967295), or -1 for a lost
// frame; size is nWords / 8, rounded down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "base/fileio.h"
#include "sim/records.h"

namespace delayline {

constexpr const char* TRACE_HEADER = "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n";

struct TraceFile {
    OutputFile out;
};

// Creates or truncates the trace file and writes its header line.
bool openTrace(const char* path, TraceFile& traceFile);

void writeTraceLine(TraceFile& traceFile, const TraceLine& line);

// Closes the trace; false when the close or any earlier write failed.
// `path` only names the file in the message.
bool closeTrace(TraceFile& traceFile, const char* path);

// The longest line a reader keeps: anything longer is not a trace line, and
// its message shows this much of it.
constexpr size_t MAX_KEPT_TRACE_LINE = 256;

// Reads a trace line by line through a buffer of its own.
struct TraceReader {
    InputFile in;
    std::string path;
    uint64_t lineNumber = 0; // of the last line read, from 1
    bool haveFrame = false;  // a frame line has been read
    uint32_t lastFrameId = 0;
    // The last line, cut at MAX_KEPT_TRACE_LINE, without its line break; a
    // number is read eight bytes at a time, two at most, so sixteen more may
    // be read past the line's end.
    char text[MAX_KEPT_TRACE_LINE + 1 + 16] = {};
    size_t length = 0;
};

// Opens `path` and checks its header line; on failure prints one line
// naming the file and what is wrong and returns false.
[[nodiscard]] bool openTraceReader(const char* path, TraceReader& reader);

// Reads the next line into `line`: five decimal numbers within their
// columns' ranges (rcvTime 0 to 4294967295, or -1), frame ids rising. On
// Fault it has printed "PATH: line N: what is wrong".
[[nodiscard]] ReadStatus readTraceLine(TraceReader& reader, TraceLine& line);

// Reads the whole trace at `path`, handing each line and its line number to
// `take`. False on the first fault: the reader's, with its one line printed,
// or `take` returning false, which prints its own.
[[nodiscard]] bool readTrace(const char* path,
                             const std::function<bool(const TraceLine& line, uint64_t lineNumber)>& take);

} // namespace delayline
