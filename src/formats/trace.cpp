#include "formats/trace.h"

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstring>

namespace delayline {

namespace {

constexpr size_t TRACE_BUFFER_BYTES = 256 * 1024;
// Five numbers of at most 11 characters, four semicolons and a newline.
constexpr size_t MAX_TRACE_LINE = 64;

// "00" to "99": two digits at a time.
constexpr char DIGIT_PAIRS[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                               "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                               "8081828384858687888990919293949596979899";

// Writes `v` in decimal so that it ends just before `end`; returns where it
// begins. The same characters as std::to_chars, without its general case.
char* putDecimalBefore(char* end, uint64_t v)
{
    for (; v >= 100; v /= 100) {
        end -= 2;
        std::memcpy(end, DIGIT_PAIRS + 2 * (v % 100), 2);
    }
    if (v >= 10) {
        end -= 2;
        std::memcpy(end, DIGIT_PAIRS + 2 * v, 2);
    } else {
        *--end = static_cast<char>('0' + v);
    }
    return end;
}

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
    // The line is built backwards from its end, so that no number's digits
    // need counting first, and copied as one block of MAX_TRACE_LINE bytes
    // whatever its length: only its own bytes are committed.
    char text[2 * MAX_TRACE_LINE] = {};
    char* end = text + MAX_TRACE_LINE;
    char* p = end;
    *--p = '\n';
    p = putDecimalBefore(p, line.size);
    *--p = ';';
    if (line.rcvTime < 0) {
        p = putDecimalBefore(p, 0 - static_cast<uint64_t>(line.rcvTime));
        *--p = '-';
    } else {
        p = putDecimalBefore(p, static_cast<uint64_t>(line.rcvTime));
    }
    *--p = ';';
    p = putDecimalBefore(p, line.rtpTs);
    *--p = ';';
    p = putDecimalBefore(p, line.rtpSeqNo);
    *--p = ';';
    p = putDecimalBefore(p, line.frameId);
    std::memcpy(reserveOutput(traceFile.out, MAX_TRACE_LINE), p, MAX_TRACE_LINE);
    commitOutput(traceFile.out, static_cast<size_t>(end - p));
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
