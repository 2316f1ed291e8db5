// Whole numbers written in decimal into a buffer, without a call into the C
// library: the trace's columns and the profile's entries.
#pragma once

#include <cstdint>
#include <cstring>

namespace delayline {

// "00" to "99": two digits at a time.
inline constexpr char DIGIT_PAIRS[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                      "8081828384858687888990919293949596979899";

// Two digits of `v` (below 100) at `p`.
inline void putPair(char* p, uint32_t v)
{
    std::memcpy(p, DIGIT_PAIRS + 2 * v, 2);
}

// Four digits of `v` (below 10 000) at `p`, with leading zeros.
inline void putFour(char* p, uint32_t v)
{
    putPair(p, v / 100);
    putPair(p + 2, v % 100);
}

// `v` (below 10 000) at `p` without leading zeros; returns its end.
inline char* putSmall(char* p, uint32_t v)
{
    if (v < 10) {
        *p = static_cast<char>('0' + v);
        return p + 1;
    }
    if (v < 100) {
        putPair(p, v);
        return p + 2;
    }
    if (v < 1000) {
        *p = static_cast<char>('0' + v / 100);
        putPair(p + 1, v % 100);
        return p + 3;
    }
    putFour(p, v);
    return p + 4;
}

// Writes `v` in decimal at `p` and returns the end of it: the same
// characters as std::to_chars. The number is split into groups of four
// digits first, so that the divisions of one group do not wait on those of
// the next.
inline char* putDecimal(char* p, uint32_t v)
{
    if (v < 10000)
        return putSmall(p, v);
    if (v < 100000000) {
        p = putSmall(p, v / 10000);
        putFour(p, v % 10000);
        return p + 4;
    }
    uint32_t low = v % 100000000;
    p = putSmall(p, v / 100000000);
    putFour(p, low / 10000);
    putFour(p + 4, low % 10000);
    return p + 8;
}

} // namespace delayline
