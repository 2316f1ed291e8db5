// RTP/G.192 file: one record per delivered frame, in order of arrival, with
// no file header, no trailer and nothing between records. A record is
// 24 + 2 * nWords bytes:
//
//   offset  size  order  content
//    0      4     LE     length field: nWords + 14 (the 12 RTP header bytes
//                        and the 4 G.192 header bytes counted as 16-bit words,
//                        plus the data words; not the bytes that follow)
//    4      4     LE     rcvTime
//    8      2     LE     RTP_FIRST_HALFWORD, 22 (bytes 16 00)
//   10      2     BE     rtpSeqNo
//   12      4     BE     rtpTs
//   16      4            synchronisation source, zero
//   20      2     LE     G192_SYNC_WORD 0x6B21 (bytes 21 6B)
//   22      2     LE     nWords
//   24      2*nWords LE  the frame's words as read from the input
//
// Bytes 8 to 19 are the 12-byte RTP fixed header; bytes 20 on repeat the
// frame in its G.192 framing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/fileio.h"
#include "net/rtp.h"
#include "sim/records.h"

namespace delayline {

constexpr uint16_t RTP_FIRST_HALFWORD = 22;
constexpr size_t RECORD_HEAD_BYTES = 24;
constexpr uint32_t LENGTH_FIELD_EXTRA = 14;

// Writes the 24 head bytes of the record of `packet` (its words follow them).
void encodeRecordHead(unsigned char* head, const PacketRecord& packet);

// Writes every record of `packetList`, in list order, to the file at `path`.
bool writeRtpG192File(const char* path, const PacketList& packetList);

// The fields of one record head as they stand in a file.
struct RecordHead {
    uint32_t lengthField = 0;
    uint32_t rcvTime = 0;
    uint16_t firstHalfword = 0;
    uint16_t rtpSeqNo = 0;
    uint32_t rtpTs = 0;
    uint32_t ssrc = 0;
    uint16_t syncWord = 0;
    uint16_t nWords = 0;
};

RecordHead decodeRecordHead(const unsigned char* head);

// True when the head is sound: the RTP half-word, the synchronisation
// source, the sync word, the frame length and the length field.
[[nodiscard]] bool recordHeadIsSound(const RecordHead& head);

// Reads an RTP/G.192 file record by record through a buffer of its own.
struct RtpG192Reader {
    InputFile in;
    std::string path;
    uint64_t index = 0;  // of the next record, from 0
    uint64_t offset = 0; // byte offset of the next record
    const unsigned char* words = nullptr; // the last record's words, in `in`'s buffer until the next read
};

// What a read brought: a record (or packet), the end of the file, or a fault
// whose message the reader has printed.
enum class ReadStatus { Record, End, Fault };

// Opens `path`; on failure prints "PATH: cannot open: why" and returns false.
[[nodiscard]] bool openRtpG192Reader(const char* path, RtpG192Reader& reader);

// Reads and checks the next record: its head into `head`, and `reader.words`
// pointed at its words. On Fault it prints one line naming the file, the record's
// index and byte offset, and what is wrong (after flushing standard output,
// so that what was printed of the file comes first).
[[nodiscard]] ReadStatus readRtpG192Record(RtpG192Reader& reader, RecordHead& head);

// One packet as sent: the records that follow each other with the same
// sequence number and receive time (the frames of one packet slot).
struct RtpG192Packet {
    uint32_t rcvTime = 0;
    uint16_t rtpSeqNo = 0;
    uint32_t rtpTs = 0; // its first frame's
    uint32_t nFrames = 0;
    std::vector<unsigned char> payload; // each frame in its G.192 framing: sync word, length, words
};

// Reads an RTP/G.192 file packet by packet, one record read ahead.
struct RtpG192PacketReader {
    RtpG192Reader records;
    PacketGrouping grouping;
    bool pending = false; // records.words holds a record that begins the next packet
    RecordHead pendingHead;
};

// Reads and checks the records of the next packet; Fault as readRtpG192Record.
[[nodiscard]] ReadStatus readRtpG192Packet(RtpG192PacketReader& reader, RtpG192Packet& packet);

} // namespace delayline
