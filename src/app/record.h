// delayline-record's listening: the datagrams heard on a UDP port taken into
// a capture's streams (the analysis of delayline-capture profile), and kept
// for the trace and the RTP/G.192 file in a spool, a temporary file:
//
//   spool record (little-endian)
//     0   8   arrival, ns since the first datagram, times --speed
//     8   4   UDP payload size
//    12   4   the payload bytes kept: all of them, or the RTP header's 12
//    16   -   those bytes
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "analysis/captureprofile.h"
#include "formats/fileio.h"
#include "net/hostport.h"

namespace delayline {

// The most datagrams one recording takes.
constexpr uint64_t MAX_RECORDED_DATAGRAMS = 100000000;

struct RecordSettings {
    bool haveSsrc = false;
    uint32_t ssrc = 0;
    double speed = 1;
    uint64_t packets = 0;    // stop after this many datagrams; 0 for no limit
    double durationS = 0;    // stop this long after the first datagram; 0 for no limit
    double idleS = 5;        // stop this long after the last datagram
    bool quiet = false;
    bool spool = false;         // keep the datagrams for the outputs read back
    bool spoolPayloads = false; // keep their payloads whole
};

struct Recording {
    CaptureContents contents;
    FilePtr spool;
    uint64_t heard = 0;  // datagrams
    int64_t firstNs = -1, lastNs = -1; // kernel arrival times, ns since 1970
    uint32_t kernelDrops = 0; // datagrams the kernel dropped for want of buffer room
    int signal = 0;           // that stopped it, or 0
};

// Listens on `local` until a stop of `settings` or a signal. On a fault
// (the port cannot be bound, a read or the spool fails) prints one line and
// returns false.
[[nodiscard]] bool recordDatagrams(const Destination& local, const RecordSettings& settings, Recording& recording);

// One spooled datagram, read back; `bytes` holds what was kept of its payload.
struct SpooledDatagram {
    int64_t arrivalNs = 0;
    uint32_t size = 0;
    std::string bytes;
};

// Reads the next spooled datagram; false at the end.
[[nodiscard]] bool readSpooled(std::FILE* spool, SpooledDatagram& datagram);

} // namespace delayline
