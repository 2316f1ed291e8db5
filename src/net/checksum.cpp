#include "net/checksum.h"

#include "base/byteorder.h"

namespace delayline {

uint32_t onesComplementSum(std::span<const unsigned char> data, uint32_t sum)
{
    // Four bytes at a time, read little-endian: as 2^16 is 1 in ones'
    // complement arithmetic, they add up to the sum of the little-endian
    // 16-bit words, and that is the byte-swapped sum of the big-endian ones
    // (RFC 1071, 2.B).
    // Four sums side by side, so that no addition waits for the one before.
    const unsigned char* p = data.data();
    uint64_t partial[4] = {0, 0, 0, 0};
    size_t k = 0;
    for (; k + 16 <= data.size(); k += 16)
        for (size_t j = 0; j < 4; ++j)
            partial[j] += getLe32(p + k + 4 * j);
    uint64_t swapped = partial[0] + partial[1] + partial[2] + partial[3];
    for (; k + 4 <= data.size(); k += 4)
        swapped += getLe32(p + k);
    while (swapped > 0xFFFF)
        swapped = (swapped & 0xFFFF) + (swapped >> 16);
    sum += static_cast<uint32_t>(((swapped & 0xFF) << 8) | (swapped >> 8));
    for (; k + 1 < data.size(); k += 2)
        sum += getBe16(p + k);
    if (k < data.size())
        sum += static_cast<uint32_t>(data[k]) << 8;
    while (sum > 0xFFFF)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return sum;
}

} // namespace delayline
