#include "formats/trace.h"

#include <gtest/gtest.h>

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
