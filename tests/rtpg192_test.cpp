/*
 * Checks the RTP/G.192 writer and reader against bytes put together by the tests. The writer tests
 * parse G.192 bytes into frames, point packet records at those frames and compare the written
 * file. The reader tests build a file with recordsOf, read it with readAll and compare fields,
 * words, status and message. A packet record holds just a pointer to its frame, so the frame
 * vector must stay alive and unchanged until the write is done.
 */
#include "formats/rtpg192.h"

#include <gtest/gtest.h>

#include "formats/g192.h"
#include "testutil.h"

using namespace delayline;

namespace {

// A failed parse is recorded with EXPECT_TRUE, as gtest's fatal ASSERT_ macros need a function
// that returns void; the caller goes on with whatever frames holds.
FrameVector parseFrames(const std::string& bytes)
{
    FrameVector frames;
    EXPECT_TRUE(parseG192(bytesOf(bytes), frames));
    return frames;
}

} // namespace

TEST(WriteRtpG192File, WritesTheRecordByteForByte)
{
    std::string input = le16(0x6B21) + le16(2) + le16(0x007F) + le16(0x0081);
    FrameVector frames = parseFrames(input);
    TempDir dir;
    ASSERT_TRUE(writeRtpG192File(dir.file("out.rtp").c_str(), PacketList{PacketRecord{45, 3, 60, &frames[0]}}));
    // The first field is 14 plus the number of words, here 14 + 2 = 16 (0x10), not the record's
    // size in bytes. The receive time 45, the 22 (0x16) and the frame's words are little-endian,
    // while sequence number 3 and timestamp 60 are big-endian.
    const unsigned char expected[] = {0x10, 0x00, 0x00, 0x00, 0x2D, 0x00, 0x00, 0x00, 0x16, 0x00,
                                      0x00, 0x03, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x00,
                                      0x21, 0x6B, 0x02, 0x00, 0x7F, 0x00, 0x81, 0x00};
    EXPECT_EQ(readFile(dir.file("out.rtp")), std::string(reinterpret_cast<const char*>(expected), sizeof expected));
}

TEST(WriteRtpG192File, FieldsKeepTheirByteOrderAtFullWidth)
{
    std::string input = le16(0x6B21) + le16(1) + le16(0xFF81);
    FrameVector frames = parseFrames(input);
    TempDir dir;
    // The bytes within each field differ from one another, so a swapped or truncated field shows;
    // a small value such as 3 would hide a lost upper byte.
    ASSERT_TRUE(writeRtpG192File(dir.file("out.rtp").c_str(),
                                 PacketList{PacketRecord{0x89ABCDEF, 0xFEDC, 0x01234567, &frames[0]}}));
    EXPECT_EQ(readFile(dir.file("out.rtp")), le32(15) + le32(0x89ABCDEF) + le16(22) + be16(0xFEDC) +
                                                 be32(0x01234567) + le32(0) + le16(0x6B21) + le16(1) + le16(0xFF81));
}

TEST(WriteRtpG192File, RecordsStandInListOrder)
{
    std::string input = g192Frame(10000) + g192Frame(3, 0x0081);
    FrameVector frames = parseFrames(input);
    // The later receive time and the second frame come first, so a writer that sorted by time or
    // followed the frames' order would fail.
    PacketList packets{PacketRecord{300, 9, 180, &frames[1]}, PacketRecord{100, 2, 20, &frames[0]}};
    TempDir dir;
    ASSERT_TRUE(writeRtpG192File(dir.file("out.rtp").c_str(), packets));
    std::string expected = le32(17) + le32(300) + le16(22) + be16(9) + be32(180) + le32(0) + g192Frame(3, 0x0081) +
                           le32(10014) + le32(100) + le16(22) + be16(2) + be32(20) + le32(0) + g192Frame(10000);
    std::string out = readFile(dir.file("out.rtp"));
    EXPECT_EQ(out.size(), 24u + 6 + 24 + 20000);
    EXPECT_EQ(out, expected);
}

TEST(WriteRtpG192File, EmptyListGivesAnEmptyFile)
{
    TempDir dir;
    writeFile(dir.file("out.rtp"), "old content");
    ASSERT_TRUE(writeRtpG192File(dir.file("out.rtp").c_str(), PacketList{}));
    EXPECT_EQ(readFile(dir.file("out.rtp")), "");
}

TEST(WriteRtpG192File, OpenFailureNamesThePath)
{
    TempDir dir;
    std::string path = dir.file("missing/out.rtp");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(writeRtpG192File(path.c_str(), PacketList{}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to open RTP/G.192 output bitstream: " + path + "\n");
}

TEST(WriteRtpG192File, FullDiskFailsTheWrite)
{
    // Far more than the writer's buffer, so that writes fail before the close.
    std::string input = g192Frame(10000);
    FrameVector frames = parseFrames(input);
    PacketList packets(300, PacketRecord{1, 2, 3, &frames[0]});
    // The device opens normally and refuses writes, so the error comes after a successful open.
    // The single record of 24 + 20000 bytes must give the same message as the 300.
    for (const PacketList& list : {packets, PacketList(1, packets[0])}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(writeRtpG192File("/dev/full", list));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to write output file: /dev/full\n");
    }
}

namespace {

// The records of `lengths` (frame i of lengths[i] words), one after the other.
std::string recordsOf(const std::vector<uint16_t>& lengths)
{
    std::string file;
    for (size_t i = 0; i < lengths.size(); ++i)
        file += rtpRecord(static_cast<uint32_t>(7 * i), static_cast<uint16_t>(i), static_cast<uint32_t>(20 * i),
                          g192Frame(lengths[i], static_cast<uint16_t>(0x0100 + i)));
    return file;
}

// Reads `path` to its end: the records' fields and words as one string each,
// what the reader printed, and the last status.
ReadStatus readAll(const std::string& path, std::string& heads, std::string& words, std::string& printed)
{
    // Capture starts before the open, so that a message from a failed open lands in `printed` too.
    // It is ended below on both paths, as gtest allows one stderr capture at a time.
    testing::internal::CaptureStderr();
    RtpG192Reader reader;
    ReadStatus status = ReadStatus::Fault;
    if (openRtpG192Reader(path.c_str(), reader)) {
        RecordHead head;
        while ((status = readRtpG192Record(reader, head)) == ReadStatus::Record) {
            heads += std::to_string(head.rcvTime) + ";" + std::to_string(head.rtpSeqNo) + ";" +
                     std::to_string(head.rtpTs) + ";" + std::to_string(head.nWords) + "\n";
            words.append(reinterpret_cast<const char*>(reader.words), 2 * static_cast<size_t>(head.nWords));
        }
    }
    printed = testing::internal::GetCapturedStderr();
    return status;
}

} // namespace

// Records of every length up to the largest straddle the reader's 1 MiB
// blocks at every offset; each comes back whole, from a file and from a pipe.
TEST(RtpG192Reader, RecordsAcrossItsBlocksComeBackWhole)
{
    std::vector<uint16_t> lengths;
    // Multiplying by 7919 and reducing scatters the lengths over 0 to MAX_FRAME_WORDS: with 10000
    // words at most, i = 0, 1 and 2 give 0, 7919 and 5837.
    for (uint32_t i = 0; i < 900; ++i)
        lengths.push_back(static_cast<uint16_t>(i * 7919 % (MAX_FRAME_WORDS + 1)));
    lengths.push_back(MAX_FRAME_WORDS);
    // A record without data comes last, so the file ends right after a head, which must read as
    // End and not as a cut.
    lengths.push_back(0);
    std::string file = recordsOf(lengths);
    ASSERT_GT(file.size(), size_t{4} << 20);
    std::string wantHeads, wantWords;
    // `at` is the byte where record i starts; a record takes 24 head bytes and two per word. The
    // step adds record i's size before ++i moves on to the next length.
    for (size_t i = 0, at = 0; i < lengths.size(); at += 24 + 2 * size_t{lengths[i]}, ++i) {
        wantHeads += std::to_string(7 * i) + ";" + std::to_string(i) + ";" + std::to_string(20 * i) + ";" +
                     std::to_string(lengths[i]) + "\n";
        wantWords += file.substr(at + 24, 2 * size_t{lengths[i]});
    }
    TempDir dir;
    writeFile(dir.file("in.rtp"), file);
    PipeFeeder pipe(file);
    for (const std::string& path : {dir.file("in.rtp"), pipe.path}) {
        std::string heads, words, fault;
        EXPECT_EQ(readAll(path, heads, words, fault), ReadStatus::End) << fault;
        EXPECT_EQ(heads, wantHeads);
        EXPECT_TRUE(words == wantWords);
    }
}

// A file cut short anywhere in its last record, that record lying across a
// block boundary, names the record, its offset and what is missing.
TEST(RtpG192Reader, ACutAcrossABlockNamesTheRecordAndWhatIsMissing)
{
    // 1898 records of 264 words end 880 bytes before the first block boundary; the last one crosses it.
    std::vector<uint16_t> lengths(1898, 264);
    lengths.push_back(MAX_FRAME_WORDS);
    std::string file = recordsOf(lengths);
    // 1898 records of 24 + 528 bytes put the last one at byte 1047696; counted from 0, it is
    // record 1898.
    size_t last = file.size() - (24 + 2 * size_t{MAX_FRAME_WORDS});
    ASSERT_LT(last, size_t{1} << 20);
    ASSERT_GT(file.size(), size_t{1} << 20);
    struct Case {
        size_t keep; // bytes of the last record
        std::string what;
    };
    const Case cases[] = {
        {1, "cut short: 1 of 24 head bytes"},
        {23, "cut short: 23 of 24 head bytes"},
        {24, "cut short: 0 of 20000 data bytes"},
        {24 + 19999, "cut short: 19999 of 20000 data bytes"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::string path = dir.file("cut.rtp");
        writeFile(path, file.substr(0, last + c.keep));
        std::string heads, words, fault;
        EXPECT_EQ(readAll(path, heads, words, fault), ReadStatus::Fault);
        EXPECT_EQ(fault, path + ": record 1898 at byte " + std::to_string(last) + ": " + c.what + "\n");
    }
}
