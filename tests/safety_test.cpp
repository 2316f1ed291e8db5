// What the companion tools must never do: replace their own input, turn a
// link into a regular file, leave a half-written file, lose the cause of a
// failed write, or take a bad option in silence. One table per tool; each
// case runs the real executable in a folder of its own and checks its status,
// its exact message, every name in the folder afterwards (no output or
// temporary file left behind on failure) and every input byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "safetytable.h"
#include "testutil.h"

namespace {

// Both frames are received 50 after their RTP timestamps (50 - 0 and 70 - 20). The tools accept
// this trace, so a case that fails does so for the reason in its name.
const std::string TRACE = "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n0;0;0;50;33\n1;1;20;70;33\n";

// On Linux each write to /dev/full fails with ENOSPC. The message begins with the path and not
// with a tool's name, so the tables of three tools can share it.
const std::string NO_SPACE = "/dev/full: cannot write: No space left on device\n";
// The limit survives exec and so binds the tool, which arrives as $0 with its arguments in $@. A
// write past the limit raises SIGXFSZ, which by default kills the process; the expected message
// and status 1 can come only from a tool that ignores or handles that signal.
const std::string SIZE_LIMIT = "ulimit -f 8; exec \"$0\" \"$@\""; // 8 blocks of 512 bytes
const std::string XML = "<?xml";

} // namespace

// The last operand is the output, those before it are traces. Files must be compared by identity
// and not by path, since a symbolic link, a hard link and /dev/fd/3 each reach t.txt under another
// name. Where the output is a link to some other file, the target gets the SVG and the link stays
// a link.
TEST(Safety, Plot)
{
    // The path is appended as given on the command line: for l.svg, a link to t.txt, the message
    // ends in l.svg.
    const std::string same = "delayline-plot: SVG file is the same file as the trace: ";
    // After the arguments come status, stderr, names expected besides the inputs, files with their
    // exact bytes, the produced file with its prefix, the path that must stay a link, and the
    // shell line that starts the tool. tab.txt is malformed, yet as an output it must give the
    // same-file message and no parse error. Without pipefail the pipeline's status would be cat's.
    // The 2000-character title takes the SVG past the limit, and o.svg must then still hold its
    // old bytes.
    const std::vector<Case> cases = {
        {"the output is the trace", "", {"t.txt", "t.txt"}, 1, same + "t.txt\n", {}},
        {"the output is the second of two traces", "", {"t.txt", "tab.txt", "tab.txt"}, 1, same + "tab.txt\n", {}},
        {"a symbolic link to the trace", "ln -s t.txt l.svg", {"t.txt", "l.svg"}, 1, same + "l.svg\n", {"l.svg"}},
        {"a hard link to the trace", "ln t.txt h.svg", {"t.txt", "h.svg"}, 1, same + "h.svg\n", {"h.svg"},
         {{"h.svg", TRACE}}},
        {"the trace open as /dev/fd/3", "", {"t.txt", "/dev/fd/3"}, 1, same + "/dev/fd/3\n", {}, {}, "", "", "",
         "exec \"$0\" \"$@\" 3<t.txt"},
        {"a link to a file still to come", "ln -s new.svg l.svg", {"t.txt", "l.svg"}, 0, "", {"l.svg", "new.svg"}, {},
         "new.svg", XML, "l.svg"},
        {"a link into another folder, written over", "mkdir sub && echo old > sub/p.svg && ln -s sub/p.svg l.svg",
         {"t.txt", "l.svg"}, 0, "", {"l.svg", "sub", "sub/p.svg"}, {}, "sub/p.svg", XML, "l.svg"},
        {"a link to standard output, a regular file", "ln -s /proc/self/fd/1 o.svg", {"t.txt", "o.svg"}, 0, "",
         {"o.svg", "got.svg"}, {}, "got.svg", XML, "o.svg", "exec \"$0\" \"$@\" > got.svg"},
        {"a link to standard output, a pipe", "ln -s /proc/self/fd/1 o.svg", {"t.txt", "o.svg"}, 0, "",
         {"o.svg", "got.svg"}, {}, "got.svg", XML, "o.svg", "set -o pipefail; \"$0\" \"$@\" | cat > got.svg"},
        {"an empty path", "", {"t.txt", ""}, 1, ": cannot create: No such file or directory\n", {}},
        {"a folder that does not exist", "", {"t.txt", "no/o.svg"}, 1,
         "no/o.svg: cannot create: No such file or directory\n", {}},
        {"a full disk", "", {"t.txt", "/dev/full"}, 1, NO_SPACE, {}},
        {"past a file-size limit, over an earlier file", "echo old > o.svg", {"t.txt", "o.svg"}, 1,
         "o.svg: cannot write: File too large\n", {"o.svg"}, {{"o.svg", "old\n"}}, "", "", "",
         "ulimit -f 1; exec \"$0\" \"$@\" --title \"$(head -c 2000 /dev/zero | tr '\\0' x)\""},
        {"-- before operands that start with '-'", "cp t.txt ./-t.txt", {"--", "-t.txt", "-o.svg"}, 0, "",
         {"-t.txt", "-o.svg"}, {}, "-o.svg", XML},
        {"an unknown option", "", {"t.txt", "o.svg", "--colour"}, 2, "delayline-plot: unknown option '--colour'\n", {}},
        {"a line ending in CR", "", {"cr.txt", "o.svg"}, 1,
         "cr.txt: line 2: not five numbers frameId;rtpSeqNo;rtpTs;rcvTime;size in their ranges: \"0;0;0;50;33\\r\"\n",
         {}},
        {"a control character in a line", "", {"tab.txt", "o.svg"}, 1,
         "tab.txt: line 2: not five numbers frameId;rtpSeqNo;rtpTs;rcvTime;size in their ranges: "
         "\"0;0;0;50;\\t33\\x01\\\\\"\n",
         {}},
        {"a header ending in CR LF", "", {"crlf.txt", "o.svg"}, 1,
         "crlf.txt: line 1: not a trace: the first line ends in CR LF, a trace's lines in LF alone\n", {}},
    };
    runTable(DELAYLINE_PLOT_BIN,
             {{"t.txt", TRACE},
              {"cr.txt", "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n0;0;0;50;33\r\n"},
              {"tab.txt", "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n0;0;0;50;\t33\x01\\\n"},
              {"crlf.txt", "# frameId;rtpSeqNo;rtpTs;rcvTime;size\r\n0;0;0;50;33\r\n"}},
             cases);
}

// The output is named by --svg here, not by an operand, so the same-file and link rules are
// checked for that option too. The --csv cases check status, stderr and files, but not what is
// printed.
TEST(Safety, Playout)
{
    const std::string same = "delayline-playout: SVG file is the same file as the trace: ";
    const std::vector<Case> cases = {
        {"--svg the trace through a link", "ln -s t.txt l.svg", {"t.txt", "--svg", "l.svg"}, 1, same + "l.svg\n",
         {"l.svg"}},
        {"--svg a link to a file still to come", "ln -s p.svg l.svg", {"t.txt", "--svg", "l.svg", "--csv"}, 0, "",
         {"l.svg", "p.svg"}, {}, "p.svg", XML, "l.svg"},
        {"-- before a trace that starts with '-'", "cp t.txt ./-t.txt", {"--csv", "--", "-t.txt"}, 0, "", {"-t.txt"}},
        {"an unknown option", "", {"t.txt", "--colour"}, 2, "delayline-playout: unknown option '--colour'\n", {}},
    };
    runTable(DELAYLINE_PLAYOUT_BIN, {{"t.txt", TRACE}}, cases);
}

TEST(Safety, Gen)
{
    // As an input of runTable the table is compared byte for byte after each case, so a run that
    // wrote over it would fail even with the right message.
    const std::string table = "# a table of four values\n-4096\n0\n4096\n8191\n";
    const std::string netem = "delay 10ms 5ms distribution ./t.dist";
    // A profile has one line per slot: two slots at delay 40 give "40\n40\n", so 100000 slots make
    // 300000 bytes, far past SIZE_LIMIT. The netem cases read the table as ./t.dist and write to
    // t.dist or l.txt, so comparing the paths as text would miss the clash.
    const std::vector<Case> cases = {
        {"bitstream on a full disk", "", {"bitstream", "/dev/full", "--frames", "100"}, 1, NO_SPACE, {}},
        {"profile on a full disk", "", {"profile", "/dev/full", "--slots", "100000"}, 1, NO_SPACE, {}},
        {"bitstream past a file-size limit", "", {"bitstream", "b.g192", "--frames", "100"}, 1,
         "b.g192: cannot write: File too large\n", {}, {}, "", "", "", SIZE_LIMIT},
        {"profile past a file-size limit, over an earlier file", "echo 4x > p.txt",
         {"profile", "p.txt", "--slots", "100000", "--delay", "40"}, 1, "p.txt: cannot write: File too large\n",
         {"p.txt"}, {{"p.txt", "4x\n"}}, "", "", "", SIZE_LIMIT},
        {"netem past a file-size limit", "", {"netem", "n.txt", "--slots", "100000", "delay", "10ms"}, 1,
         "n.txt: cannot write: File too large\n", {}, {}, "", "", "", SIZE_LIMIT},
        {"netem over its distribution table", "", {"netem", "t.dist", "--slots", "5", "delay", "10ms", "5ms",
                                                    "distribution", "./t.dist"},
         1, "delayline-gen: profile is the same file as the distribution table: t.dist\n", {}},
        {"netem through a link to its table", "ln -s t.dist l.txt",
         {"netem", "l.txt", "--slots", "5", "delay", "10ms", "5ms", "distribution", "./t.dist"}, 1,
         "delayline-gen: profile is the same file as the distribution table: l.txt\n", {"l.txt"}},
        {"profile through a link", "ln -s p.txt l.txt", {"profile", "l.txt", "--slots", "2", "--delay", "40"}, 0, "",
         {"l.txt", "p.txt"}, {{"p.txt", "40\n40\n"}}, "", "", "l.txt"},
        {"-- before an output that starts with '-'", "", {"profile", "--slots", "1", "--", "-p.txt"}, 0, "",
         {"-p.txt"}, {{"-p.txt", "0\n"}}},
        {"netem: -- before words", "", {"netem", "n.txt", "--slots", "1", "--", "delay", "7ms"}, 0, "", {"n.txt"},
         {{"n.txt", "7\n"}}},
        {"an unknown option", "", {"bitstream", "b.g192", "--frames", "1", "-x"}, 2,
         "delayline-gen: bitstream has no option '-x'\n", {}},
    };
    (void)netem;
    runTable(DELAYLINE_GEN_BIN, {{"t.dist", table}}, cases);
}

// No case names an output, so this table is about options alone: an argument that starts with '-'
// is taken as an option until --, even when a file of that name exists.
TEST(Safety, Dump)
{
    std::string records;
    // Received 20 apart and sent 20 apart, so the transit is 40 in each record.
    for (int i = 0; i < 3; ++i)
        records += rtpRecord(40 + 20 * i, static_cast<uint16_t>(i), 20 * i, g192Frame(2));
    const std::vector<Case> cases = {
        {"a misspelt option", "", {"--stat", "b.rtp"}, 2, "delayline-dump: unknown option '--stat'\n", {}},
        {"-- before a file that starts with '-'", "cp b.rtp ./-b.rtp", {"--check", "--", "-b.rtp"}, 0, "",
         {"-b.rtp"}},
        {"a file that starts with '-', without --", "cp b.rtp ./-b.rtp", {"-b.rtp"}, 2,
         "delayline-dump: unknown option '-b.rtp'\n", {"-b.rtp"}},
    };
    runTable(DELAYLINE_DUMP_BIN, {{"b.rtp", records}}, cases);
}

// --stats keeps a counter per distinct transit: under an address-space limit
// a file of many distinct transits runs out of memory, which must end in the
// tool's message, not an abort.
TEST(Safety, DumpOutOfMemory)
{
#ifdef DELAYLINE_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    TempDir dir;
    std::string records;
    const std::string frame = g192Frame(0);
    // The receive time grows by 21 a record and the timestamp by 20, so record i has transit 40 +
    // i: 400000 distinct values, from 40 to 400039. The sequence number wraps at 65536, which does
    // not change the transits.
    for (uint32_t i = 0; i < 400000; ++i)
        records += rtpRecord(40 + 21 * i, static_cast<uint16_t>(i), 20 * i, frame);
    writeFile(dir.file("b.rtp"), records);
    // ulimit -v counts in KiB: 16 MiB of address space for code, libraries and heap together.
    RunResult r = runUnderBash("ulimit -v 16384; exec \"$0\" \"$@\"", DELAYLINE_DUMP_BIN, {"--stats", dir.file("b.rtp")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "delayline-dump: out of memory\n");
    EXPECT_EQ(r.out, "");
    // The same file must succeed without the limit, which shows that the failure above came from
    // the limit and not from the records.
    RunResult free = runProgram(DELAYLINE_DUMP_BIN, {"--stats", dir.file("b.rtp")});
    EXPECT_EQ(free.status, 0);
}

#ifdef DELAYLINE_CAPTURE_BIN
TEST(Safety, Capture)
{
    // 2000 packets: a capture of well over stdio's buffer, so that a write fails before the last flush.
    std::string records;
    for (uint32_t i = 0; i < 2000; ++i)
        records += rtpRecord(60 + 20 * i, static_cast<uint16_t>(i), 20 * i, g192Frame(4));
    TempDir made;
    writeFile(made.file("b.rtp"), records);
    // The tool itself makes the capture that the profile cases read. ASSERT ends the test on
    // failure, since the table below cannot do without it.
    ASSERT_EQ(runProgram(DELAYLINE_CAPTURE_BIN, {"export", made.file("b.rtp"), made.file("c.pcap")}).status, 0);
    const std::string capture = readFile(made.file("c.pcap"));
    // 0xa1b2c3d4, the magic number of the classic pcap format, in little-endian byte order.
    const std::string pcapMagic = "\xd4\xc3\xb2\xa1";
    const std::string sameRtp = "delayline-capture: capture is the same file as the RTP/G.192 file: ";
    const std::string sameCapture = "delayline-capture: profile is the same file as the capture: ";
    // The hard link h.txt is checked as well as c.pcap, so both names must still give the original
    // capture. In the last case the bad option follows both operands, yet p.txt must not exist
    // afterwards.
    const std::vector<Case> cases = {
        {"export over its RTP/G.192 file", "", {"export", "b.rtp", "b.rtp"}, 1, sameRtp + "b.rtp\n", {}},
        {"export through a link to its RTP/G.192 file", "ln -s b.rtp l.pcap", {"export", "b.rtp", "l.pcap"}, 1,
         sameRtp + "l.pcap\n", {"l.pcap"}},
        {"profile over its capture", "", {"profile", "c.pcap", "c.pcap"}, 1, sameCapture + "c.pcap\n", {}},
        {"profile through a hard link to its capture", "ln c.pcap h.txt", {"profile", "c.pcap", "h.txt"}, 1,
         sameCapture + "h.txt\n", {"h.txt"}, {{"h.txt", capture}}},
        {"export on a full disk", "", {"export", "b.rtp", "/dev/full"}, 1, NO_SPACE, {}},
        {"export past a file-size limit", "", {"export", "b.rtp", "o.pcap"}, 1, "o.pcap: cannot write: File too large\n",
         {}, {}, "", "", "", SIZE_LIMIT},
        {"export through a link to a file still to come", "ln -s o.pcap l.pcap", {"export", "b.rtp", "l.pcap"}, 0, "",
         {"l.pcap", "o.pcap"}, {}, "o.pcap", pcapMagic, "l.pcap"},
        {"profile on a full disk", "", {"profile", "c.pcap", "/dev/full"}, 1, NO_SPACE, {}},
        {"-- before operands that start with '-'", "cp b.rtp ./-b.rtp", {"export", "--no-sdp", "--", "-b.rtp", "-o.pcap"},
         0, "", {"-b.rtp", "-o.pcap"}, {}, "-o.pcap", pcapMagic},
        {"an unknown option", "", {"profile", "c.pcap", "p.txt", "-p"}, 2, "delayline-capture: profile has no option '-p'\n",
         {}},
    };
    runTable(DELAYLINE_CAPTURE_BIN, {{"b.rtp", records}, {"c.pcap", capture}}, cases);
}
#endif
