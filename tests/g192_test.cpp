/*
 * Checks the G.192 parser on byte strings built in memory and the file reader on a file, a
 * directory and a pipe: what they accept, which frames come out and the exact text on stderr for a
 * refusal. The parser tests go through one helper that captures stderr; the file tests call the
 * reader directly. Frames point into the bytes they were read from, so a test that looks at words
 * keeps those bytes alive beside the frames.
 */
#include "formats/g192.h"

#include <gtest/gtest.h>

#include <string>

#include "testutil.h"

using namespace delayline;

namespace {

// Both the result and the message can be compared, since stderr is captured around the call. The
// caller's string must outlive any look at the words of `frames`.
bool parse(const std::string& bytes, FrameVector& frames, std::string& err)
{
    testing::internal::CaptureStderr();
    bool ok = parseG192(bytesOf(bytes), frames);
    err = testing::internal::GetCapturedStderr();
    return ok;
}

} // namespace

TEST(ParseG192, AcceptsWholeFrames)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<uint16_t> lengths;
    };
    // The stray 0x21 is the first byte of a sync word 0x6B21 in little-endian order, so even half
    // a header counts as the end of the input. 10000 words is the largest length accepted; 10001
    // is refused further down.
    const Case cases[] = {
        {"empty file", "", {}},
        {"frames of several lengths", g192Stream({3, 0, 1}), {3, 0, 1}},
        {"one stray byte after the last frame", g192Stream({2}) + "\x21", {2}},
        {"largest frame", g192Frame(10000), {10000}},
    };
    for (const Case& c : cases) {
        FrameVector frames;
        std::string err;
        EXPECT_TRUE(parse(c.bytes, frames, err)) << c.name;
        EXPECT_EQ(err, "") << c.name;
        // The loop below indexes c.lengths by frame number, so a wrong count has to end the test
        // here.
        ASSERT_EQ(frames.size(), c.lengths.size()) << c.name;
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(frames[i].nWords, c.lengths[i]) << c.name;
    }
}

TEST(ParseG192, FramesReferToTheirWordsAsRead)
{
    std::string bytes = g192Stream({2, 0, 3});
    FrameVector frames;
    std::string err;
    ASSERT_TRUE(parse(bytes, frames, err));
    const unsigned char* base = reinterpret_cast<const unsigned char*>(bytes.data());
    EXPECT_EQ(frames[0].words, base + 4);
    // Frame 0 takes a 4-byte header and 2 words, the empty frame 1 only a header, and then comes
    // frame 2's own header: its words start at byte 16.
    EXPECT_EQ(frames[2].words, base + 4 + 4 + 4 + 4);
    EXPECT_EQ(frameWord(frames[0], 0), 0x0100);
    EXPECT_EQ(frameWord(frames[0], 1), 0x0101);
    // The expected words are 0x0100 plus the frame index plus the word index: frame 2, word 2
    // gives 0x0104.
    EXPECT_EQ(frameWord(frames[2], 2), 0x0104);
}

TEST(ParseG192, NegativeWordsDecodeAsSigned)
{
    std::string bytes = le16(0x6B21) + le16(1) + le16(0xFF81);
    FrameVector frames;
    std::string err;
    ASSERT_TRUE(parse(bytes, frames, err));
    // 0xFF81 is 65409 unsigned, and 65409 - 65536 = -127.
    EXPECT_EQ(frameWord(frames[0], 0), -127);
}

TEST(ParseG192, RefusesMalformedInput)
{
    const char* sync = "Invalid input bitstream: wrong G192 sync word\n";
    const char* size = "Premature end of input file: cannot read frame size\n";
    const char* frame = "Premature end of input file: cannot read frame\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    };
    // The cut decides the message: a missing or partial length is a size failure, missing data a
    // frame failure. The length 10001 comes with no data at all and still gets the size limit's
    // message, so the limit has to be tested before the data is looked for.
    const Case cases[] = {
        {"header 0x6B20", le16(0x6B20) + le16(0), sync},
        {"text file", "hello world\n", sync},
        {"bad header after a good frame", g192Stream({1}) + le16(0x216B) + le16(0), sync},
        {"ends after the header word", le16(0x6B21), size},
        {"ends inside the length", le16(0x6B21) + "\x01", size},
        {"ends inside the data", le16(0x6B21) + le16(3) + le16(1) + le16(2), frame},
        {"ends inside the last data word", g192Frame(2).substr(0, 7), frame},
        {"length 10001", le16(0x6B21) + le16(10001), "Frame is too large: size=10001\n"},
        {"length 65535", le16(0x6B21) + le16(65535) + std::string(200, '\0'), "Frame is too large: size=65535\n"},
    };
    for (const Case& c : cases) {
        FrameVector frames;
        std::string err;
        EXPECT_FALSE(parse(c.bytes, frames, err)) << c.name;
        EXPECT_EQ(err, c.message) << c.name;
    }
}

TEST(ReadG192File, OwnsTheBytesItsFramesReferTo)
{
    TempDir dir;
    writeFile(dir.file("in.g192"), g192Stream({4, 0, 2}));
    FileBytes storage;
    FrameList frameList;
    ASSERT_TRUE(readG192File(dir.file("in.g192").c_str(), storage, frameList));
    ASSERT_EQ(frameList.frames.size(), 3u);
    // Header and 4 words, a lone header, then header and 2 words: 24 bytes.
    EXPECT_EQ(storage.size, 4u + 8 + 4 + 4 + 4);
    EXPECT_EQ(frameList.frames[0].words, storage.data + 4);
    EXPECT_EQ(frameWord(frameList.frames[2], 1), 0x0103);
}

TEST(ReadG192File, OpenAndReadFailuresNameThePath)
{
    TempDir dir;
    struct Case {
        std::string path;
        std::string message;
    };
    // A directory can be opened for reading but not read, which reaches the second message without
    // a damaged file.
    const Case cases[] = {
        {dir.file("missing.g192"), "Failed to open G.192 input bitstream: " + dir.file("missing.g192") + "\n"},
        {dir.path, "Failed to read G.192 input bitstream: " + dir.path + "\n"},
    };
    for (const Case& c : cases) {
        FileBytes storage;
    FrameList frameList;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(readG192File(c.path.c_str(), storage, frameList));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
}

TEST(ReadG192File, ReadsAPipeToItsEnd)
{
    // Each frame takes 4 + 528 bytes, 1596000 in all, far beyond what a pipe holds at once by
    // default, so the reader has to go on after a partial read.
    std::vector<uint16_t> lengths(3000, 264);
    std::string bytes = g192Stream(lengths);
    FileBytes storage;
    FrameList frameList;
    {
        // The feeder is gone at the end of this block; the checks below it work only if the bytes
        // were kept in `storage`.
        PipeFeeder pipe(bytes);
        ASSERT_TRUE(readG192File(pipe.path.c_str(), storage, frameList));
    }
    ASSERT_EQ(frameList.frames.size(), lengths.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(storage.data), storage.size), bytes);
}
