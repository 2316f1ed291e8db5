#include "formats/profile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/decimal.h"
#include "base/fileio.h"

namespace delayline {

namespace {

bool isSpace(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// One entry's line at `p`: at most 11 characters and the line break.
constexpr size_t MAX_ENTRY_LINE = 12;

// writeDelayProfile() formats BLOCK entries at a time into a buffer of two
// blocks' lines, rounded to pages.
constexpr size_t BLOCK = 4096;
constexpr size_t PROFILE_BLOCK_BYTES = 128 * 1024;
static_assert(PROFILE_BLOCK_BYTES >= 2 * BLOCK * MAX_ENTRY_LINE);

// The lines of the entries 0 to 999 ("0\n" to "999\n"), four bytes each
// with what follows the line break left over, and their lengths: such an
// entry, as nearly every delay in ms is, takes one store and no branch on
// its number of digits.
constexpr int32_t SHORT_ENTRIES = 1000;

struct ShortEntryLines {
    char text[SHORT_ENTRIES][4] = {};
    unsigned char length[SHORT_ENTRIES] = {};
};

constexpr ShortEntryLines makeShortEntryLines()
{
    ShortEntryLines lines;
    for (int32_t v = 0; v < SHORT_ENTRIES; ++v) {
        const int digits = v < 10 ? 1 : v < 100 ? 2 : 3;
        for (int k = digits - 1, rest = v; k >= 0; --k, rest /= 10)
            lines.text[v][k] = static_cast<char>('0' + rest % 10);
        lines.text[v][digits] = '\n';
        lines.length[v] = static_cast<unsigned char>(digits + 1);
    }
    return lines;
}

constexpr ShortEntryLines SHORT_ENTRY_LINES = makeShortEntryLines();

char* putEntryLine(char* p, int32_t entry)
{
    if (entry >= 0 && entry < SHORT_ENTRIES) {
        std::memcpy(p, SHORT_ENTRY_LINES.text[entry], 4);
        return p + SHORT_ENTRY_LINES.length[entry];
    }
    if (entry < 0) {
        *p++ = '-';
        p = putDecimal(p, 0u - static_cast<uint32_t>(entry));
    } else {
        p = putDecimal(p, static_cast<uint32_t>(entry));
    }
    *p++ = '\n';
    return p;
}

// The entries of `bytes`; a fault is reported through inputFault(source, ...).
bool parseProfileText(std::span<const unsigned char> bytes, const char* path, DelayProfile& profile,
                      const FileBytes* source);

// A profile opens, after any white space, with a digit or a sign and a digit.
FirstBytes judgeFirstBytes(std::span<const unsigned char> bytes)
{
    size_t pos = 0;
    while (pos < bytes.size() && isSpace(bytes[pos]))
        ++pos;
    if (pos < bytes.size() && (bytes[pos] == '+' || bytes[pos] == '-'))
        ++pos;
    if (pos == bytes.size())
        return FirstBytes::Undecided;
    return isDigit(bytes[pos]) ? FirstBytes::Fit : FirstBytes::Unfit;
}

} // namespace

bool readDelayProfile(const char* path, DelayProfile& profile)
{
    FileBytes bytes;
    if (!loadFile(path, bytes, "Failed to open delay and error profile: %s\n",
                  "Failed to read delay and error profile: %s\n",
                  {judgeFirstBytes, "Failed to parse delay and error profile: %s\n"}))
        return false;
    // Numbers read from a file that changed under the parse are not the file's.
    return parseProfileText(bytes.bytes(), path, profile, &bytes) && inputUnchanged(bytes);
}

bool parseDelayProfile(std::span<const unsigned char> bytes, const char* path, DelayProfile& profile)
{
    return parseProfileText(bytes, path, profile, nullptr);
}

namespace {

bool parseProfileText(std::span<const unsigned char> bytes, const char* path, DelayProfile& profile,
                      const FileBytes* source)
{
    const unsigned char* text = bytes.data();
    const size_t size = bytes.size();
    size_t pos = 0;
    for (;;) {
        while (pos < size && isSpace(text[pos]))
            ++pos;
        if (pos == size)
            break;
        bool negative = false;
        if (text[pos] == '+' || text[pos] == '-') {
            negative = text[pos] == '-';
            ++pos;
        }
        if (pos == size || !isDigit(text[pos])) {
            return inputFault(source, std::string("Failed to parse delay and error profile: ") + path + "\n");
        }
        // Accumulate the magnitude as a negative number so that INT32_MIN fits.
        int64_t value = 0;
        bool outOfRange = false;
        for (; pos < size && isDigit(text[pos]); ++pos) {
            if (!outOfRange) {
                value = value * 10 - (text[pos] - '0');
                outOfRange = value < INT32_MIN;
            }
        }
        if (!negative)
            value = -value;
        if (outOfRange || value > INT32_MAX) {
            return inputFault(source, std::string("Failed to parse delay and error profile: ") + path + "\n");
        }
        profile.push_back(static_cast<int32_t>(value));
    }
    if (profile.empty()) {
        return inputFault(source, std::string("Failed to parse delay and error profile - file empty: ") + path + "\n");
    }
    return true;
}

} // namespace

bool openProfileWriter(const char* path, ProfileWriter& writer)
{
    return openReplacingOutput(path, writer.output, IO_BUFFER_BYTES);
}

void writeProfileEntry(ProfileWriter& writer, int32_t entry)
{
    char* p = reinterpret_cast<char*>(reserveOutput(writer.output.out, MAX_ENTRY_LINE));
    commitOutput(writer.output.out, static_cast<size_t>(putEntryLine(p, entry) - p));
}

bool closeProfileWriter(ProfileWriter& writer)
{
    return commitReplacingOutput(writer.output);
}

bool writeDelayProfile(const char* path, std::span<const int32_t> profile)
{
    ProfileWriter writer;
    if (!openReplacingOutput(path, writer.output, PROFILE_BLOCK_BYTES))
        return false;
    // Room for a block of entries at a time, then the block written in one go.
    for (size_t at = 0; at < profile.size(); at += BLOCK) {
        const std::span<const int32_t> block = profile.subspan(at, std::min(BLOCK, profile.size() - at));
        char* start = reinterpret_cast<char*>(reserveOutput(writer.output.out, BLOCK * MAX_ENTRY_LINE));
        char* p = start;
        for (int32_t entry : block)
            p = putEntryLine(p, entry);
        commitOutput(writer.output.out, static_cast<size_t>(p - start));
    }
    return closeProfileWriter(writer);
}

} // namespace delayline
