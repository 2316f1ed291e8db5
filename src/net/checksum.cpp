#include "net/checksum.h"

#include "net/byteorder.h"

uint32_t onesComplementSum(std::span<const unsigned char> data, uint32_t sum)
{
    size_t k = 0;
    for (; k + 1 < data.size(); k += 2)
        sum += getBe16(data.data() + k);
    if (k < data.size())
        sum += static_cast<uint32_t>(data[k]) << 8;
    while (sum > 0xFFFF)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return sum;
}
