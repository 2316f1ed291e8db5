// The shared types and constants of a run: the frames read from the input,
// the delay and error profile, the records of delivered frames and the lines
// of the trace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/largelist.h"

namespace delayline {

// Time units per frame; RTP timestamps, send times and delays all use it.
constexpr uint32_t FRAME_DURATION = 20;
// The only header word a G.192 frame may start with.
constexpr uint16_t G192_SYNC_WORD = 0x6B21;
// The most data words one frame may carry.
constexpr uint16_t MAX_FRAME_WORDS = 10000;

// One frame of the input. The words are not copied out of the input: `words`
// points at the frame's 2 * nWords bytes inside the buffer the frame was
// parsed from, each word little-endian as in the file. frameWord() decodes one.
struct G192Frame {
    uint16_t nWords = 0;                  // 0 to MAX_FRAME_WORDS; 0 is a frame without data
    const unsigned char* words = nullptr; // 2 * nWords bytes, little-endian words
};

inline int16_t frameWord(const G192Frame& frame, size_t k)
{
    return static_cast<int16_t>(static_cast<uint16_t>(frame.words[2 * k] | (frame.words[2 * k + 1] << 8)));
}

// A list of frames; long ones take huge pages where the system has them.
using FrameVector = std::vector<G192Frame, LargeListAllocator<G192Frame>>;

// The frames of the input in input order (a frame's index is its frameId).
// The list borrows its bytes: `bytes` is the input, mapped or read, which its
// owner (the run sequence) keeps for as long as the frames and the records
// that point into it are used.
struct FrameList {
    std::span<const unsigned char> bytes;
    FrameVector frames;
};

// Entry k is the delay of packet slot k in time units; a negative entry loses
// the slot's packet.
using DelayProfile = std::vector<int32_t>;

// One delivered frame as sent.
struct PacketRecord {
    uint32_t rcvTime = 0;
    uint16_t rtpSeqNo = 0;
    uint32_t rtpTs = 0;
    const G192Frame* frame = nullptr; // into the FrameList, which outlives the record
};

using PacketList = std::vector<PacketRecord, LargeListAllocator<PacketRecord>>;

// The five columns of one trace line.
struct TraceLine {
    uint32_t frameId = 0;
    uint16_t rtpSeqNo = 0;
    uint32_t rtpTs = 0;
    int64_t rcvTime = 0; // the unsigned 32-bit receive time, or -1 when the frame is lost
    uint32_t size = 0;   // nWords / 8
};

} // namespace delayline
