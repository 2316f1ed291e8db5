// Runs the real delayline on small inputs built here and compares the exit
// status, stdout, stderr and the exact bytes of both files it leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"

namespace {

const std::string HEADER = "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n";

// The G.192 bytes of frame i of g192Stream(lengths).
std::string streamFrame(const std::vector<uint16_t>& lengths, size_t i)
{
    // A frame takes 4 bytes of header and 2 bytes for each unit of its length. With lengths 8, 8,
    // 8, frame 1 starts at byte 20 and is 20 bytes long.
    size_t at = 0;
    for (size_t k = 0; k < i; ++k)
        at += 4 + 2 * lengths[k];
    return g192Stream(lengths).substr(at, 4 + 2 * lengths[i]);
}

// Gives each test a fresh folder and the four paths in it; no file exists there until a test or a
// run writes it. dir must stay the first member, as the path initialisers use it.
struct Run : testing::Test {
    TempDir dir;
    std::string profile = dir.file("profile.txt");
    std::string input = dir.file("in.g192");
    std::string output = dir.file("out.rtp");
    std::string trace = dir.file("trace.txt");

    // Also checks what holds for each run made through it: nothing on stdout, and on success an
    // output file that passes the companion's check. args[2] is the output path and is looked at
    // only after status 0, so a case may pass fewer arguments if it expects a failure.
    RunResult run(const std::vector<std::string>& args, const std::string& stdinBytes = "")
    {
        RunResult result = runProgram(DELAYLINE_BIN, args, stdinBytes);
        EXPECT_EQ(result.out, "");
        if (result.status == 0) {
            // Every output delayline writes is one its companion accepts.
            RunResult check = runProgram(DELAYLINE_DUMP_BIN, {"--check", args[2]});
            EXPECT_EQ(check.status, 0) << check.err;
        }
        return result;
    }
    RunResult runWith(const std::string& n, const std::string& offset = "")
    {
        // An empty offset leaves the argument out altogether, which is not the same as passing an
        // empty string.
        std::vector<std::string> args{profile, input, output, trace, n};
        if (!offset.empty())
            args.push_back(offset);
        return run(args);
    }
};

} // namespace

TEST_F(Run, WorkedExample)
{
    const std::vector<uint16_t>& lengths = WORKED_EXAMPLE_LENGTHS;
    writeFile(profile, "150 10 -1 0\n");
    writeFile(input, g192Stream(lengths));
    RunResult r = runWith("2");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(trace), HEADER + WORKED_EXAMPLE_TRACE);
    // Records are ordered by receive time, not by input position. Frames 6 and 7 take delay 0 and
    // arrive at 120 + 0 = 120, ahead of frames 0 and 1 at 0 + 150 = 150. Frames 8 and 9 start the
    // profile again: 160 + 150 = 310. Both frames of a packet share its sequence number and
    // receive time, but keep their own time stamps, 20 apart.
    EXPECT_EQ(readFile(output), rtpRecord(120, 2, 120, streamFrame(lengths, 6)) +
                                    rtpRecord(120, 2, 140, streamFrame(lengths, 7)) +
                                    rtpRecord(150, 0, 0, streamFrame(lengths, 0)) +
                                    rtpRecord(150, 0, 20, streamFrame(lengths, 1)) +
                                    rtpRecord(310, 3, 160, streamFrame(lengths, 8)) +
                                    rtpRecord(310, 3, 180, streamFrame(lengths, 9)));
}

TEST_F(Run, OffsetAndOneFramePerPacket)
{
    std::vector<uint16_t> lengths{8, 8, 8};
    writeFile(profile, "50 10 -1");
    writeFile(input, g192Stream(lengths));
    RunResult r = runWith("1", "-2"); // 2^32 - 2 mod 3 = 2: entries -1, 50, 10
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // A lost packet keeps its trace row, with -1 as the receive time, and uses up sequence number
    // 0, but it has no record in the output.
    EXPECT_EQ(readFile(trace), HEADER + "0;0;0;-1;1\n1;1;20;70;1\n2;2;40;90;1\n");
    EXPECT_EQ(readFile(output),
              rtpRecord(70, 1, 20, streamFrame(lengths, 1)) + rtpRecord(90, 2, 40, streamFrame(lengths, 2)));
}

// Zero bytes end on a frame boundary, so this is a successful run and not a premature end. Both
// files are still created.
TEST_F(Run, EmptyInputGivesEmptyOutputAndHeaderOnlyTrace)
{
    writeFile(profile, "0");
    writeFile(input, "");
    RunResult r = runWith("1");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(trace), HEADER);
    EXPECT_EQ(readFile(output), "");
}

TEST_F(Run, LargestFrame)
{
    writeFile(profile, "7");
    // 10000 is the largest length accepted; 10001 is refused in InputErrorsTouchNoFile. The trace
    // gives the size in bytes: 10000 / 8 = 1250.
    writeFile(input, g192Frame(10000));
    RunResult r = runWith("1");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(trace), HEADER + "0;0;0;7;1250\n");
    EXPECT_EQ(readFile(output), rtpRecord(7, 0, 0, g192Frame(10000)));
}

TEST_F(Run, InputsFromPipes)
{
    writeFile(input, g192Stream({16, 16}));
    RunResult r = run({"/dev/stdin", input, output, trace, "1"}, "5\n-1\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(trace), HEADER + "0;0;0;5;2\n1;1;20;-1;2\n");

    writeFile(profile, "5");
    // A profile of one entry is used again for the next packet: 20 + 5 = 25.
    r = run({profile, "/dev/stdin", output, trace, "1"}, g192Stream({16, 16}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(trace), HEADER + "0;0;0;5;2\n1;1;20;25;2\n");
}

TEST_F(Run, AMappedFileAndAPipeOfTheSameBytesGiveTheSameFiles)
{
    // Regular files are mapped, pipes are read: both must give the same run.
    const std::string profileBytes = "40 -1 95 0 300\n";
    // Eleven frames at two per packet leave the last one without a partner. The lengths also
    // include 0 and some that are not multiples of 8.
    const std::string inputBytes = g192Stream({8, 0, 264, 264, 16, 1, 264, 40, 40, 9, 264});
    writeFile(profile, profileBytes);
    writeFile(input, inputBytes);
    ASSERT_EQ(runWith("2", "3").status, 0);
    // Both files have to be read now, because the second run writes to the same paths. The check
    // for a non-empty output keeps the comparison from passing on two empty files.
    const std::string mappedTrace = readFile(trace), mappedOutput = readFile(output);
    ASSERT_NE(mappedOutput, "");

    // Standard input can carry just one of the two inputs, so the profile comes through a pipe
    // with a path of its own.
    PipeFeeder profilePipe(profileBytes);
    RunResult r = run({profilePipe.path, "/dev/stdin", output, trace, "2", "3"}, inputBytes);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(trace), mappedTrace);
    EXPECT_EQ(readFile(output), mappedOutput);
}

TEST_F(Run, AnInputCutShortDuringTheRunIsAFailureNotABusError)
{
    // The output is a FIFO: once the test has read a little of it, delayline
    // waits inside its writes with the input mapped; then the input is
    // truncated under it, and the rest of the output is drained.
    writeFile(profile, "0");
    writeFile(input, g192Stream(std::vector<uint16_t>(300, 10000)));
    std::string fifo = dir.file("out.fifo");
    // The shell holds the FIFO open as descriptor 3 from before head until after cat, so the
    // writer never loses its reader between them. The output is about 6 MB (300 frames of 20004
    // bytes, plus headers), so much of it is still unwritten when the input is cut. cat then lets
    // the blocked write go on, and wait $! makes delayline's status the shell's own. Exit 9 tells
    // a failed mkfifo apart.
    RunResult r = runProgram("/bin/bash", {"-c",
                                           "mkfifo \"$4\" || exit 9; \"$0\" \"$1\" \"$2\" \"$4\" \"$3\" 1 & "
                                           "exec 3<\"$4\"; head -c 100000 <&3 >/dev/null; truncate -s 0 \"$2\"; "
                                           "cat <&3 >/dev/null; wait $!",
                                           DELAYLINE_BIN, profile, input, trace, fifo});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Failed to read G.192 input bitstream: " + input + "\n");
}

TEST_F(Run, CommandLineErrorsTouchNoFile)
{
    std::string usage = delaylineUsage(DELAYLINE_BIN);
    // The inputs are valid and both result files hold old text, so the command line alone can
    // cause the failure, and a file opened for writing too early would show as lost text.
    writeFile(profile, "0");
    writeFile(input, g192Stream({8}));
    writeFile(output, "old output");
    writeFile(trace, "old trace");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{profile, input, output, trace}, usage},
        {{profile, input, output, trace, "1", "0", "extra"}, usage},
        {{}, usage},
        {{profile, input, output, trace, "3"}, "Unexpected number of frames per packet: 3\n"},
        {{profile, input, output, trace, "abc"}, "Unexpected number of frames per packet: 0\n"},
        {{profile, input, output, trace, "0", "1"}, "Unexpected number of frames per packet: 0\n"},
    };
    for (const Case& c : cases) {
        RunResult r = run(c.args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(readFile(output), "old output");
        EXPECT_EQ(readFile(trace), "old trace");
    }
}

TEST_F(Run, InputErrorsTouchNoFile)
{
    struct Case {
        const char* name;
        std::string profileBytes; // not written when empty
        std::string inputBytes;   // not written when empty
        std::string profilePath;
        std::string inputPath;
        std::string err;
    };
    std::string missingProfile = dir.file("none.txt");
    std::string missingInput = dir.file("none.g192");
    // With both files missing the profile is the one reported, so it is loaded first. A folder can
    // be opened for reading but not read, hence "read" and not "open" in its messages. The
    // truncated frame keeps 10 of its 20 bytes: the whole header and 6 bytes of data.
    const Case cases[] = {
        {"both missing", "", "", missingProfile, missingInput,
         "Failed to open delay and error profile: " + missingProfile + "\n"},
        {"profile empty", " \n", g192Stream({8}), profile, input,
         "Failed to parse delay and error profile - file empty: " + profile + "\n"},
        {"profile bad", "10 20 x", g192Stream({8}), profile, input,
         "Failed to parse delay and error profile: " + profile + "\n"},
        {"profile is a folder", "", g192Stream({8}), dir.path, input,
         "Failed to read delay and error profile: " + dir.path + "\n"},
        {"input missing", "0", "", profile, missingInput,
         "Failed to open G.192 input bitstream: " + missingInput + "\n"},
        {"input is a folder", "0", "", profile, dir.path, "Failed to read G.192 input bitstream: " + dir.path + "\n"},
        {"wrong sync word", "0", le16(0x6B20) + le16(0), profile, input,
         "Invalid input bitstream: wrong G192 sync word\n"},
        {"frame too large", "0", le16(0x6B21) + le16(10001), profile, input, "Frame is too large: size=10001\n"},
        {"truncated size", "0", g192Stream({8}) + le16(0x6B21), profile, input,
         "Premature end of input file: cannot read frame size\n"},
        {"truncated frame", "0", g192Stream({8}).substr(0, 10), profile, input,
         "Premature end of input file: cannot read frame\n"},
    };
    for (const Case& c : cases) {
        // Files stay from one case to the next, so a case that writes none must name a path that
        // does not depend on them, as the missing and folder cases do.
        if (!c.profileBytes.empty())
            writeFile(profile, c.profileBytes);
        if (!c.inputBytes.empty())
            writeFile(input, c.inputBytes);
        writeFile(output, "old output");
        writeFile(trace, "old trace");
        RunResult r = run({c.profilePath, c.inputPath, output, trace, "2"});
        EXPECT_EQ(r.status, 255) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(readFile(output), "old output") << c.name;
        EXPECT_EQ(readFile(trace), "old trace") << c.name;
    }
}

// The trace is opened before the output, so a failure here must leave no output file behind.
TEST_F(Run, TraceThatCannotBeCreated)
{
    writeFile(profile, "0");
    writeFile(input, g192Stream({8}));
    std::string badTrace = dir.file("no/such/trace.txt");
    RunResult r = run({profile, input, output, badTrace, "1"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Failed to open trace file: " + badTrace + "\n");
    EXPECT_FALSE(fileExists(output));
}

// /dev/full opens normally and fails on writing. Three short rows may sit in a buffer until the
// file is flushed, so the error has to be noticed at that point, and before the output is created.
TEST_F(Run, TraceOnAFullDisk)
{
    writeFile(profile, "0");
    writeFile(input, g192Stream({8, 8, 8}));
    RunResult r = run({profile, input, output, "/dev/full", "1"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Failed to write trace file: /dev/full\n");
    EXPECT_FALSE(fileExists(output));
}

TEST_F(Run, OutputThatCannotBeCreatedLeavesTheTraceComplete)
{
    writeFile(profile, "0");
    writeFile(input, g192Stream({8, 8}));
    std::string badOutput = dir.file("no/such/out.rtp");
    RunResult r = run({profile, input, badOutput, trace, "2"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Failed to open RTP/G.192 output bitstream: " + badOutput + "\n");
    // The trace is finished before the output is opened, so it survives whole. Frame 1 has time
    // stamp 20 but receive time 0, that of the packet it shares with frame 0.
    EXPECT_EQ(readFile(trace), HEADER + "0;0;0;0;1\n1;0;20;0;1\n");
}

TEST_F(Run, OutputOnAFullDisk)
{
    // Several megabytes of output: far beyond the writer's buffer.
    writeFile(profile, "0");
    writeFile(input, g192Stream(std::vector<uint16_t>(300, 10000)));
    RunResult r = run({profile, input, "/dev/full", trace, "1"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Failed to write output file: /dev/full\n");
    std::string expected = HEADER;
    // With one frame per packet and delay 0, frame number and sequence number agree, and receive
    // time equals time stamp. Frame 3 gives "3;3;60;60;1250".
    for (int i = 0; i < 300; ++i)
        expected += std::to_string(i) + ";" + std::to_string(i) + ";" + std::to_string(20 * i) + ";" +
                    std::to_string(20 * i) + ";1250\n";
    EXPECT_EQ(readFile(trace), expected);
}

TEST_F(Run, OutOfMemoryIsReportedNotACrash)
{
#ifdef DELAYLINE_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    // 64 MB of input under a 48 MB address-space limit: the input buffer cannot be had.
    writeFile(profile, "0");
    // 6000 frames of 10004 bytes and 4000000 zero bytes make 64024000 bytes. The zeros are no sync
    // word, so a run that did load the file would end with another message.
    writeFile(input, g192Stream(std::vector<uint16_t>(6000, 5000)) + std::string(4000000, '\0'));
    writeFile(trace, "old trace");
    // ulimit -v counts in units of 1024 bytes, so 49152 is 48 MB. exec puts delayline in the
    // shell's place with the limit in force, and its status is the one returned.
    RunResult r = runProgram("/bin/sh", {"-c", "ulimit -v 49152 && exec \"$0\" \"$@\"", DELAYLINE_BIN, profile, input,
                                         output, trace, "1"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Out of memory\n");
    EXPECT_EQ(readFile(trace), "old trace");
    EXPECT_FALSE(fileExists(output));
}
