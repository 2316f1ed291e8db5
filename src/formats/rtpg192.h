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

#include "sim/records.h"

constexpr uint16_t RTP_FIRST_HALFWORD = 22;
constexpr size_t RECORD_HEAD_BYTES = 24;
constexpr uint32_t LENGTH_FIELD_EXTRA = 14;

// Writes the 24 head bytes of the record of `packet`.
void encodeRecordHead(unsigned char* head, const PacketRecord& packet);

// Writes every record of `packetList`, in list order, to the file at `path`.
bool writeRtpG192File(const char* path, const PacketList& packetList);
