// The RTP packets of a run, as delayline-capture export writes them into a
// capture and delayline-play sends them: one per packet of the RTP/G.192
// file (its records of one slot), in file order,
//
//   RTP header   version 2, the marker on the first packet only, the
//                payload type, the file's sequence number, the slot's send
//                time (net/rtptime.h: the timestamp of the slot's first
//                frame, in ms) times clock rate / 1000, mod 2^32, the SSRC
//   payload      the slot's frames one after the other in their G.192
//                framing (sync word, length, words), as in the file; when
//                the slot's first frame had no data (and so no record), an
//                empty frame 21 6B 00 00 stands for it first, so that every
//                frame is found at its timestamp
//
// The frames per slot are stated, or 2 when some packet of the file holds
// two records and else 1; that takes the whole file, which is therefore read
// once before the first packet is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace delayline {

struct RtpStreamSettings {
    uint32_t clockRate = 16000; // Hz, a multiple of 1000 up to 192000
    uint8_t payloadType = 96;   // 0 to 127, not RTCP's 72 to 76
    uint32_t ssrc = 0;
    int framesPerPacket = 0;    // 1 or 2; 0: from the file
};

struct RunPacket {
    uint32_t rcvTime = 0; // ms
    uint16_t rtpSeqNo = 0;
    uint32_t nFrames = 0; // records of the file in it
    size_t offset = 0;    // of its RTP bytes (header and payload) in RunPackets::bytes
    size_t size = 0;
};

struct RunPackets {
    std::vector<unsigned char> bytes;
    std::vector<RunPacket> packets;
    uint32_t lastRcvTime = 0; // the latest receive time of any packet
    int framesPerPacket = 1;  // stated or inferred
};

// The RTP bytes of `packet`.
[[nodiscard]] inline std::span<const unsigned char> packetBytes(const RunPackets& run, const RunPacket& packet)
{
    return std::span<const unsigned char>(run.bytes).subspan(packet.offset, packet.size);
}

// Reads and checks the whole RTP/G.192 file at `path` and builds its
// packets. On a fault prints the line delayline-dump --check prints (or
// "PATH: packet N (sequence number S) of F frames is too large for UDP")
// and returns false.
[[nodiscard]] bool loadRunPackets(const char* path, const RtpStreamSettings& settings, RunPackets& run);

// Receives each packet of a run: its receive time and its RTP bytes, valid
// during the call.
using RunPacketSink = std::function<void(uint32_t rcvTime, std::span<const unsigned char> rtp)>;

// Hands the packets of the RTP/G.192 file at `path` to `sink` in file order,
// in memory bounded by one packet: a regular file whose frames per slot are
// not stated is read twice, once to count them; any other file is held as
// loadRunPackets holds it. Faults as loadRunPackets, after the packets
// before the fault were handed over.
[[nodiscard]] bool forEachRunPacket(const char* path, const RtpStreamSettings& settings, const RunPacketSink& sink);

} // namespace delayline
