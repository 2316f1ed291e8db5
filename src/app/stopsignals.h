// SIGINT and SIGTERM noted while a live tool runs (play, record), so that it
// stops at once and still writes what it has, and exits 128 + the signal.
#pragma once

namespace delayline {

// While an owner lives, SIGINT and SIGTERM are noted (no SA_RESTART: a sleep,
// a wait or a send ends at once); the earlier handlers come back when it goes.
struct StopSignals {
    StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    ~StopSignals();
};

// The signal noted since the last StopSignals began, or 0.
[[nodiscard]] int caughtStopSignal();

} // namespace delayline
