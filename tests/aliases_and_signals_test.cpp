// Runs that would lose a file: an output that names an input or the other
// output, and writes cut short by a closed pipe or a file-size limit. Each
// must end in its message and a failure status, never a silent success.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testutil.h"

namespace {

const std::string HEADER = "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n";

// How a second path comes to name an existing file.
enum class Alias { SamePath, Symlink, HardLink, DevFd };

const char* aliasName(Alias alias)
{
    switch (alias) {
    case Alias::SamePath: return "same path";
    case Alias::Symlink: return "symlink";
    case Alias::HardLink: return "hard link";
    case Alias::DevFd: return "/dev/fd/3";
    }
    return "";
}

// A path that names `target` through `alias`; a symlink may point at a file
// that does not exist yet.
std::string aliasOf(Alias alias, const std::string& target, const std::string& linkPath)
{
    switch (alias) {
    case Alias::SamePath: return target;
    case Alias::Symlink: EXPECT_EQ(symlink(target.c_str(), linkPath.c_str()), 0); return linkPath;
    case Alias::HardLink: EXPECT_EQ(link(target.c_str(), linkPath.c_str()), 0); return linkPath;
    case Alias::DevFd: return "/dev/fd/3";
    }
    return target;
}

// Runs delayline; with DevFd, descriptor 3 is open for reading on `fd3Target`.
RunResult runDelayline(const std::vector<std::string>& args, const std::string& fd3Target = "")
{
    std::string redirect = fd3Target.empty() ? "" : " 3<'" + fd3Target + "'";
    std::vector<std::string> shellArgs{"-c", "exec \"$0\" \"$@\"" + redirect, DELAYLINE_BIN};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    return runProgram("/bin/sh", shellArgs);
}

} // namespace

TEST(Aliases, AnOutputThatIsAnInputOrTheTraceIsRefused)
{
    const std::string profileBytes = "0 30\n";
    const std::string inputBytes = g192Stream({8, 8});
    const std::string traceBytes = HEADER + "0;0;0;0;1\n1;1;20;50;1\n";
    enum class Target { Input, Profile, Trace };
    struct Case {
        bool output; // else the trace aliases the target
        Target target;
        std::string message;
    };
    const Case cases[] = {
        {true, Target::Input, "Output file is the same file as the G.192 input bitstream: "},
        {true, Target::Profile, "Output file is the same file as the delay and error profile: "},
        {false, Target::Input, "Trace file is the same file as the G.192 input bitstream: "},
        {false, Target::Profile, "Trace file is the same file as the delay and error profile: "},
        {true, Target::Trace, "Output file is the same file as the trace file: "},
    };
    for (const Case& c : cases) {
        for (Alias alias : {Alias::SamePath, Alias::Symlink, Alias::HardLink, Alias::DevFd}) {
            TempDir dir;
            std::string profile = dir.file("p.txt"), input = dir.file("in.g192");
            std::string output = dir.file("out.rtp"), trace = dir.file("trace.txt");
            writeFile(profile, profileBytes);
            writeFile(input, inputBytes);
            std::string target = c.target == Target::Input ? input : c.target == Target::Profile ? profile : trace;
            // A hard link or an open descriptor needs the trace to exist beforehand.
            if (c.target == Target::Trace && (alias == Alias::HardLink || alias == Alias::DevFd))
                writeFile(trace, "old trace");
            std::string aliased = aliasOf(alias, target, dir.file("link"));
            (c.output ? output : trace) = aliased;
            std::string what = std::string(aliasName(alias)) + ": " + c.message;

            RunResult r = runDelayline({profile, input, output, trace, "1"}, alias == Alias::DevFd ? target : "");
            EXPECT_EQ(r.status, 255) << what;
            EXPECT_EQ(r.err, c.message + aliased + "\n") << what;
            EXPECT_EQ(readFile(profile), profileBytes) << what;
            EXPECT_EQ(readFile(input), inputBytes) << what;
            if (c.target == Target::Trace) {
                EXPECT_EQ(readFile(dir.file("trace.txt")), traceBytes) << what; // the trace as written, whole
            } else {
                EXPECT_FALSE(fileExists(dir.file("out.rtp"))) << what;
                EXPECT_FALSE(fileExists(dir.file("trace.txt"))) << what;
            }
        }
    }
}

TEST(Aliases, DevicesAreNotCompared)
{
    TempDir dir;
    writeFile(dir.file("p.txt"), "0");
    writeFile(dir.file("in.g192"), g192Stream({8, 8}));
    RunResult r = runDelayline({dir.file("p.txt"), dir.file("in.g192"), "/dev/null", "/dev/null", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// The output's room is claimed on the disk before it is written; a write that
// fails part way must not leave the rest of that room taken by the file.
TEST(WriteSignals, AFailedOutputKeepsNoRoomPastItsEnd)
{
    TempDir dir;
    std::string profile = dir.file("p.txt"), input = dir.file("in.g192"), output = dir.file("o.rtp");
    writeFile(profile, "0");
    writeFile(input, g192Stream(std::vector<uint16_t>(300, 10000))); // 6 MB of output
    RunResult r = runUnderBash("ulimit -f 100; exec \"$0\" \"$@\"", DELAYLINE_BIN,
                               {profile, input, output, dir.file("t.txt"), "1"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Failed to write output file: " + output + "\n");
    struct stat st {};
    ASSERT_EQ(stat(output.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 100 * 1024); // bash counts the limit in KiB
    EXPECT_LE(st.st_blocks * 512, st.st_size + 64 * 1024) << "blocks past the end are still claimed";
}

TEST(WriteSignals, AClosedPipeOrAFileSizeLimitIsAReportedWriteFailure)
{
    TempDir dir;
    std::string profile = dir.file("p.txt"), input = dir.file("in.g192"), output = dir.file("o.rtp");
    std::string trace = dir.file("t.txt");
    writeFile(profile, "0");
    writeFile(input, g192Stream(std::vector<uint16_t>(300, 10000))); // 6 MB of output
    const std::string closedPipe = "set -o pipefail; \"$0\" \"$@\" | head -c 10 >/dev/null";
    const std::string sizeLimit = "ulimit -f 100; exec \"$0\" \"$@\"";
    struct Case {
        const char* name;
        std::string script;
        std::string program;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"delayline into a closed pipe", closedPipe, DELAYLINE_BIN, {profile, input, "/dev/stdout", trace, "1"}, 255,
         "Failed to write output file: /dev/stdout\n"},
        {"delayline over a file-size limit", sizeLimit, DELAYLINE_BIN, {profile, input, output, trace, "1"}, 255,
         "Failed to write output file: " + output + "\n"},
        {"delayline-gen into a closed pipe", closedPipe, DELAYLINE_GEN_BIN,
         {"bitstream", "/dev/stdout", "--frames", "1000"}, 1, "/dev/stdout: cannot write: Broken pipe\n"},
        {"delayline-gen over a file-size limit", sizeLimit, DELAYLINE_GEN_BIN,
         {"profile", output, "--slots", "100000"}, 1, output + ": cannot write: File too large\n"},
        {"delayline-dump over a file-size limit", sizeLimit + " > " + dir.file("table.txt"), DELAYLINE_DUMP_BIN,
         {dir.file("big.rtp")}, 1, "delayline-dump: cannot write standard output\n"},
        {"delayline-dump --help on a full disk", "exec \"$0\" \"$@\" > /dev/full", DELAYLINE_DUMP_BIN, {"--help"}, 1,
         "delayline-dump: cannot write standard output\n"},
        {"delayline-gen --help on a full disk", "exec \"$0\" \"$@\" > /dev/full", DELAYLINE_GEN_BIN, {"--help"}, 1,
         "delayline-gen: cannot write standard output\n"},
    };
    // 20 000 records make a table of well over 100 KB.
    std::string big;
    for (int i = 0; i < 20000; ++i)
        big += rtpRecord(1000000 + i, static_cast<uint16_t>(i), 20 * i, g192Frame(0));
    writeFile(dir.file("big.rtp"), big);
    for (const Case& c : cases) {
        RunResult r = runUnderBash(c.script, c.program, c.args);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
    // A reader that stops early ends the dump quietly, as it ends any filter.
    RunResult quiet = runUnderBash("\"$0\" \"$@\" | head -c 10 >/dev/null", DELAYLINE_DUMP_BIN, {dir.file("big.rtp")});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
}
