// delayline-play's run: the packets of an RTP/G.192 file sent live over UDP
// at their receive times, as one or many streams, with a session
// description for the receiver and a summary of what was sent.
#pragma once

#include <cstdint>
#include <string>

#include "app/runpackets.h"
#include "base/hostport.h"

namespace delayline {

struct PlaySettings {
    RtpStreamSettings rtp;
    double speed = 1;      // MIN_SPEED to MAX_SPEED
    uint32_t streams = 1;  // 1 to 10000; stream s to port + 2s, SSRC + s
    std::string sdpPath;   // empty: none
    bool quiet = false;    // no progress line
    bool realtime = false; // SCHED_FIFO and locked memory, where allowed
};

// The largest --streams.
constexpr uint32_t MAX_STREAMS = 10000;
// The bounds of --speed. At the slowest, the last deadline of the longest
// run (2^32 ms and a frame) is 4.3e18 ns after the start, within int64_t
// with room for a monotonic clock of a century and more.
constexpr double MIN_SPEED = 0.001;
constexpr double MAX_SPEED = 1000;

// The session description --sdp writes: the destination's address, one
// stream per port from its port on, every other one.
[[nodiscard]] std::string playSessionDescription(const Destination& destination, const PlaySettings& settings);

// Plays the file at `rtpPath` to `hostPort`. The file is read and checked
// whole before anything is sent; the SDP file, if asked for, is written
// before the first packet. Prints the summary on standard output at the end,
// also when SIGINT or SIGTERM stopped the play: `stopSignal` is then that
// signal (else 0). On a fault prints one line and returns false (after the
// summary when a send failed).
[[nodiscard]] bool playRun(const char* rtpPath, const HostPort& hostPort, const PlaySettings& settings,
                           int& stopSignal);

} // namespace delayline
