#include "formats/trace.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cerrno>
#include <cstring>

#include "base/decimal.h"
#include "base/byteorder.h"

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
// trace line is damaged: it is cut at MAX_KEPT_TRACE_LINE, and no more of
// it is read, so that an input with no line break (/dev/zero) is refused
// at once.
bool readLine(TraceReader& reader)
{
    InputFile& in = reader.in;
    reader.length = 0;
    for (;;) {
        if (reader.length == MAX_KEPT_TRACE_LINE) {
            reader.text[reader.length] = '\0';
            return true;
        }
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

ReadStatus lineFault(const TraceReader& reader, const std::string& what)
{
    std::fprintf(stderr, "%s: line %llu: %s\n", reader.path.c_str(), static_cast<unsigned long long>(reader.lineNumber),
                 what.c_str());
    return ReadStatus::Fault;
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

// How many of the eight characters in `chunk` (the first in its lowest
// byte) are digits before the first that is not: 8 when all are. A byte is
// a digit when it is 0 to 9 after the XOR with '0'; adding 0x76 sets the
// high bit of every larger one below 0x80, and the OR those from 0x80 on.
// A carry out of such a byte only reaches the bytes after it, past the
// first non-digit, where nothing is counted.
size_t leadingDigits(uint64_t chunk)
{
    const uint64_t values = chunk ^ 0x3030303030303030;
    const uint64_t notDigits = ((values + 0x7676767676767676) | values) & 0x8080808080808080;
    return notDigits == 0 ? 8 : static_cast<size_t>(std::countr_zero(notDigits)) / 8;
}

// The number that eight digits in `chunk` write (the first in its lowest
// byte): pairs, then fours, then the eight, each step one multiplication.
uint64_t eightDigits(uint64_t chunk)
{
    uint64_t v = chunk - 0x3030303030303030;
    v = (v * 10) + (v >> 8); // each pair in the lower byte of its two, the rest masked off below
    v = (((v & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
         (((v >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >>
        32;
    return v;
}

// The number that the first `digits` (1 to 8) characters of `chunk` write:
// led by '0's up to eight digits, the same number.
uint64_t leadingNumber(uint64_t chunk, size_t digits)
{
    return eightDigits(digits == 8 ? chunk : (chunk << (8 * (8 - digits))) | (0x3030303030303030 >> (8 * digits)));
}

// One unsigned decimal number from `p` to the next ';' or, for the last of
// a line, to its `lineEnd` (null for the others), at most `high`. Eight
// characters are looked at at once, without a branch on each digit.
bool takeNumber(const char*& p, uint64_t high, const char* lineEnd, uint64_t& value)
{
    const char* start = p;
    const uint64_t chunk = getLe64(reinterpret_cast<const unsigned char*>(p));
    const size_t digits = leadingDigits(chunk);
    if (digits == 0)
        return false;
    if (digits < 8) {
        value = leadingNumber(chunk, digits);
        p += digits;
    } else {
        // At most two more: eleven digits are too many.
        const uint64_t more = getLe64(reinterpret_cast<const unsigned char*>(p + 8));
        const size_t extra = leadingDigits(more);
        if (extra > 2)
            return false;
        constexpr uint64_t SCALE[] = {1, 10, 100};
        value = eightDigits(chunk) * SCALE[extra] + (extra == 0 ? 0 : leadingNumber(more, extra));
        p += 8 + extra;
    }
    if ((start[0] == '0' && p - start > 1) || value > high)
        return false;
    // A NUL in the line is no end of it.
    if (lineEnd != nullptr)
        return p == lineEnd;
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

ReadStatus readTraceLine(TraceReader& reader, TraceLine& line)
{
    bool got = readLine(reader);
    if (reader.in.error != 0) {
        readFault(reader);
        return ReadStatus::Fault;
    }
    if (!got)
        return ReadStatus::End;
    ++reader.lineNumber;
    const char* p = reader.text;
    uint64_t frameId, seq, ts, rcv, size;
    bool lost = false;
    const char* end = reader.text + reader.length;
    bool ok = takeNumber(p, UINT32_MAX, nullptr, frameId) && takeNumber(p, UINT16_MAX, nullptr, seq) &&
              takeNumber(p, UINT32_MAX, nullptr, ts);
    if (ok && p[0] == '-' && p[1] == '1' && p[2] == ';') {
        lost = true;
        p += 3;
    } else {
        ok = ok && takeNumber(p, UINT32_MAX, nullptr, rcv);
    }
    ok = ok && takeNumber(p, MAX_FRAME_WORDS / 8, end, size);
    if (!ok)
        return lineFault(reader, "not five numbers frameId;rtpSeqNo;rtpTs;rcvTime;size in their ranges: " + quoted(lineText(reader)));
    if (reader.haveFrame && frameId <= reader.lastFrameId)
        return lineFault(reader, "frame " + std::to_string(frameId) + " comes after frame " +
                                     std::to_string(reader.lastFrameId));
    reader.haveFrame = true;
    reader.lastFrameId = static_cast<uint32_t>(frameId);
    line = TraceLine{static_cast<uint32_t>(frameId), static_cast<uint16_t>(seq), static_cast<uint32_t>(ts),
                     lost ? -1 : static_cast<int64_t>(rcv), static_cast<uint32_t>(size)};
    return ReadStatus::Record;
}

bool readTrace(const char* path, const std::function<bool(const TraceLine& line, uint64_t lineNumber)>& take)
{
    TraceReader reader;
    if (!openTraceReader(path, reader))
        return false;
    TraceLine line;
    ReadStatus status;
    while ((status = readTraceLine(reader, line)) == ReadStatus::Record)
        if (!take(line, reader.lineNumber))
            return false;
    return status == ReadStatus::End;
}

} // namespace delayline
