/*
 * Checks how the command line becomes RunSettings, and which text a refused one leaves on stderr.
 * The parsing tests call parseCommandLine with stderr captured and compare its result, the text
 * and the settings it filled. The number conversion behind the numeric arguments has its own
 * table, and the later tests rely on its results: text without a number counts as 0, and a number
 * too large becomes the largest int32_t.
 */
#include "app/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"

using namespace delayline;

namespace {

bool parse(std::vector<const char*> args, RunSettings& settings, std::string& err)
{
    testing::internal::CaptureStderr();
    bool ok = parseCommandLine(static_cast<int>(args.size()), args.data(), settings);
    err = testing::internal::GetCapturedStderr();
    return ok;
}

} // namespace

TEST(ArgumentToInt, ConvertsLikeAtoiButSaturates)
{
    struct Case {
        const char* text;
        int32_t value;
    };
    // The lowest value is spelled -2147483647 - 1 because 2147483648 alone does not fit an int.
    // 4294967297 is 2^32 + 1: cut to 32 bits it would be 1, which passes as a number of frames per
    // packet.
    const Case cases[] = {
        {"2", 2},        {"2x", 2},          {" 1", 1},          {"\t\n-7", -7},
        {"+3", 3},       {"abc", 0},         {"", 0},            {"-", 0},
        {"- 1", 0},      {"x1", 0},          {"007", 7},         {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},    {"2147483648", 2147483647},
        {"99999999999", 2147483647},         {"-99999999999999999999999", -2147483647 - 1},
        {"4294967297", 2147483647}, // never wraps round to a small value
    };
    for (const Case& c : cases)
        EXPECT_EQ(argumentToInt(c.text), c.value) << '"' << c.text << '"';
}

TEST(ParseCommandLine, WrongArgumentCountPrintsTheUsage)
{
    // The count includes the program name, so 6 and 7 are left out as the valid ones. The resize
    // cuts the eight arguments down for 1, 2 and 5, and pads with "x" for 9.
    for (size_t count : {1u, 2u, 5u, 8u, 9u}) {
        std::vector<const char*> args{"./delayline", "p", "i", "o", "t", "1", "0", "x"};
        args.resize(count, "x");
        RunSettings settings;
        std::string err;
        EXPECT_FALSE(parse(args, settings, err)) << count;
        EXPECT_EQ(err, delaylineUsage("./delayline"))
            << count;
    }
}

TEST(ParseCommandLine, NoArgumentZeroStillGivesAUsageLine)
{
    RunSettings settings;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(parseCommandLine(0, nullptr, settings));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              delaylineUsage("delayline"));
}

TEST(ParseCommandLine, FramesPerPacketMustBeOneOrTwo)
{
    struct Case {
        const char* n;
        const char* message;
    };
    // The message shows the converted number, not the text typed: "abc" is reported as 0. A null
    // message marks text that is accepted.
    const Case cases[] = {
        {"3", "Unexpected number of frames per packet: 3\n"},
        {"0", "Unexpected number of frames per packet: 0\n"},
        {"abc", "Unexpected number of frames per packet: 0\n"},
        {"-1", "Unexpected number of frames per packet: -1\n"},
        {"99999999999", "Unexpected number of frames per packet: 2147483647\n"},
        {"2x", nullptr},
        {" 1", nullptr},
    };
    for (const Case& c : cases) {
        RunSettings settings;
        std::string err;
        bool ok = parse({"delayline", "p", "i", "o", "t", c.n}, settings, err);
        EXPECT_EQ(ok, c.message == nullptr) << c.n;
        EXPECT_EQ(err, c.message == nullptr ? "" : c.message) << c.n;
    }
}

TEST(ParseCommandLine, FillsTheSettings)
{
    RunSettings settings;
    std::string err;
    ASSERT_TRUE(parse({"delayline", "p.txt", "in.g192", "out.rtp", "trace.txt", "2", "-1"}, settings, err));
    EXPECT_EQ(settings.profile, "p.txt");
    EXPECT_EQ(settings.input, "in.g192");
    EXPECT_EQ(settings.output, "out.rtp");
    EXPECT_EQ(settings.trace, "trace.txt");
    EXPECT_EQ(settings.nFramesPerPacket, 2);
    EXPECT_EQ(settings.offset, -1);

    // The settings still hold offset -1 from the parse above, so this one must overwrite it with
    // 0.
    ASSERT_TRUE(parse({"delayline", "p", "i", "o", "t", "1", "abc"}, settings, err));
    EXPECT_EQ(settings.offset, 0);
    ASSERT_TRUE(parse({"delayline", "p", "i", "o", "t", "1"}, settings, err));
    EXPECT_EQ(settings.offset, 0);
}
