// The delay of a slot, netem's way, and the distribution tables it reads.
//
// A distribution table is text in iproute2's .dist layout:
//
//   # any line whose first non-blank character is '#' is a comment
//    -32768 -28307 -26871 ...
//
// whole numbers from -32768 to 32767 separated by white space, at most
// MAX_TABLE_VALUES of them: the quantiles of a distribution of mean 0 and
// standard deviation 1, times TABLE_SCALE, in increasing order of
// probability (the table is used as given, sorted or not).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace delayline {

constexpr double TABLE_SCALE = 8192.0;
constexpr size_t MAX_TABLE_VALUES = 65536;
constexpr size_t MAX_TABLE_BYTES = 4 * 1024 * 1024;

// delay TIME [JITTER [CORRELATION]] with an optional table, in ms.
struct DelayModel {
    double time = 0.0;
    double jitter = 0.0;
    double correlation = 0.0; // lag-1, of the delays, 0 to 1
    std::vector<int16_t> table; // empty: uniform on [TIME - JITTER, TIME + JITTER)
};

// The entry of a slot whose uniform draw is u in [0, 1): without a table
// TIME - JITTER + 2 JITTER u, with one TIME + table[floor(u size)] JITTER /
// TABLE_SCALE; rounded to the nearest ms, halves away from zero, and held
// at 0 from below. Above it is not held: past MAX_ENTRY, the caller refuses
// it.
int64_t delayEntry(const DelayModel& model, double u);

// The folders a table NAME is looked for in, in order: the one TC_LIB_DIR
// names when it is set, else /usr/lib/<multiarch>/tc, /usr/lib/tc and
// /usr/lib64/tc.
std::vector<std::string> tableFolders();

// Reads the table that `distribution` names: a path when it has a '/', else
// NAME.dist in the first of tableFolders() that has one. On failure prints
// one line naming the table and where it was looked for, and returns false.
// `path`, when given, is set to the file read.
[[nodiscard]] bool loadDistributionTable(const std::string& distribution, std::vector<int16_t>& table,
                                         std::string* path = nullptr);

// Parses the table text; `path` only names the file in messages.
[[nodiscard]] bool parseDistributionTable(const std::string& text, const std::string& path, std::vector<int16_t>& table);

} // namespace delayline
