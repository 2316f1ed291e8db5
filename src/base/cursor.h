// Bounded reads of captured bytes: a header's first N bytes taken once as a
// span of extent N (`leadingBytes`, nothing when fewer were captured), then
// read at offsets that the compiler checks against N (`u8At`, `be16At`,
// `be32At`, `le32At`): one length check per header, none per field, and no
// read past the end can be written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/byteorder.h"

namespace delayline {

// The first N bytes of `bytes`, or nothing when fewer were captured.
template <size_t N>
[[nodiscard]] inline std::optional<std::span<const unsigned char, N>> leadingBytes(std::span<const unsigned char> bytes)
{
    if (bytes.size() < N)
        return std::nullopt;
    return bytes.first<N>();
}

template <size_t AT, size_t N>
[[nodiscard]] inline uint8_t u8At(std::span<const unsigned char, N> header)
{
    static_assert(AT + 1 <= N, "read past the header");
    return header[AT];
}

template <size_t AT, size_t N>
[[nodiscard]] inline uint16_t be16At(std::span<const unsigned char, N> header)
{
    static_assert(AT + 2 <= N, "read past the header");
    return getBe16(header.data() + AT);
}

template <size_t AT, size_t N>
[[nodiscard]] inline uint32_t be32At(std::span<const unsigned char, N> header)
{
    static_assert(AT + 4 <= N, "read past the header");
    return getBe32(header.data() + AT);
}

template <size_t AT, size_t N>
[[nodiscard]] inline uint32_t le32At(std::span<const unsigned char, N> header)
{
    static_assert(AT + 4 <= N, "read past the header");
    return getLe32(header.data() + AT);
}

} // namespace delayline
