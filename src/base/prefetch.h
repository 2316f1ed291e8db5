// A hint to the processor that the bytes at an address will be read soon,
// for a reader walking memory faster than the hardware's own prefetcher
// guesses.
#pragma once

namespace delayline {

inline void prefetchRead(const void* address)
{
    __builtin_prefetch(address);
}

} // namespace delayline
