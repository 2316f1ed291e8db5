/*
 * Turns a uniform draw into a slot's delay in whole ms, and loads the quantile table that shapes
 * it. Loading goes from a name or path to the file's whole text in memory, then to a vector of
 * 16-bit values; delayEntry indexes that vector, and an empty one selects the plain uniform
 * formula. The reading and parsing steps append to the text and table they are given, so both have
 * to start empty.
 */
#include "gen/delaytable.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/fileio.h"

namespace delayline {

int64_t delayEntry(const DelayModel& model, double u)
{
    double delay = 0.0;
    if (model.table.empty()) {
        delay = model.time - model.jitter + 2.0 * model.jitter * u;
    } else {
        size_t size = model.table.size();
        // The cast floors: with four values, u = 0.6 gives 2.4 and so entry 2, and a value of 8192
        // there adds exactly one jitter. The clamp below keeps the index inside the table should
        // the product reach its size.
        size_t index = static_cast<size_t>(u * static_cast<double>(size));
        if (index >= size)
            index = size - 1;
        delay = model.time + static_cast<double>(model.table[index]) * model.jitter / TABLE_SCALE;
    }
    double ms = std::round(delay);
    // The negated test also sends a NaN to 0, so that it never reaches the cast, which is
    // undefined for it.
    if (!(ms > 0.0))
        return 0;
    // TIME and JITTER are below 2^31 ms, a table value 4 JITTER at most.
    return static_cast<int64_t>(ms);
}

std::vector<std::string> tableFolders()
{
    const char* named = std::getenv("TC_LIB_DIR");
    // A variable set to the empty string counts as unset; otherwise its folder replaces the system
    // ones instead of joining them.
    if (named != nullptr && *named != '\0')
        return {named};
    std::vector<std::string> folders;
#ifdef DELAYLINE_MULTIARCH
    if (std::strlen(DELAYLINE_MULTIARCH) != 0)
        folders.push_back(std::string("/usr/lib/") + DELAYLINE_MULTIARCH + "/tc");
#endif
    folders.push_back("/usr/lib/tc");
    folders.push_back("/usr/lib64/tc");
    return folders;
}

namespace {

// Missing lets the search go on to the next folder; Failed ends it, its message already printed.
enum class TableFile { Read, Missing, Failed };

// Reads the whole file, at most MAX_TABLE_BYTES, into `text`. A file that is
// not there is Missing, quietly, when `mayBeMissing`; any other fault prints
// "PATH: cannot read distribution table: why" and is Failed.
TableFile readTableFile(const std::string& path, std::string& text, bool mayBeMissing)
{
    auto failed = [&path](const std::string& why) {
        std::fprintf(stderr, "%s: cannot read distribution table: %s\n", path.c_str(), why.c_str());
        return TableFile::Failed;
    };
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        // Saved at once, since later library calls may change errno.
        int error = errno;
        if (mayBeMissing && (error == ENOENT || error == ENOTDIR))
            return TableFile::Missing;
        return failed(std::strerror(error));
    }
    char chunk[65536];
    size_t got = 0;
    // The text can pass the limit by one chunk at most: enough for the check below to refuse it,
    // without reading a huge file to its end.
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0 && text.size() <= MAX_TABLE_BYTES)
        text.append(chunk, got);
    if (std::ferror(file.get()) != 0)
        return failed(std::strerror(errno));
    if (text.size() > MAX_TABLE_BYTES)
        return failed("larger than " + std::to_string(MAX_TABLE_BYTES) + " bytes");
    return TableFile::Read;
}

// Newline is not among them: the parser handles it apart, to count lines.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

bool parseDistributionTable(const std::string& text, const std::string& path, std::vector<int16_t>& table)
{
    size_t line = 1;
    size_t i = 0;
    bool lineStart = true;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
            lineStart = true;
            continue;
        }
        if (isBlank(c)) {
            ++i;
            continue;
        }
        // lineStart survives leading blanks, so an indented # still opens a comment; after a
        // number on the same line it starts a token and is refused.
        if (c == '#' && lineStart) {
            while (i < text.size() && text[i] != '\n')
                ++i;
            continue;
        }
        lineStart = false;
        size_t end = i;
        while (end < text.size() && text[end] != '\n' && !isBlank(text[end]))
            ++end;
        std::string token = text.substr(i, end - i);
        size_t digits = token[0] == '-' || token[0] == '+' ? 1 : 0;
        // Six digits at most keep the value within 999999, so it cannot overflow even a 32-bit
        // long; a lone sign has no digits and fails.
        bool ok = token.size() > digits && token.size() - digits <= 6;
        long value = 0;
        for (size_t k = digits; ok && k < token.size(); ++k) {
            ok = token[k] >= '0' && token[k] <= '9';
            value = value * 10 + (token[k] - '0');
        }
        if (token[0] == '-')
            value = -value;
        if (!ok || value < -32768 || value > 32767) {
            std::fprintf(stderr, "%s: line %zu: '%s' is not a whole number from -32768 to 32767\n", path.c_str(), line,
                         token.c_str());
            return false;
        }
        if (table.size() == MAX_TABLE_VALUES) {
            std::fprintf(stderr, "%s: line %zu: more than %zu values\n", path.c_str(), line, MAX_TABLE_VALUES);
            return false;
        }
        table.push_back(static_cast<int16_t>(value));
        i = end;
    }
    if (table.empty()) {
        std::fprintf(stderr, "%s: no values: not a distribution table\n", path.c_str());
        return false;
    }
    return true;
}

bool loadDistributionTable(const std::string& distribution, std::vector<int16_t>& table, std::string* path)
{
    std::string text;
    if (distribution.find('/') != std::string::npos) {
        if (readTableFile(distribution, text, false) != TableFile::Read)
            return false;
        if (path != nullptr)
            *path = distribution;
        return parseDistributionTable(text, distribution, table);
    }
    std::vector<std::string> folders = tableFolders();
    std::string looked;
    for (const std::string& folder : folders) {
        std::string file = folder + "/" + distribution + ".dist";
        // The first file found decides: when its contents are refused, the later folders are not
        // tried.
        TableFile read = readTableFile(file, text, true);
        if (read == TableFile::Read) {
            if (path != nullptr)
                *path = file;
            return parseDistributionTable(text, file, table);
        }
        if (read == TableFile::Failed)
            return false;
        looked += (looked.empty() ? "" : ", ") + folder;
        text.clear();
    }
    std::fprintf(stderr, "delayline-gen: distribution '%s': no %s.dist in %s\n", distribution.c_str(),
                 distribution.c_str(), looked.c_str());
    return false;
}

} // namespace delayline
