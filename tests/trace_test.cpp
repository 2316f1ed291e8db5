#include "formats/trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"

using namespace delayline;

TEST(Trace, HeaderAloneWhenNoLineIsWritten)
{
    TempDir dir;
    TraceFile traceFile;
    ASSERT_TRUE(openTrace(dir.file("t.txt").c_str(), traceFile));
    ASSERT_TRUE(closeTrace(traceFile, "t.txt"));
    EXPECT_EQ(readFile(dir.file("t.txt")), "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n");
}

TEST(Trace, LinesUseTheFullRangeOfEachColumn)
{
    TempDir dir;
    TraceFile traceFile;
    ASSERT_TRUE(openTrace(dir.file("t.txt").c_str(), traceFile));
    writeTraceLine(traceFile, TraceLine{0, 0, 0, 0, 0});
    writeTraceLine(traceFile, TraceLine{4294967295u, 65535, 4294967295u, 4294967295u, 1250});
    writeTraceLine(traceFile, TraceLine{12, 7, 240, -1, 33});
    writeTraceLine(traceFile, TraceLine{13, 8, 260, 2147483668u, 33}); // 2^31 + 20
    ASSERT_TRUE(closeTrace(traceFile, "t.txt"));
    EXPECT_EQ(readFile(dir.file("t.txt")), "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n"
                                           "0;0;0;0;0\n"
                                           "4294967295;65535;4294967295;4294967295;1250\n"
                                           "12;7;240;-1;33\n"
                                           "13;8;260;2147483668;33\n");
}

TEST(Trace, ManyLinesCrossTheBufferIntact)
{
    TempDir dir;
    TraceFile traceFile;
    ASSERT_TRUE(openTrace(dir.file("t.txt").c_str(), traceFile));
    std::string expected = TRACE_HEADER;
    for (uint32_t i = 0; i < 50000; ++i) {
        writeTraceLine(traceFile, TraceLine{i, static_cast<uint16_t>(i), 20 * i, static_cast<int32_t>(i) - 3, i % 9});
        expected += std::to_string(i) + ";" + std::to_string(i) + ";" + std::to_string(20 * i) + ";" +
                    std::to_string(static_cast<int32_t>(i) - 3) + ";" + std::to_string(i % 9) + "\n";
    }
    ASSERT_TRUE(closeTrace(traceFile, "t.txt"));
    EXPECT_EQ(readFile(dir.file("t.txt")), expected);
}

// Each number is written in groups of digits: every count of digits, at both
// ends, in every column, against std::to_string.
TEST(Trace, EveryLengthOfNumberIsWrittenWhole)
{
    std::vector<uint32_t> values{4294967295u};
    for (uint64_t power = 1; power <= 1000000000; power *= 10) {
        values.push_back(static_cast<uint32_t>(power - 1));
        values.push_back(static_cast<uint32_t>(power));
        values.push_back(static_cast<uint32_t>(power + power / 2 + 7));
    }
    TempDir dir;
    TraceFile traceFile;
    ASSERT_TRUE(openTrace(dir.file("t.txt").c_str(), traceFile));
    std::string expected = TRACE_HEADER;
    for (size_t k = 0; k < values.size(); ++k) {
        uint32_t v = values[k], w = values[values.size() - 1 - k];
        writeTraceLine(traceFile, TraceLine{v, static_cast<uint16_t>(w), w, v, w});
        expected += std::to_string(v) + ";" + std::to_string(static_cast<uint16_t>(w)) + ";" + std::to_string(w) + ";" +
                    std::to_string(v) + ";" + std::to_string(w) + "\n";
    }
    ASSERT_TRUE(closeTrace(traceFile, "t.txt"));
    EXPECT_EQ(readFile(dir.file("t.txt")), expected);
}

TEST(Trace, OpenFailureNamesThePath)
{
    TempDir dir;
    std::string path = dir.file("no/such/dir/t.txt");
    TraceFile traceFile;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(openTrace(path.c_str(), traceFile));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to open trace file: " + path + "\n");
}

TEST(Trace, FullDiskFailsTheClose)
{
    TraceFile traceFile;
    ASSERT_TRUE(openTrace("/dev/full", traceFile));
    for (uint32_t i = 0; i < 100000; ++i)
        writeTraceLine(traceFile, TraceLine{i, 1, 2, 3, 4});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(closeTrace(traceFile, "/dev/full"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to write trace file: /dev/full\n");
}

TEST(Trace, FullDiskFailsTheCloseOfAShortTrace)
{
    // Only the header: nothing reaches the disk before the close.
    TraceFile traceFile;
    ASSERT_TRUE(openTrace("/dev/full", traceFile));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(closeTrace(traceFile, "/dev/full"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to write trace file: /dev/full\n");
}

TEST(Trace, ReadTraceHandsOverEveryLineWithItsNumberAndStopsAtTheFirstFault)
{
    TempDir dir;
    std::string path = dir.file("t.txt");
    struct Case {
        const char* name;
        std::string text;
        uint32_t refuseFrame; // the callback returns false for this frame id (0: never)
        bool result;
        std::string taken; // "frameId@lineNumber " of each line handed over
        std::string message;
    };
    const Case cases[] = {
        {"whole", std::string(TRACE_HEADER) + "0;0;0;40;33\n2;1;40;-1;33\n3;1;60;80;33\n", 0, true,
         "0@2 2@3 3@4 ", ""},
        {"header alone", TRACE_HEADER, 0, true, "", ""},
        {"stopped by the callback", std::string(TRACE_HEADER) + "0;0;0;40;33\n2;1;40;-1;33\n3;1;60;80;33\n", 2, false,
         "0@2 2@3 ", ""},
        {"damaged line", std::string(TRACE_HEADER) + "0;0;0;40;33\n1;x\n2;1;40;60;33\n", 0, false, "0@2 ",
         path + ": line 3: not five numbers frameId;rtpSeqNo;rtpTs;rcvTime;size in their ranges: \"1;x\"\n"},
        {"no header", "0;0;0;40;33\n", 0, false, "",
         path + ": line 1: not a trace: the first line is not \"# frameId;rtpSeqNo;rtpTs;rcvTime;size\"\n"},
    };
    for (const Case& c : cases) {
        writeFile(path, c.text);
        std::string taken;
        testing::internal::CaptureStderr();
        bool result = readTrace(path.c_str(), [&](const TraceLine& line, uint64_t lineNumber) {
            taken += std::to_string(line.frameId) + "@" + std::to_string(lineNumber) + " ";
            return line.frameId != c.refuseFrame || c.refuseFrame == 0;
        });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(taken, c.taken) << c.name;
    }
}

namespace {

// Reads the trace at `path` to its end: its lines as the writer prints them
// and what the reader printed; false on a fault.
bool readWhole(const std::string& path, std::string& lines, std::string& printed)
{
    testing::internal::CaptureStderr();
    bool read = readTrace(path.c_str(), [&lines](const TraceLine& line, uint64_t) {
        lines += std::to_string(line.frameId) + ";" + std::to_string(line.rtpSeqNo) + ";" + std::to_string(line.rtpTs) +
                 ";" + std::to_string(line.rcvTime) + ";" + std::to_string(line.size) + "\n";
        return true;
    });
    printed = testing::internal::GetCapturedStderr();
    return read;
}

} // namespace

// Lines straddle the reader's 1 MiB blocks; every one comes back, from a file
// and from a pipe, and a last line without its line break counts too.
TEST(TraceReader, LinesAcrossItsBlocksComeBackWhole)
{
    std::string lines;
    for (uint32_t i = 0; i < 120000; ++i)
        lines += std::to_string(i) + ";" + std::to_string(i % 65536) + ";" + std::to_string(20 * i) + ";" +
                 (i % 7 == 0 ? std::string("-1") : std::to_string(20 * i + i % 150)) + ";" + std::to_string(i % 34) +
                 "\n";
    std::string file = TRACE_HEADER + lines;
    ASSERT_GT(file.size(), size_t{2} << 20);
    TempDir dir;
    writeFile(dir.file("t.txt"), file);
    writeFile(dir.file("open.txt"), file.substr(0, file.size() - 1));
    PipeFeeder pipe(file);
    for (const std::string& path : {dir.file("t.txt"), dir.file("open.txt"), pipe.path}) {
        std::string got, fault;
        EXPECT_TRUE(readWhole(path, got, fault)) << fault;
        EXPECT_TRUE(got == lines) << path;
    }
}

// A line longer than the reader's block is one damaged line, shown cut at 256
// characters; the line number counts it once.
TEST(TraceReader, ALineLongerThanABlockIsOneDamagedLine)
{
    TempDir dir;
    std::string path = dir.file("t.txt");
    writeFile(path, TRACE_HEADER + std::string("1;1;20;40;33\n") + "2;2;40;" + std::string(3 << 20, '7') + "\n" +
                        "3;3;60;80;33\n");
    std::string got, fault;
    EXPECT_FALSE(readWhole(path, got, fault));
    EXPECT_EQ(got, "1;1;20;40;33\n");
    EXPECT_EQ(fault, path + ": line 3: not five numbers frameId;rtpSeqNo;rtpTs;rcvTime;size in their ranges: \"2;2;40;" +
                         std::string(256 - 7, '7') + "\"\n");
}

// Every number of a line is read as its digits say: up to ten of them, no
// leading zero, within the field's range, followed by ';' or the line's end.
// Numbers of every length, alone and followed by the characters on either
// side of '0'..'9' and bytes from 0x80 on (the reader takes up to eight
// digits at once), as a middle field and as the last, against a plain reading.
TEST(TraceReader, EveryNumberIsReadAsItsDigitsSay)
{
    std::vector<std::string> numbers = {"0", "00", "01", "7", "10", "65535", "65536", "99999999", "100000000",
                                        "4294967295", "4294967296", "9999999999", "10000000000", "0000000001",
                                        "12345678901", ""};
    for (size_t n = 1; n <= 12; ++n) {
        numbers.push_back(std::string(n, '9'));
        numbers.push_back("1" + std::string(n - 1, '0'));
        std::string counting;
        for (size_t k = 0; k < n; ++k)
            counting += static_cast<char>('1' + k % 9);
        numbers.push_back(counting);
    }
    const std::vector<std::string> tails = {"", "/", ":", "a", " ", "\x80", "\xFF", "-", "5;", "\t"};
    auto valid = [](const std::string& number, uint64_t high) {
        if (number.empty() || number.size() > 10 || (number[0] == '0' && number.size() > 1))
            return false;
        return std::stoull(number) <= high;
    };
    TempDir dir;
    std::string path = dir.file("t.txt");
    for (const std::string& number : numbers) {
        for (const std::string& tail : tails) {
            struct Place {
                std::string line, readBack;
                uint64_t high;
            };
            // Only a number alone is a field; anything after its digits but ';' or the end damages the line.
            const std::string n = valid(number, UINT64_MAX) ? std::to_string(std::stoull(number)) : "";
            const Place places[] = {{"1;2;" + number + tail + ";40;33", "1;2;" + n + ";40;33\n", UINT32_MAX},
                                    {"1;2;40;60;" + number + tail, "1;2;40;60;" + n + "\n", MAX_FRAME_WORDS / 8}};
            for (const Place& place : places) {
                writeFile(path, TRACE_HEADER + place.line + "\n");
                std::string got, fault;
                const bool read = readWhole(path, got, fault);
                const bool want = tail.empty() && valid(number, place.high);
                EXPECT_EQ(read, want) << place.line << " " << fault;
                if (read && want) {
                    EXPECT_EQ(got, place.readBack) << place.line;
                }
            }
        }
    }
}
