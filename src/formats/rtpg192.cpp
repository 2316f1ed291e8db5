/*
 * Writes a list of packet records to an RTP/G.192 file and reads such a file back, by record or by
 * packet. The writer adds up the file's size, then builds each record in place in the output
 * buffer. A read fills the input window, decodes and checks the head, and only then asks for the
 * words. The reader's index and offset move on only after a sound record, so a fault names the
 * record that failed. The packet layer joins records and holds back the one that opens the next
 * packet, leaving its words in the input window between calls.
 */
#include "formats/rtpg192.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "net/byteorder.h"
#include "formats/fileio.h"

namespace delayline {

namespace {

constexpr size_t OUTPUT_BUFFER_BYTES = IO_BUFFER_BYTES;
static_assert(RECORD_HEAD_BYTES + 2 * MAX_FRAME_WORDS <= OUTPUT_BUFFER_BYTES, "a record fits the buffer whole");

// How many records ahead the words of a record are fetched into the cache
// while one is copied: records in order of arrival come from here and there
// in the input, where the cache's own prefetcher does not look ahead.
constexpr size_t PREFETCH_RECORDS = 8;
// The most of a record's words fetched ahead; the cache's prefetcher follows
// a longer frame by itself.
constexpr size_t PREFETCH_BYTES = 1024;
constexpr size_t CACHE_LINE_BYTES = 64;

void prefetchWords(const G192Frame& frame)
{
    // A frame of 280 words is 560 bytes: the loop touches bytes 0, 64, ... 512. The words need not
    // start on a cache line, so the last byte, 559, may lie one line further and is fetched by
    // itself. An empty frame must skip that step, as n - 1 would wrap.
    size_t n = std::min<size_t>(2 * static_cast<size_t>(frame.nWords), PREFETCH_BYTES);
    for (size_t k = 0; k < n; k += CACHE_LINE_BYTES)
        __builtin_prefetch(frame.words + k);
    if (n > 0)
        __builtin_prefetch(frame.words + n - 1);
}

} // namespace

// The fields cover all 24 bytes, so nothing left in the caller's buffer shows through. The
// sequence number and timestamp are in network order, unlike the other fields.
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
    unsigned long long total = 0;
    for (const PacketRecord& packet : packetList)
        total += RECORD_HEAD_BYTES + 2 * static_cast<unsigned long long>(packet.frame->nWords);
    preallocateOutput(out, total);
    for (size_t i = 0; i < packetList.size(); ++i) {
        // Written as a sum because size() - PREFETCH_RECORDS would wrap for a list shorter than
        // that.
        if (i + PREFETCH_RECORDS < packetList.size())
            prefetchWords(*packetList[i + PREFETCH_RECORDS].frame);
        const PacketRecord& packet = packetList[i];
        size_t bytes = RECORD_HEAD_BYTES + 2 * static_cast<size_t>(packet.frame->nWords);
        // Head and words must both be in place before the commit, which takes exactly the bytes
        // reserved: 24 + 160 = 184 for 80 words.
        unsigned char* record = reserveOutput(out, bytes);
        encodeRecordHead(record, packet);
        // The words are still in the input's little-endian order: copy them as they are.
        std::memcpy(record + RECORD_HEAD_BYTES, packet.frame->words, bytes - RECORD_HEAD_BYTES);
        commitOutput(out, bytes);
    }
    // The loop looks at no result, so this is the one place where a failure after the opening is
    // reported.
    if (!closeOutputFile(out)) {
        std::fprintf(stderr, "Failed to write output file: %s\n", path);
        return false;
    }
    return true;
}

RecordHead decodeRecordHead(const unsigned char* head)
{
    RecordHead h;
    h.lengthField = getLe32(head);
    h.rcvTime = getLe32(head + 4);
    h.firstHalfword = getLe16(head + 8);
    h.rtpSeqNo = getBe16(head + 10);
    h.rtpTs = getBe32(head + 12);
    h.ssrc = getLe32(head + 16);
    h.syncWord = getLe16(head + 20);
    h.nWords = getLe16(head + 22);
    return h;
}

namespace {

// What is wrong with a head, into `text`; false when nothing is.
bool headFault(const RecordHead& head, char (&text)[128])
{
    // Only the first fault found is described. Bounding nWords here also bounds what
    // readRtpG192Record asks of the input next. With 80 words the length field has to be 94.
    if (head.firstHalfword != RTP_FIRST_HALFWORD)
        std::snprintf(text, sizeof text, "first RTP half-word %u is not %u", head.firstHalfword, RTP_FIRST_HALFWORD);
    else if (head.ssrc != 0)
        std::snprintf(text, sizeof text, "synchronisation source %u is not zero", head.ssrc);
    else if (head.syncWord != G192_SYNC_WORD)
        std::snprintf(text, sizeof text, "sync word 0x%04X is not 0x%04X", head.syncWord, G192_SYNC_WORD);
    else if (head.nWords > MAX_FRAME_WORDS)
        std::snprintf(text, sizeof text, "frame of %u words is larger than %u", head.nWords, MAX_FRAME_WORDS);
    else if (head.lengthField != head.nWords + LENGTH_FIELD_EXTRA)
        std::snprintf(text, sizeof text, "length field %u does not match %u words", head.lengthField, head.nWords);
    else
        return false;
    return true;
}

} // namespace

bool recordHeadIsSound(const RecordHead& head)
{
    // The message is dropped; sharing headFault keeps this verdict the same as the reader's.
    char text[128];
    return !headFault(head, text);
}

bool openRtpG192Reader(const char* path, RtpG192Reader& reader)
{
    reader.path = path;
    if (!openInputFile(reader.in, path)) {
        std::fprintf(stderr, "%s: cannot open: %s\n", path, std::strerror(errno));
        return false;
    }
    return true;
}

namespace {

ReadStatus recordFault(const RtpG192Reader& reader, const std::string& what)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s: record %llu at byte %llu: %s\n", reader.path.c_str(),
                 static_cast<unsigned long long>(reader.index), static_cast<unsigned long long>(reader.offset),
                 what.c_str());
    return ReadStatus::Fault;
}

// Has the next `n` bytes of the record, `skip` of them read before as its
// head, in the reader's window. `endAllowed`: no byte at all is the end of
// the file rather than a fault.
ReadStatus fillRecord(RtpG192Reader& reader, size_t skip, size_t n, const char* part, bool endAllowed)
{
    // The window still begins at the record's head, so the request counts the head again and the
    // words end up directly behind it.
    if (fillInput(reader.in, skip + n))
        return ReadStatus::Record;
    if (reader.in.error != 0)
        return recordFault(reader, std::string("read error: ") + std::strerror(reader.in.error));
    // The `skip` bytes are already in the window, so this cannot go below zero. Ten bytes left at
    // a head give "10 of 24 head bytes"; none left is the end there, but a fault once a head has
    // been read.
    size_t got = reader.in.end - reader.in.begin - skip;
    if (got == 0 && endAllowed)
        return ReadStatus::End;
    return recordFault(reader, "cut short: " + std::to_string(got) + " of " + std::to_string(n) + " " + part + " bytes");
}

} // namespace

ReadStatus readRtpG192Record(RtpG192Reader& reader, RecordHead& head)
{
    ReadStatus status = fillRecord(reader, 0, RECORD_HEAD_BYTES, "head", true);
    if (status != ReadStatus::Record)
        return status;
    head = decodeRecordHead(reader.in.buffer.get() + reader.in.begin);
    char what[128];
    if (headFault(head, what))
        return recordFault(reader, what);
    size_t wordBytes = 2 * static_cast<size_t>(head.nWords);
    status = fillRecord(reader, RECORD_HEAD_BYTES, wordBytes, "data", false);
    if (status != ReadStatus::Record)
        return status;
    // Taken after the second fill, from begin as it then stands. Moving begin past the record
    // leaves its bytes in place until the next read, which is as long as the pointer may be used.
    reader.words = reader.in.buffer.get() + reader.in.begin + RECORD_HEAD_BYTES;
    reader.in.begin += RECORD_HEAD_BYTES + wordBytes;
    reader.index += 1;
    reader.offset += RECORD_HEAD_BYTES + wordBytes;
    return ReadStatus::Record;
}

namespace {

void appendFrame(RtpG192Packet& packet, const RecordHead& head, const unsigned char* words)
{
    // The old size is where this frame starts; data() is asked for again after the resize, which
    // may move the bytes. Two frames of 80 words make a payload of 2 * 164 = 328 bytes.
    size_t at = packet.payload.size();
    size_t wordBytes = 2 * static_cast<size_t>(head.nWords);
    packet.payload.resize(at + 4 + wordBytes);
    putLe16(packet.payload.data() + at, head.syncWord);
    putLe16(packet.payload.data() + at + 2, head.nWords);
    std::memcpy(packet.payload.data() + at + 4, words, wordBytes);
    packet.nFrames += 1;
}

} // namespace

ReadStatus readRtpG192Packet(RtpG192PacketReader& reader, RtpG192Packet& packet)
{
    RecordHead head;
    if (!reader.pending) {
        ReadStatus status = readRtpG192Record(reader.records, head);
        if (status != ReadStatus::Record)
            return status;
        (void)beginsPacket(reader.grouping, head.rcvTime, head.rtpSeqNo); // the first record
    } else {
        // The grouping saw this head in the call before, so it is not shown it twice. No record
        // has been read since, so records.words still points at this record's words.
        head = reader.pendingHead;
        reader.pending = false;
    }
    packet.rcvTime = head.rcvTime;
    packet.rtpSeqNo = head.rtpSeqNo;
    packet.rtpTs = head.rtpTs;
    packet.nFrames = 0;
    packet.payload.clear();
    appendFrame(packet, head, reader.records.words);
    for (;;) {
        ReadStatus status = readRtpG192Record(reader.records, head);
        // A fault gives up the packet begun, whereas the end of the file completes it; the next
        // call then meets the end with nothing pending.
        if (status == ReadStatus::Fault)
            return status;
        if (status == ReadStatus::End)
            return ReadStatus::Record;
        // With receive time and sequence number 100/7, 100/7, 120/8, the first two records form
        // one packet and the third waits for the next call.
        if (beginsPacket(reader.grouping, head.rcvTime, head.rtpSeqNo)) {
            reader.pending = true;
            reader.pendingHead = head;
            return ReadStatus::Record;
        }
        appendFrame(packet, head, reader.records.words);
    }
}

} // namespace delayline
