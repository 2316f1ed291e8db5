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

#include "formats/fileio.h"
#include "sim/records.h"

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
