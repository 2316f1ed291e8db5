#include "net/checksum.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The ones' complement sum word by word (RFC 1071), computed here on its own.
uint32_t wordByWord(const std::vector<unsigned char>& data, uint32_t sum)
{
    while (sum >> 16 != 0)
        sum = (sum & 0xFFFF) + (sum >> 16);
    for (size_t k = 0; k < data.size(); k += 2) {
        sum += static_cast<uint32_t>(data[k]) << 8 | (k + 1 < data.size() ? data[k + 1] : 0);
        sum = (sum & 0xFFFF) + (sum >> 16); // the end-around carry at once
    }
    return sum;
}

} // namespace

// Every length (odd ones, ones that are not whole groups of four bytes),
// bytes that carry often or never, and sums carried in from a pseudo-header.
TEST(OnesComplementSum, MatchesTheWordByWordSum)
{
    uint32_t seed = 12345;
    for (int fill = 0; fill < 3; ++fill) {
        for (size_t size = 0; size <= 70; ++size) {
            std::vector<unsigned char> data(size);
            for (unsigned char& b : data) {
                seed = seed * 1103515245 + 12345;
                b = fill == 0 ? static_cast<unsigned char>(seed >> 16) : fill == 1 ? 0xFF : 0x00;
            }
            for (uint32_t start : {0u, 1u, 0xFFFFu, 0x1FFFEu}) {
                SCOPED_TRACE("size " + std::to_string(size) + " fill " + std::to_string(fill) + " start " +
                             std::to_string(start));
                EXPECT_EQ(onesComplementSum(data, start), wordByWord(data, start));
            }
        }
    }
    // The largest IPv4 packet of 0xFF bytes: its four-byte sums carry beyond 32 bits.
    std::vector<unsigned char> large(65535, 0xFF);
    large.back() = 0x12;
    EXPECT_EQ(onesComplementSum(large), wordByWord(large, 0));
}
