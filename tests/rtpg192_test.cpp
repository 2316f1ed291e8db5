#include "formats/rtpg192.h"

#include <gtest/gtest.h>

#include "formats/g192.h"
#include "testutil.h"

using namespace delayline;

namespace {

std::vector<G192Frame> parseFrames(const std::string& bytes)
{
    std::vector<G192Frame> frames;
    EXPECT_TRUE(parseG192(bytesOf(bytes), frames));
    return frames;
}

} // namespace

TEST(WriteRtpG192File, WritesTheRecordByteForByte)
{
    std::string input = le16(0x6B21) + le16(2) + le16(0x007F) + le16(0x0081);
    std::vector<G192Frame> frames = parseFrames(input);
    TempDir dir;
    ASSERT_TRUE(writeRtpG192File(dir.file("out.rtp").c_str(), PacketList{PacketRecord{45, 3, 60, &frames[0]}}));
    const unsigned char expected[] = {0x10, 0x00, 0x00, 0x00, 0x2D, 0x00, 0x00, 0x00, 0x16, 0x00,
                                      0x00, 0x03, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x00,
                                      0x21, 0x6B, 0x02, 0x00, 0x7F, 0x00, 0x81, 0x00};
    EXPECT_EQ(readFile(dir.file("out.rtp")), std::string(reinterpret_cast<const char*>(expected), sizeof expected));
}

TEST(WriteRtpG192File, FieldsKeepTheirByteOrderAtFullWidth)
{
    std::string input = le16(0x6B21) + le16(1) + le16(0xFF81);
    std::vector<G192Frame> frames = parseFrames(input);
    TempDir dir;
    ASSERT_TRUE(writeRtpG192File(dir.file("out.rtp").c_str(),
                                 PacketList{PacketRecord{0x89ABCDEF, 0xFEDC, 0x01234567, &frames[0]}}));
    EXPECT_EQ(readFile(dir.file("out.rtp")), le32(15) + le32(0x89ABCDEF) + le16(22) + be16(0xFEDC) +
                                                 be32(0x01234567) + le32(0) + le16(0x6B21) + le16(1) + le16(0xFF81));
}

TEST(WriteRtpG192File, RecordsStandInListOrder)
{
    std::string input = g192Frame(10000) + g192Frame(3, 0x0081);
    std::vector<G192Frame> frames = parseFrames(input);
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
    std::vector<G192Frame> frames = parseFrames(input);
    PacketList packets(300, PacketRecord{1, 2, 3, &frames[0]});
    for (const PacketList& list : {packets, PacketList(1, packets[0])}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(writeRtpG192File("/dev/full", list));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to write output file: /dev/full\n");
    }
}
