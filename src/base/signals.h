// The signals a tool sets up: what a closed pipe and an exceeded file size
// do to a writer, and SIGINT/SIGTERM noted while a long job runs so that it
// stops cleanly.
#pragma once

#include <csignal>

namespace delayline {

// SIGPIPE ignored (a write to a closed pipe then fails with EPIPE) when
// `ignoreClosedPipe`, else its default (the tool ends quietly); SIGXFSZ
// ignored, so that a write past the file size limit fails with EFBIG.
void handleWriteSignals(bool ignoreClosedPipe);

// The SIGINT or SIGTERM that arrived since the last StopSignals began; 0 for none.
[[nodiscard]] int caughtStopSignal();

// SIGINT and SIGTERM noted for caughtStopSignal while it lives (no
// SA_RESTART: a sleep or a send ends at once), the earlier handlers back
// afterwards.
struct StopSignals {
    struct sigaction oldInt {};
    struct sigaction oldTerm {};

    StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    ~StopSignals();
};

// Whether the standard error stream is a terminal.
[[nodiscard]] bool stderrIsTerminal();

} // namespace delayline
