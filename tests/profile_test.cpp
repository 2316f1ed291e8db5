/*
 * Checks the text format of delay profiles in both directions: parsing from memory, reading from a
 * file or pipe, and writing back. Failures are told apart by their message on standard error, so
 * the tests capture that stream around the call and compare the whole text. The writer is checked
 * byte by byte, partly against lines printed with snprintf.
 */
#include "formats/profile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "testutil.h"

using namespace delayline;

namespace {

// A null message marks a case that must succeed, and only then are the entries compared.
struct ProfileCase {
    const char* text;
    DelayProfile entries; // expected on success
    const char* message;  // expected on failure, with the path "p.txt"
};

// Returns what was printed and hands the verdict back through ok, so a test can check both. The
// fixed name p.txt is just text for the message; no file is opened.
std::string parseMessage(const std::string& text, DelayProfile& profile, bool& ok)
{
    testing::internal::CaptureStderr();
    ok = parseDelayProfile(bytesOf(text), "p.txt", profile);
    return testing::internal::GetCapturedStderr();
}

} // namespace

TEST(ParseDelayProfile, ReadsEntriesOrFailsWithItsMessage)
{
    const char* parse = "Failed to parse delay and error profile: p.txt\n";
    const char* empty = "Failed to parse delay and error profile - file empty: p.txt\n";
    // A sign needs a digit right after it, so "- 5" fails while "10-5+3" gives three entries.
    // After a number comes white space or the start of another number: in "1.5" and "0x10" the
    // first digit is read and the next character then fails. Values must fit 32 bits, with both
    // limits allowed. Input of white space alone counts as empty, not as malformed.
    const ProfileCase cases[] = {
        {"150 10 -1 0", {150, 10, -1, 0}, nullptr},
        {"+5 -1 0\n", {5, -1, 0}, nullptr},
        {"1\n2 3\t4\r\n 5  \n\n", {1, 2, 3, 4, 5}, nullptr},
        {"\v\f7", {7}, nullptr},
        {"007 -0", {7, 0}, nullptr},
        {"2147483647 -2147483648", {2147483647, -2147483648}, nullptr},
        {"10-5+3", {10, -5, 3}, nullptr}, // a number ends at its first non-digit
        {"", {}, empty},
        {" \n\t\r\n", {}, empty},
        {"10 20 x", {}, parse},
        {"10,20", {}, parse},
        {"- 5", {}, parse},
        {"5 -", {}, parse},
        {"+", {}, parse},
        {"2147483648", {}, parse},
        {"-2147483649", {}, parse},
        {"99999999999999999999999", {}, parse},
        {"1.5", {}, parse},
        {"0x10", {}, parse},
    };
    for (const ProfileCase& c : cases) {
        DelayProfile profile;
        bool ok = false;
        std::string err = parseMessage(c.text, profile, ok);
        if (c.message == nullptr) {
            EXPECT_TRUE(ok) << c.text;
            EXPECT_EQ(err, "") << c.text;
            EXPECT_EQ(profile, c.entries) << c.text;
        } else {
            EXPECT_FALSE(ok) << c.text;
            EXPECT_EQ(err, c.message) << c.text;
        }
    }
}

TEST(ParseDelayProfile, NulByteIsAParseFailure)
{
    DelayProfile profile;
    // Starts as true, so a parser that failed without setting it would be noticed.
    bool ok = true;
    // The length of 6 is needed: without it the string would end at the NUL, and the remaining
    // "10" would parse.
    EXPECT_EQ(parseMessage(std::string("10\0 20", 6), profile, ok), "Failed to parse delay and error profile: p.txt\n");
    EXPECT_FALSE(ok);
}

TEST(ReadDelayProfile, ReadsAFile)
{
    TempDir dir;
    // The last entry has no newline after it and must still be read.
    writeFile(dir.file("p.txt"), "150 10\n-1\n0");
    DelayProfile profile;
    ASSERT_TRUE(readDelayProfile(dir.file("p.txt").c_str(), profile));
    EXPECT_EQ(profile, (DelayProfile{150, 10, -1, 0}));
}

TEST(ReadDelayProfile, MissingFileGivesTheOpenMessage)
{
    TempDir dir;
    std::string path = dir.file("none.txt");
    DelayProfile profile;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(readDelayProfile(path.c_str(), profile));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to open delay and error profile: " + path + "\n");
}

TEST(ReadDelayProfile, DirectoryGivesTheReadMessage)
{
    TempDir dir;
    DelayProfile profile;
    testing::internal::CaptureStderr();
    // A directory can be opened but not read, so this reaches the read message and not the open
    // one.
    EXPECT_FALSE(readDelayProfile(dir.path.c_str(), profile));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to read delay and error profile: " + dir.path + "\n");
}

TEST(ReadDelayProfile, ReadsAPipeToItsEnd)
{
    // More than one read's worth, so that the reader has to grow its buffer.
    std::string text;
    DelayProfile expected;
    // Values from -10 to 289, about 360 KB of text in all.
    for (int k = 0; k < 100000; ++k) {
        text += std::to_string(k % 300 - 10) + "\n";
        expected.push_back(k % 300 - 10);
    }
    DelayProfile profile;
    {
        // A pipe has no size to ask for in advance, so the reader has to go on until the end of
        // input. The block ends the feeder before the entries are compared.
        PipeFeeder pipe(text);
        ASSERT_TRUE(readDelayProfile(pipe.path.c_str(), profile));
    }
    EXPECT_EQ(profile, expected);
}

TEST(WriteDelayProfile, WritesWhatTheReaderReads)
{
    TempDir dir;
    DelayProfile profile{0, -1, 2147483647, -2147483648, 35};
    ASSERT_TRUE(writeDelayProfile(dir.file("p.txt").c_str(), profile));
    // One entry per line, with a newline after the last as well.
    EXPECT_EQ(readFile(dir.file("p.txt")), "0\n-1\n2147483647\n-2147483648\n35\n");
}

TEST(WriteDelayProfile, EveryDigitCountAndSignAcrossBlocks)
{
    // Each side of every digit count (small entries have a path of their own),
    // both signs, and enough entries for several blocks of the writer and
    // several fillings of its buffer (the long lines at the end).
    DelayProfile profile;
    // The smallest value is written as a subtraction because 2147483648 does not fit an int, and
    // the braced list needs one type throughout.
    for (int32_t v : {0, 1, 9, 10, 11, 99, 100, 101, 999, 1000, 1001, 9999, 10000, -1, -9, -10, -999, -1000,
                      2147483647, -2147483647 - 1})
        profile.push_back(v);
    for (int32_t v = -1500; v < 12000; ++v)
        profile.push_back(v);
    // Each of these takes 12 bytes with its sign and newline, 480000 bytes together. The largest
    // is -2147483647 + 7 * 39999 = -2147203654, so nothing overflows.
    for (int32_t k = 0; k < 40000; ++k)
        profile.push_back(-2147483647 + 7 * k);
    std::string want;
    // snprintf serves as an independent reference for the writer's own digit code. The longest
    // line, -2147483648 with its newline and the closing NUL, takes 13 of the 16 bytes.
    for (int32_t v : profile) {
        char line[16];
        std::snprintf(line, sizeof line, "%d\n", v);
        want += line;
    }
    TempDir dir;
    ASSERT_TRUE(writeDelayProfile(dir.file("p.txt").c_str(), profile));
    EXPECT_EQ(readFile(dir.file("p.txt")), want);
}
