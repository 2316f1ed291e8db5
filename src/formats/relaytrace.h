// The relay's trace: a text table, one line per datagram heard, written as
// its outcome is settled.
//
//   # direction;port;slot;entry;size;arrival_ns;deadline_ns;sent_ns
//   forward;5004;0;40;172;1503271;41503271;41511902
//   forward;5004;1;-1;172;21498113;-;lost
//   reverse;5004;-;-;60;30100233;-;stranger
//
// direction is forward (caller to target) or reverse; port the listening
// port; slot the datagram's packet slot and entry its profile entry in ms;
// size the UDP payload's bytes; arrival and deadline in ns from the relay's
// start; then the sent time in ns, or lost (a negative entry), overflow (the
// flow's queue was full), stranger (from an address other than the flow's
// sender), refused (the destination answered that nothing listens there, or
// the send failed), waiting (still queued at the end). Slot, entry and
// deadline are - for a stranger, the deadline - for a lost datagram.
#pragma once

#include <cstdint>

#include "base/fileio.h"

namespace delayline {

constexpr const char* RELAY_TRACE_HEADER = "# direction;port;slot;entry;size;arrival_ns;deadline_ns;sent_ns\n";

enum class RelayOutcome : uint8_t { SENT, LOST, OVERFLOW, STRANGER, REFUSED, WAITING };

struct RelayTraceLine {
    bool reverse = false;
    uint16_t port = 0;
    int64_t slot = 0;
    int32_t entry = 0;
    uint32_t size = 0;
    int64_t arrivalNs = 0;
    int64_t deadlineNs = 0;
    RelayOutcome outcome = RelayOutcome::SENT;
    int64_t sentNs = 0;
};

// On failure prints "PATH: cannot create: why".
[[nodiscard]] bool openRelayTrace(const char* path, ReplacingOutput& trace);
void writeRelayTraceLine(ReplacingOutput& trace, const RelayTraceLine& line);
// False, after "PATH: cannot write: why", when the close or any write
// failed; no file is left then.
[[nodiscard]] bool closeRelayTrace(ReplacingOutput& trace);

} // namespace delayline
