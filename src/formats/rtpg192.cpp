#include "formats/rtpg192.h"

#include <cstdio>

#include "formats/byteorder.h"
#include "formats/fileio.h"

namespace {

constexpr size_t OUTPUT_BUFFER_BYTES = 1024 * 1024;

} // namespace

void encodeRecordHead(unsigned char* head, const PacketRecord& packet)
{
    uint16_t nWords = packet.frame->nWords;
    putLe32(head, nWords + LENGTH_FIELD_EXTRA);
    putLe32(head + 4, packet.rcvTime);
    putLe16(head + 8, RTP_FIRST_HALFWORD);
    putBe16(head + 10, packet.rtpSeqNo);
    putBe32(head + 12, packet.rtpTs);
    putLe32(head + 16, 0);
    putLe16(head + 20, G192_SYNC_WORD);
    putLe16(head + 22, nWords);
}

bool writeRtpG192File(const char* path, const PacketList& packetList)
{
    OutputFile out;
    if (!openOutputFile(out, path, "wb", OUTPUT_BUFFER_BYTES)) {
        std::fprintf(stderr, "Failed to open RTP/G.192 output bitstream: %s\n", path);
        return false;
    }
    for (const PacketRecord& packet : packetList) {
        encodeRecordHead(reserveOutput(out, RECORD_HEAD_BYTES), packet);
        out.used += RECORD_HEAD_BYTES;
        // The words are still in the input's little-endian order: copy them as they are.
        writeOutput(out, packet.frame->words, 2 * static_cast<size_t>(packet.frame->nWords));
    }
    if (!closeOutputFile(out)) {
        std::fprintf(stderr, "Failed to write output file: %s\n", path);
        return false;
    }
    return true;
}
