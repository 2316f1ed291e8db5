// The RTP packets of a run, held once for every stream that plays it: the
// packets delayline-capture export writes (app/runpackets.h builds them for
// both), in file order, each with its receive time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "app/runpackets.h"

namespace delayline {

struct RunPacket {
    uint32_t rcvTime = 0; // ms
    size_t offset = 0;    // of its RTP bytes (header and payload) in RunPackets::bytes
    size_t size = 0;
};

struct RunPackets {
    std::vector<unsigned char> bytes;
    std::vector<RunPacket> packets;
    uint32_t lastRcvTime = 0; // the latest receive time of any packet
};

// The RTP bytes of `packet`.
[[nodiscard]] inline std::span<const unsigned char> packetBytes(const RunPackets& run, const RunPacket& packet)
{
    return std::span<const unsigned char>(run.bytes).subspan(packet.offset, packet.size);
}

// Reads and checks the whole RTP/G.192 file at `path` and builds its
// packets. On a fault prints the line delayline-dump --check prints (or
// that a packet is too large for UDP) and returns false.
[[nodiscard]] bool loadRunPackets(const char* path, const RtpStreamSettings& settings, RunPackets& run);

} // namespace delayline
