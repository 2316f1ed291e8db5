// The monotonic clock in nanoseconds, and sleeping until an absolute
// deadline on it, so that the errors of successive sleeps never add up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace delayline {

constexpr int64_t NS_PER_MS = 1000000;
constexpr int64_t NS_PER_S = 1000000000;

// CLOCK_MONOTONIC now, in ns.
[[nodiscard]] int64_t monotonicNs();

// CLOCK_REALTIME now, in ns since 1970: the clock the kernel stamps arrivals by.
[[nodiscard]] int64_t realtimeNs();

// Sleeps until CLOCK_MONOTONIC reaches `deadlineNs` (clock_nanosleep with
// TIMER_ABSTIME); returns early when a signal handler ran.
void sleepUntil(int64_t deadlineNs);

// Sleeps for `ns` nanoseconds (less when a signal handler ran).
void pauseFor(int64_t ns);

// Asks that this thread's timed sleeps end within `ns` of their deadline
// (Linux's timer slack); best effort.
void setTimerSlack(unsigned long ns);

// Asks for the real-time policy SCHED_FIFO, at its lowest priority (above
// every ordinary process, below any other real-time one), and for all of the
// process's memory locked in, so that a busy machine neither keeps the sender
// waiting for a CPU nor pages it out. Returns what the system refused, each
// as "no SCHED_FIFO (why)" or "no locked memory (why)"; empty when all was
// granted.
[[nodiscard]] std::vector<std::string> enterRealtime();

} // namespace delayline
