/*
 * Prints a relay run's counts in two forms: a summary on standard output, one block per direction,
 * and a progress line on standard error that is rewritten in place. Because the streams differ,
 * redirecting the summary keeps the progress text out of it.
 */
#include "app/relayreport.h"

#include <cstdio>

namespace delayline {

namespace {

// uint64_t is unsigned long on some platforms, so the cast makes each argument match %llu.
unsigned long long n(uint64_t value)
{
    return static_cast<unsigned long long>(value);
}

void printDirection(const char* name, const DirectionCounts& c)
{
    // A direction that heard only strangers still gets its lines.
    if (c.heard == 0 && c.strangers == 0)
        return;
    std::printf("%s: %llu datagrams, %llu lost by the profile, %llu dropped by the queue, %llu from strangers, "
                "%llu refused by the target, %llu left waiting\n",
                name, n(c.heard), n(c.lost), n(c.overflow), n(c.strangers), n(c.refused), n(c.waiting));
    if (c.lateness.total == 0)
        std::printf("lateness: none (no datagram sent)\n");
    else
        std::printf("lateness: %s\n", latenessFigures(c.lateness).c_str());
}

} // namespace

void printRelaySummary(const DirectionCounts& forward, const DirectionCounts& reverse)
{
    printDirection("forward", forward);
    printDirection("reverse", reverse);
}

void printRelayProgress(int64_t elapsedNs, const DirectionCounts& forward, const DirectionCounts& reverse)
{
    // The carriage return rewrites the line from its start, and the escape erases what a longer
    // earlier line left beyond the new end.
    std::fprintf(stderr, "\rdelayline-relay: %.1f s, forward %llu heard %llu sent, reverse %llu heard %llu sent\x1b[K",
                 static_cast<double>(elapsedNs) / NS_PER_S, n(forward.heard), n(forward.sent), n(reverse.heard),
                 n(reverse.sent));
    std::fflush(stderr);
}

void clearRelayProgress()
{
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
}

} // namespace delayline
