// delayline-relay's run: datagrams heard on listening ports passed on to a
// target and back, each at its arrival time plus its profile entry, with a
// trace of what became of every one and a summary at the end.
#pragma once

#include <cstdint>
#include <string>

#include "gen/entrysource.h"
#include "base/hostport.h"

namespace delayline {

struct RelaySettings {
    uint32_t ports = 1;         // listening ports PORT ... PORT + ports - 1
    bool rtp = false;           // slots from RTP sequence numbers
    std::string tracePath;      // empty: none
    int64_t durationNs = 0;     // 0: until a signal
    uint32_t queue = 65536;     // datagrams held per flow
    bool quiet = false;         // no progress line
};

// Relays from `listen` to `target` until the duration passes or SIGINT or
// SIGTERM comes (`stopSignal` then that signal, else 0). `forward` gives the
// caller's datagrams their entries, `reverse` (null: every entry 0) the
// target's. Prints the summary on standard output at the end. On a fault
// prints one line and returns false.
[[nodiscard]] bool relayRun(const HostPort& listen, const HostPort& target, EntrySource& forward,
                            EntrySource* reverse, const RelaySettings& settings, int& stopSignal);

} // namespace delayline
