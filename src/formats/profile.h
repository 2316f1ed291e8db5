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

#include "sim/records.h"

// Reads the profile file at `path` into the empty `profile`.
bool readDelayProfile(const char* path, DelayProfile& profile);

// Parses the profile text in memory; `path` only names the file in messages.
bool parseDelayProfile(const unsigned char* text, size_t size, const char* path, DelayProfile& profile);

// Writes `profile` one integer per line.
bool writeDelayProfile(const char* path, const DelayProfile& profile);
