#include "formats/trace.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t TRACE_BUFFER_BYTES = 256 * 1024;
// Five numbers of at most 11 characters, four semicolons and a newline.
constexpr size_t MAX_TRACE_LINE = 64;

} // namespace

bool openTrace(const char* path, TraceFile& traceFile)
{
    if (!openOutputFile(traceFile.out, path, "w", TRACE_BUFFER_BYTES)) {
        std::fprintf(stderr, "Failed to open trace file: %s\n", path);
        return false;
    }
    writeOutput(traceFile.out, reinterpret_cast<const unsigned char*>(TRACE_HEADER), std::strlen(TRACE_HEADER));
    return true;
}

void writeTraceLine(TraceFile& traceFile, const TraceLine& line)
{
    char* p = reinterpret_cast<char*>(reserveOutput(traceFile.out, MAX_TRACE_LINE));
    char* start = p;
    char* end = p + MAX_TRACE_LINE;
    p = std::to_chars(p, end, line.frameId).ptr;
    *p++ = ';';
    p = std::to_chars(p, end, line.rtpSeqNo).ptr;
    *p++ = ';';
    p = std::to_chars(p, end, line.rtpTs).ptr;
    *p++ = ';';
    p = std::to_chars(p, end, line.rcvTime).ptr;
    *p++ = ';';
    p = std::to_chars(p, end, line.size).ptr;
    *p++ = '\n';
    traceFile.out.used += static_cast<size_t>(p - start);
}

bool closeTrace(TraceFile& traceFile, const char* path)
{
    if (!closeOutputFile(traceFile.out)) {
        std::fprintf(stderr, "Failed to write trace file: %s\n", path);
        return false;
    }
    return true;
}
