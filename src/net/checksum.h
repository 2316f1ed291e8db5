// The Internet checksum (RFC 1071) of IPv4 and UDP headers.
#pragma once

#include <cstdint>
#include <span>

namespace delayline {

// The ones' complement sum of `data` as big-endian 16-bit words (an odd last
// byte padded with zero), folded to 16 bits, added to `sum`. A header is
// sound when the sum over it, checksum field included, is 0xFFFF.
[[nodiscard]] uint32_t onesComplementSum(std::span<const unsigned char> data, uint32_t sum = 0);

} // namespace delayline
