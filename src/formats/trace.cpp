#include "formats/trace.h"

#include <charconv>
#include <cstdio>
#include <cerrno>
#include <cstring>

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

// Reads one line without its line break; false at the end of the file. A
// line longer than any trace line is cut at `capacity` and read as damaged.
bool readLine(std::FILE* file, std::string& line, bool& readError)
{
    line.clear();
    int c;
    while ((c = std::getc(file)) != EOF && c != '\n')
        if (line.size() < 256)
            line.push_back(static_cast<char>(c));
    readError = std::ferror(file) != 0;
    return c != EOF || !line.empty();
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
    std::fprintf(stderr, "%s: cannot read: %s\n", reader.path.c_str(), std::strerror(errno));
}

// One unsigned decimal number from `p` to the next ';' or the end, at most `high`.
bool takeNumber(const char*& p, uint64_t high, bool last, uint64_t& value)
{
    const char* start = p;
    value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > high)
            return false;
    }
    if (p == start || p - start > 10 || (start[0] == '0' && p - start > 1))
        return false;
    if (last)
        return *p == '\0';
    return *p++ == ';';
}

} // namespace

bool openTraceReader(const char* path, TraceReader& reader)
{
    reader.path = path;
    reader.file.reset(std::fopen(path, "r"));
    if (reader.file == nullptr) {
        std::fprintf(stderr, "%s: cannot open: %s\n", path, std::strerror(errno));
        return false;
    }
    std::string line;
    bool readError = false;
    bool got = readLine(reader.file.get(), line, readError);
    reader.lineNumber = 1;
    if (readError) {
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
    std::string text;
    bool readError = false;
    bool got = readLine(reader.file.get(), text, readError);
    if (readError) {
        readFault(reader);
        return TraceStatus::Fault;
    }
    if (!got)
        return TraceStatus::End;
    ++reader.lineNumber;
    const char* p = text.c_str();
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
        return lineFault(reader, "not five numbers frameId;rtpSeqNo;rtpTs;rcvTime;size in their ranges: " + quoted(text));
    if (reader.haveFrame && frameId <= reader.lastFrameId)
        return lineFault(reader, "frame " + std::to_string(frameId) + " comes after frame " +
                                     std::to_string(reader.lastFrameId));
    reader.haveFrame = true;
    reader.lastFrameId = static_cast<uint32_t>(frameId);
    line = TraceLine{static_cast<uint32_t>(frameId), static_cast<uint16_t>(seq), static_cast<uint32_t>(ts),
                     lost ? -1 : static_cast<int64_t>(rcv), static_cast<uint32_t>(size)};
    return TraceStatus::Line;
}

} // namespace delayline
