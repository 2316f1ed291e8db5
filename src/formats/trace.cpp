#include "formats/trace.h"

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstring>

#include "formats/decimal.h"

namespace delayline {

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
    // Written in place into the buffer's room for the longest line; only the
    // line's own bytes are kept.
    char* start = reinterpret_cast<char*>(reserveOutput(traceFile.out, MAX_TRACE_LINE));
    char* p = putDecimal(start, line.frameId);
    *p++ = ';';
    p = putDecimal(p, line.rtpSeqNo);
    *p++ = ';';
    p = putDecimal(p, line.rtpTs);
    *p++ = ';';
    // A receive time is an unsigned 32-bit time, or -1 for a lost frame.
    if (line.rcvTime < 0) {
        *p++ = '-';
        p = putDecimal(p, static_cast<uint32_t>(0 - line.rcvTime));
    } else {
        p = putDecimal(p, static_cast<uint32_t>(line.rcvTime));
    }
    *p++ = ';';
    p = putDecimal(p, line.size);
    *p++ = '\n';
    commitOutput(traceFile.out, static_cast<size_t>(p - start));
}

bool closeTrace(TraceFile& traceFile, const char* path)
{
    if (!closeOutputFile(traceFile.out)) {
        std::fprintf(stderr, "Failed to write trace file: %s\n", path);
        return false;
    }
    return true;
}

namespace {

// Reads one line without its line break into `reader.text`; false at the end
// of the file or on a read error (`reader.in.error`). A line longer than any
// trace line is cut at MAX_KEPT_TRACE_LINE and read as damaged.
bool readLine(TraceReader& reader)
{
    InputFile& in = reader.in;
    reader.length = 0;
    for (;;) {
        if (in.begin == in.end && !fillInput(in, 1)) {
            reader.text[reader.length] = '\0';
            return in.error == 0 && reader.length > 0;
        }
        const unsigned char* start = in.buffer.get() + in.begin;
        size_t available = in.end - in.begin;
        const void* newline = std::memchr(start, '\n', available);
        size_t taken = newline != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(newline) - start)
                                          : available;
        size_t kept = std::min(taken, MAX_KEPT_TRACE_LINE - reader.length);
        std::memcpy(reader.text + reader.length, start, kept);
        reader.length += kept;
        in.begin += taken;
        if (newline != nullptr) {
            in.begin += 1;
            reader.text[reader.length] = '\0';
            return true;
        }
    }
}

// The last line read.
std::string lineText(const TraceReader& reader)
{
    return std::string(reader.text, reader.length);
}

TraceStatus lineFault(const TraceReader& reader, const std::string& what)
{
    std::fprintf(stderr, "%s: line %llu: %s\n", reader.path.c_str(), static_cast<unsigned long long>(reader.lineNumber),
                 what.c_str());
    return TraceStatus::Fault;
}

// `text` for a message: a control character as \r, \t or \xNN, a backslash as \\.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void readFault(const TraceReader& reader)
{
    std::fprintf(stderr, "%s: cannot read: %s\n", reader.path.c_str(), std::strerror(reader.in.error));
}

// One unsigned decimal number from `p` to the next ';' or the end, at most `high`.
bool takeNumber(const char*& p, uint64_t high, bool last, uint64_t& value)
{
    // Eleven digits are already too many: no overflow check inside the loop.
    const char* start = p;
    value = 0;
    for (; p - start <= 10 && *p >= '0' && *p <= '9'; ++p)
        value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (p == start || p - start > 10 || (start[0] == '0' && p - start > 1) || value > high)
        return false;
    if (last)
        return *p == '\0';
    return *p++ == ';';
}

} // namespace

bool openTraceReader(const char* path, TraceReader& reader)
{
    reader.path = path;
    if (!openInputFile(reader.in, path)) {
        std::fprintf(stderr, "%s: cannot open: %s\n", path, std::strerror(errno));
        return false;
    }
    bool got = readLine(reader);
    std::string line = lineText(reader);
    reader.lineNumber = 1;
    if (reader.in.error != 0) {
        readFault(reader);
        return false;
    }
    std::string header(TRACE_HEADER, std::strlen(TRACE_HEADER) - 1);
    if (got && line == header + "\r") {
        lineFault(reader, "not a trace: the first line ends in CR LF, a trace's lines in LF alone");
        return false;
    }
    if (!got || line + "\n" != TRACE_HEADER) {
        lineFault(reader, "not a trace: the first line is not \"" +
                              std::string(TRACE_HEADER, std::strlen(TRACE_HEADER) - 1) + "\"");
        return false;
    }
    return true;
}

TraceStatus readTraceLine(TraceReader& reader, TraceLine& line)
{
    bool got = readLine(reader);
    if (reader.in.error != 0) {
        readFault(reader);
        return TraceStatus::Fault;
    }
    if (!got)
        return TraceStatus::End;
    ++reader.lineNumber;
    const char* p = reader.text;
    uint64_t frameId, seq, ts, rcv, size;
    bool lost = false;
    bool ok = takeNumber(p, UINT32_MAX, false, frameId) && takeNumber(p, UINT16_MAX, false, seq) &&
              takeNumber(p, UINT32_MAX, false, ts);
    if (ok && p[0] == '-' && p[1] == '1' && p[2] == ';') {
        lost = true;
        p += 3;
    } else {
        ok = ok && takeNumber(p, UINT32_MAX, false, rcv);
    }
    ok = ok && takeNumber(p, MAX_FRAME_WORDS / 8, true, size);
    if (!ok)
        return lineFault(reader, "not five numbers frameId;rtpSeqNo;rtpTs;rcvTime;size in their ranges: " + quoted(lineText(reader)));
    if (reader.haveFrame && frameId <= reader.lastFrameId)
        return lineFault(reader, "frame " + std::to_string(frameId) + " comes after frame " +
                                     std::to_string(reader.lastFrameId));
    reader.haveFrame = true;
    reader.lastFrameId = static_cast<uint32_t>(frameId);
    line = TraceLine{static_cast<uint32_t>(frameId), static_cast<uint16_t>(seq), static_cast<uint32_t>(ts),
                     lost ? -1 : static_cast<int64_t>(rcv), static_cast<uint32_t>(size)};
    return TraceStatus::Line;
}

bool readTrace(const char* path, const std::function<bool(const TraceLine& line, uint64_t lineNumber)>& take)
{
    TraceReader reader;
    if (!openTraceReader(path, reader))
        return false;
    TraceLine line;
    TraceStatus status;
    while ((status = readTraceLine(reader, line)) == TraceStatus::Line)
        if (!take(line, reader.lineNumber))
            return false;
    return status == TraceStatus::End;
}

} // namespace delayline
