// Bounded reads of captured bytes, two ways.
//
// A cursor: every read checks the bytes left; a read past the end cannot
// happen, it yields zeros instead and sets the sticky `failed` flag, so that
// a decoder reads a whole header and checks the flag once.
//
// A fixed-size header: the first N bytes taken once as a span of extent N
// (`leadingBytes`), then read at offsets that the compiler checks against N
// (`u8At`, `be16At`, `be32At`). For the headers every packet has, this is
// one length check where a cursor makes one for each field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/byteorder.h"

namespace delayline {

struct ByteCursor {
    std::span<const unsigned char> bytes;
    size_t at = 0;       // the next byte to read
    bool failed = false; // a read or skip went past the end
};

[[nodiscard]] inline size_t remaining(const ByteCursor& c)
{
    return c.bytes.size() - c.at;
}

// Moves on by `n` bytes; past the end it stops at the end and fails.
inline void skip(ByteCursor& c, size_t n)
{
    if (n > remaining(c)) {
        c.at = c.bytes.size();
        c.failed = true;
        return;
    }
    c.at += n;
}

// The next `n` bytes, or an empty slice and a failure when fewer are left.
[[nodiscard]] inline std::span<const unsigned char> takeBytes(ByteCursor& c, size_t n)
{
    if (n > remaining(c)) {
        skip(c, n);
        return {};
    }
    std::span<const unsigned char> taken = c.bytes.subspan(c.at, n);
    c.at += n;
    return taken;
}

[[nodiscard]] inline uint8_t takeU8(ByteCursor& c)
{
    std::span<const unsigned char> b = takeBytes(c, 1);
    return b.empty() ? 0 : b[0];
}

[[nodiscard]] inline uint16_t takeBe16(ByteCursor& c)
{
    std::span<const unsigned char> b = takeBytes(c, 2);
    return b.empty() ? 0 : getBe16(b.data());
}

[[nodiscard]] inline uint32_t takeBe32(ByteCursor& c)
{
    std::span<const unsigned char> b = takeBytes(c, 4);
    return b.empty() ? 0 : getBe32(b.data());
}

[[nodiscard]] inline uint32_t takeLe32(ByteCursor& c)
{
    std::span<const unsigned char> b = takeBytes(c, 4);
    return b.empty() ? 0 : getLe32(b.data());
}

// The bytes not read yet.
[[nodiscard]] inline std::span<const unsigned char> rest(const ByteCursor& c)
{
    return c.bytes.subspan(c.at);
}

// A cursor over the rest of `c`, cut to at most `n` bytes (a length field
// that claims more than was captured ends at the captured bytes).
[[nodiscard]] inline ByteCursor restUpTo(const ByteCursor& c, size_t n)
{
    std::span<const unsigned char> r = rest(c);
    return ByteCursor{r.first(n < r.size() ? n : r.size()), 0, c.failed};
}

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

} // namespace delayline
