// Delay and error profile: a text file of decimal integers, one per packet
// slot, separated by any mix of white space (space, \t, \n, \v, \f, \r).
//
//   150 10
//   -1
//   0
//
// Each integer is a signed 32-bit value with an optional sign: a value of 0
// or more is the slot's network delay in time units, a negative value loses
// the slot's packet. No header, no comments, no other separator; at least one
// integer. A number ends at the first character that is not a digit, so the
// next number may follow at once ("10-5" is 10 and -5).
#pragma once

#include <cstddef>
#include <span>

#include "base/fileio.h"
#include "sim/records.h"

namespace delayline {

// The largest entry: a delay of 2^31 - 1 time units.
constexpr int32_t MAX_ENTRY = 2147483647;

// Reads the profile file at `path` into the empty `profile`.
[[nodiscard]] bool readDelayProfile(const char* path, DelayProfile& profile);

// Parses the profile text in memory; `path` only names the file in messages.
[[nodiscard]] bool parseDelayProfile(std::span<const unsigned char> text, const char* path, DelayProfile& profile);

// Writes a profile one integer per line, entry by entry, so that the file
// appears only once it is complete (see ReplacingFile).
struct ProfileWriter {
    ReplacingOutput output;
};

// On failure prints "PATH: cannot create: why".
[[nodiscard]] bool openProfileWriter(const char* path, ProfileWriter& writer);
void writeProfileEntry(ProfileWriter& writer, int32_t entry);
// False, after "PATH: cannot write: why", when the close or any earlier
// write failed; no file is left then.
[[nodiscard]] bool closeProfileWriter(ProfileWriter& writer);

// Writes all of `profile` through a ProfileWriter whose buffer holds
// PROFILE_BLOCK_BYTES: each page of a buffer costs a fault when first
// written, and a list at hand needs no more than a few blocks of lines in it
// at a time.
[[nodiscard]] bool writeDelayProfile(const char* path, std::span<const int32_t> profile);

} // namespace delayline
