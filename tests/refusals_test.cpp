// Inputs that are not what a tool reads, and values a tool cannot hold: each
// must be refused with its one line, leaving the folder as it was, never
// taken in silence nor read forever. /dev/zero stands for an endless input
// of another kind: it must be refused by its first bytes, within a bound of
// time and memory only a program that reads it all would miss.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "safetytable.h"
#include "testutil.h"

namespace {

const std::string HEADER = "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n";
const std::string NOT_FIVE = "line 2: not five numbers frameId;rtpSeqNo;rtpTs;rcvTime;size in their ranges: ";

// Started under a time limit and, outside the sanitizer build (whose shadow
// memory needs more), a limit of address space far below what reading
// /dev/zero for that long would take.
std::string bounded()
{
#ifdef DELAYLINE_SANITIZED
    return "exec timeout 30 \"$0\" \"$@\"";
#else
    return "ulimit -v 400000; exec timeout 30 \"$0\" \"$@\"";
#endif
}

// A trace whose first line is its header, then endless zeros, on standard input.
std::string headerThenZeros()
{
    return "set -o pipefail; { printf '" + HEADER.substr(0, HEADER.size() - 1) +
           "\\n'; cat /dev/zero; } | { " + bounded() + "; }";
}

} // namespace

TEST(Refusals, EndlessInputsOfAnotherKindEndAtTheirFirstBytes)
{
    const std::string notTrace =
        ": line 1: not a trace: the first line is not \"# frameId;rtpSeqNo;rtpTs;rcvTime;size\"\n";
    const std::string zeros = "\"" + [] {
        std::string s;
        for (int i = 0; i < 256; ++i)
            s += "\\x00";
        return s;
    }() + "\"\n";
    struct ToolCase {
        const char* program;
        Case c;
    };
    const std::vector<ToolCase> cases = {
        {DELAYLINE_BIN,
         {"delayline: the bitstream /dev/zero", "", {"p.txt", "/dev/zero", "o.rtp", "t.txt", "2"}, 255,
          "Invalid input bitstream: wrong G192 sync word\n", {}, {}, "", "", "", bounded()}},
        {DELAYLINE_BIN,
         {"delayline: the profile /dev/zero", "", {"/dev/zero", "b.g192", "o.rtp", "t.txt", "2"}, 255,
          "Failed to parse delay and error profile: /dev/zero\n", {}, {}, "", "", "", bounded()}},
        {DELAYLINE_PLOT_BIN,
         {"plot: /dev/zero", "", {"/dev/zero", "o.svg"}, 1, "/dev/zero" + notTrace, {}, {}, "", "", "", bounded()}},
        {DELAYLINE_PLAYOUT_BIN,
         {"playout: /dev/zero", "", {"/dev/zero", "--svg", "o.svg"}, 1, "/dev/zero" + notTrace, {}, {}, "", "", "",
          bounded()}},
        {DELAYLINE_PLAYOUT_BIN,
         {"playout: a header, then zeros", "", {"/dev/stdin"}, 1, "/dev/stdin: " + NOT_FIVE + zeros, {}, {}, "", "",
          "", headerThenZeros()}},
        {DELAYLINE_PLOT_BIN,
         {"plot: a header, then zeros", "", {"/dev/stdin", "o.svg"}, 1, "/dev/stdin: " + NOT_FIVE + zeros, {}, {}, "",
          "", "", headerThenZeros()}},
    };
    for (const ToolCase& tc : cases)
        runTable(tc.program, {{"p.txt", "0 40\n"}, {"b.g192", g192Stream({8, 8})}}, {tc.c});
}

// A NUL byte is a bad character in every field of a trace line, the last
// one too.
TEST(Refusals, ANulInAnyFieldOfATrace)
{
    const std::string lines[] = {
        std::string("0\0;0;0;50;33", 12), std::string("0;0\0;0;50;33", 12), std::string("0;0;0\0;50;33", 12),
        std::string("0;0;0;5\0000;33", 12), std::string("0;0;0;50;3\0003", 12), std::string("0;0;0;50;33\0", 12),
        std::string("0;0;0;-1;\0", 10),
    };
    const std::string shown[] = {
        "\"0\\x00;0;0;50;33\"", "\"0;0\\x00;0;50;33\"", "\"0;0;0\\x00;50;33\"", "\"0;0;0;5\\x000;33\"",
        "\"0;0;0;50;3\\x003\"", "\"0;0;0;50;33\\x00\"", "\"0;0;0;-1;\\x00\"",
    };
    for (size_t k = 0; k < std::size(lines); ++k) {
        const std::string trace = HEADER + lines[k] + "\n";
        const std::string err = "t.txt: " + NOT_FIVE + shown[k] + "\n";
        runTable(DELAYLINE_PLOT_BIN, {{"t.txt", trace}}, {{"plot", "", {"t.txt", "o.svg"}, 1, err, {}}});
        runTable(DELAYLINE_PLAYOUT_BIN, {{"t.txt", trace}}, {{"playout", "", {"t.txt", "--svg", "o.svg"}, 1, err, {}}});
    }
}

// An entry past 2147483647 ms ends the profile with the slot and the options
// it came from, and no file; one at the largest is written as it is.
TEST(Refusals, GenEntriesPastTheLargestDelay)
{
    const std::string table = "-4096\n0\n4096\n8191\n";
    const std::string largest = "2147483647\n2147483647\n2147483647\n";
    const std::vector<Case> cases = {
        {"profile: --delay and --jitter", "", {"profile", "p.txt", "--slots", "10000", "--delay", "2147483000", "--jitter",
                                              "1000"},
         1, "delayline-gen: slot 0: --delay 2147483000 with --jitter 1000 gives 2147484369 ms, past 2147483647 ms\n",
         {}},
        {"profile: over an earlier file", "echo 4 > p.txt",
         {"profile", "p.txt", "--slots", "10", "--delay", "2147483000", "--jitter", "1e9"}, 1,
         "delayline-gen: slot 0: --delay 2147483000 with --jitter 1000000000 gives 3517045157 ms, past 2147483647 ms\n",
         {"p.txt"}, {{"p.txt", "4\n"}}},
        {"profile: the largest --delay", "", {"profile", "p.txt", "--slots", "3", "--delay", "2147483647"}, 0, "",
         {"p.txt"}, {{"p.txt", largest}}},
        {"profile: all lost", "", {"profile", "p.txt", "--slots", "2", "--delay", "2147483647", "--jitter", "1e9",
                                   "--loss", "0.999999", "--burst", "1e9"},
         0, "", {"p.txt"}, {{"p.txt", "-1\n-1\n"}}},
        {"netem: uniform jitter", "", {"netem", "n.txt", "--slots", "10000", "delay", "2147483000ms", "1000ms"}, 1,
         "delayline-gen: slot 12: delay 2147483000ms 1000ms gives 2147483810 ms, past 2147483647 ms\n", {}},
        {"netem: a table", "", {"netem", "n.txt", "--slots", "10000", "delay", "2147483.5s", "200ms", "distribution",
                                "./t.dist"},
         1, "delayline-gen: slot 3: delay 2147483500ms 200ms distribution ./t.dist gives 2147483700 ms, past 2147483647 ms\n",
         {}},
        {"netem: the largest delay", "", {"netem", "n.txt", "--slots", "3", "delay", "2147483647ms"}, 0, "", {"n.txt"},
         {{"n.txt", largest}}},
    };
    runTable(DELAYLINE_GEN_BIN, {{"t.dist", table}}, cases);
}

// A strategy parameter no double holds, or a BETA whose playout delays would
// not be finite, is a usage error: nothing is printed or drawn.
TEST(Refusals, PlayoutParametersThatAreNotFinite)
{
    // Transits from about -2^31 to 2^31 ms: the largest variation there is.
    const std::string trace =
        HEADER + "0;0;0;0;33\n1;1;320;4294967295;33\n2;2;640;40;33\n4;3;1280;2147483647;33\n5;4;1600;100;33\n";
    const std::string nines(400, '9'), googol = "1" + std::string(308, '0');
    auto refused = [](const std::string& strategy, const std::string& what) {
        return "delayline-playout: --strategy '" + strategy + "': " + what + "\n";
    };
    const std::string beta = "BETA takes a number from 0 to 1000000000, not '";
    const std::vector<Case> cases = {
        {"a BETA of 400 digits", "", {"t.txt", "--strategy", "adaptive:0.5," + nines, "--svg", "o.svg"}, 2,
         refused("adaptive:0.5," + nines, beta + nines + "'"), {}},
        {"a BETA of 1e308", "", {"t.txt", "--strategy", "adaptive:0.5," + googol, "--svg", "o.svg"}, 2,
         refused("adaptive:0.5," + googol, beta + googol + "'"), {}},
        {"an S of 400 digits", "", {"t.txt", "--strategy", "fixed:" + nines + "%", "--svg", "o.svg"}, 2,
         refused("fixed:" + nines + "%", "S takes a number above 0 and below 100, not '" + nines + "'"), {}},
        {"the largest BETA, on the widest transits", "",
         {"t.txt", "--strategy", "adaptive:0.5,1000000000", "--svg", "o.svg"}, 0, "", {"o.svg"}, {}, "o.svg", "<?xml"},
    };
    runTable(DELAYLINE_PLAYOUT_BIN, {{"t.txt", trace}}, cases);
    // The picture of the largest BETA has only finite numbers in it.
    TempDir dir;
    writeFile(dir.file("t.txt"), trace);
    RunResult r = runProgram(DELAYLINE_PLAYOUT_BIN, {dir.file("t.txt"), "--strategy", "adaptive:0.5,1000000000", "--svg",
                                                     dir.file("o.svg")});
    EXPECT_EQ(r.status, 0);
    const std::string svg = readFile(dir.file("o.svg"));
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    EXPECT_EQ(svg.find("inf"), std::string::npos);
    EXPECT_EQ(r.out.find("nan"), std::string::npos);
    EXPECT_EQ(r.out.find("inf"), std::string::npos);
}
