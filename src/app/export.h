// delayline-capture export: an RTP/G.192 file as the packets a receiver
// would have captured. Classic pcap (formats/pcapfile.h), link type RAW or
// Ethernet; one UDP/IPv4 packet (net/udp.h) from 192.0.2.1:5004 to
// 192.0.2.2:5004 per RTP packet of the run (app/runpackets.h), IPv4
// identification 1 for the first packet of the capture, counting up. The
// capture time of a packet is --start seconds plus its receive time in ms.
// Unless told not to, the capture opens with a SIP INVITE from the receiver
// (192.0.2.2:5060 to 192.0.2.1:5060) whose SDP announces the stream
// (formats/sdp.h), so that capture tools decode the stream as RTP and know
// its clock.
#pragma once

#include <cstdint>

#include "app/runpackets.h"

namespace delayline {

constexpr uint16_t RTP_PORT = 5004;
constexpr uint16_t SIP_PORT = 5060;
constexpr uint32_t SENDER_ADDRESS = 0xC0000201;   // 192.0.2.1
constexpr uint32_t RECEIVER_ADDRESS = 0xC0000202; // 192.0.2.2

struct ExportSettings : RtpStreamSettings {
    uint32_t start = 0;    // seconds since 1970 of receive time 0
    bool ethernet = false; // else raw IP
    bool sdp = true;       // open with the SIP INVITE
};

// Writes the capture of the RTP/G.192 file at `rtpPath` to `capturePath`.
// On failure prints one line naming the file and what is wrong and returns
// false, leaving no capture behind.
[[nodiscard]] bool exportCapture(const char* rtpPath, const char* capturePath, const ExportSettings& settings);

} // namespace delayline
