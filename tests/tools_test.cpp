// Runs delayline-dump and delayline-gen as a user would.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

RunResult dump(const std::vector<std::string>& args)
{
    return runProgram(DELAYLINE_DUMP_BIN, args);
}

RunResult gen(const std::vector<std::string>& args)
{
    return runProgram(DELAYLINE_GEN_BIN, args);
}

} // namespace

TEST(Dump, TableAndStatsOfARun)
{
    // The tool's input is made by a real delayline run, so the writer and the reader of the format
    // are tested against each other.
    TempDir dir;
    writeFile(dir.file("p.txt"), "150 10 -1 0");
    writeFile(dir.file("in.g192"), g192Stream(WORKED_EXAMPLE_LENGTHS));
    RunResult run = runProgram(DELAYLINE_BIN, {dir.file("p.txt"), dir.file("in.g192"), dir.file("out.rtp"),
                                               dir.file("trace.txt"), "2"});
    ASSERT_EQ(run.status, 0);

    RunResult table = dump({dir.file("out.rtp")});
    EXPECT_EQ(table.status, 0);
    EXPECT_EQ(table.err, "");
    // Rows stand in arrival order: packet 2 came at 120, before packet 0 at 150. Packet 1 was lost
    // and has no row. The 8 in the second row is the short frame 7 of the worked example.
    EXPECT_EQ(table.out, "# rcvTime;rtpSeqNo;rtpTs;nWords\n"
                         "120;2;120;40\n120;2;140;8\n150;0;0;40\n150;0;20;40\n310;3;160;40\n310;3;180;40\n");

    RunResult check = dump({"--check", dir.file("out.rtp")});
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out + check.err, "");

    RunResult stats = dump({"--stats", dir.file("out.rtp")});
    EXPECT_EQ(stats.status, 0);
    EXPECT_EQ(stats.err, "");
    EXPECT_EQ(stats.out, WORKED_EXAMPLE_STATS);
}

TEST(Dump, StatsAsCsvGiveTheSameFigures)
{
    TempDir dir;
    writeFile(dir.file("p.txt"), "150 10 -1 0");
    writeFile(dir.file("in.g192"), g192Stream(WORKED_EXAMPLE_LENGTHS));
    ASSERT_EQ(runProgram(DELAYLINE_BIN, {dir.file("p.txt"), dir.file("in.g192"), dir.file("out.rtp"),
                                         dir.file("trace.txt"), "2"})
                  .status,
              0);
    const std::string header = "records,packets,sequence,expected,lost,out_of_order,jitter,transit_min,"
                               "transit_median,transit_p95,transit_max,jitter_mean,jitter_max\n";
    // Both orders of the two options must give the same output.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--stats", "--csv", dir.file("out.rtp")}, {"--csv", "--stats", dir.file("out.rtp")}}) {
        RunResult csv = dump(args);
        EXPECT_EQ(csv.status, 0);
        EXPECT_EQ(csv.err, "");
        // The figures of --stats of the same file (TableAndStatsOfARun), the jitter mean and max last.
        EXPECT_EQ(csv.out, header + "6,3,0..3,4,1,1,8.79,0,150,150,150,9.08,9.38\n");
    }
    writeFile(dir.file("e.rtp"), "");
    // The row keeps its 13 columns for an empty file: the two counts are 0 and the other eleven
    // fields are empty, so a CSV reader still finds each column in its place.
    EXPECT_EQ(dump({"--stats", "--csv", dir.file("e.rtp")}).out, header + "0,0,,,,,,,,,,,\n");
}

TEST(Dump, EmptyFile)
{
    TempDir dir;
    writeFile(dir.file("e.rtp"), "");
    EXPECT_EQ(dump({"--stats", dir.file("e.rtp")}).out, "records: 0\npackets: 0\n");
    // The heading is printed even when no record follows it.
    EXPECT_EQ(dump({dir.file("e.rtp")}).out, "# rcvTime;rtpSeqNo;rtpTs;nWords\n");
    EXPECT_EQ(dump({"--check", dir.file("e.rtp")}).status, 0);
}

TEST(Dump, EveryKindOfDamageIsNamed)
{
    // Record 0 (bytes 0-29) carries 3 words, record 1 (bytes 30-57) 2 words.
    const std::string good = rtpRecord(45, 3, 60, g192Frame(3)) + rtpRecord(50, 4, 80, g192Frame(2));
    // One damage to the good file: a single byte overwritten or the end cut off, with the message
    // that must name it.
    struct Case {
        const char* name;
        size_t at;     // byte to change, or the length to cut to
        int value;     // new byte value, or -1 to cut the file at `at`
        const char* what;
    };
    // The offsets follow rtpRecord(): length field at 0, receive time at 4, first RTP half-word at
    // 8, number at 10, timestamp at 12, source at 16, sync word at 20, frame length at 22, words
    // from 24. Byte 19 is the top byte of the little-endian source, so 1 there reads as 16777216.
    // Byte 23 set to 0x28 turns 3 words into 0x2803 = 10243. Byte 51 is byte 21 of record 1, the
    // high half of its sync word. A cut to 57 leaves 57 - 30 - 24 = 3 data bytes.
    const Case cases[] = {
        {"length field", 0, 0x12, "record 0 at byte 0: length field 18 does not match 3 words"},
        {"first RTP half-word", 8, 0x80, "record 0 at byte 0: first RTP half-word 128 is not 22"},
        {"synchronisation source", 19, 0x01, "record 0 at byte 0: synchronisation source 16777216 is not zero"},
        {"sync word", 20, 0x20, "record 0 at byte 0: sync word 0x6B20 is not 0x6B21"},
        {"frame length", 23, 0x28, "record 0 at byte 0: frame of 10243 words is larger than 10000"},
        {"frame length against length field", 22, 0x02, "record 0 at byte 0: length field 17 does not match 2 words"},
        {"second record's length field", 30, 0x00, "record 1 at byte 30: length field 0 does not match 2 words"},
        {"second record's sync word", 51, 0x6C, "record 1 at byte 30: sync word 0x6C21 is not 0x6B21"},
        {"cut inside the first head", 10, -1, "record 0 at byte 0: cut short: 10 of 24 head bytes"},
        {"cut inside the first words", 28, -1, "record 0 at byte 0: cut short: 4 of 6 data bytes"},
        {"cut after the first record", 31, -1, "record 1 at byte 30: cut short: 1 of 24 head bytes"},
        {"cut inside the last word", 57, -1, "record 1 at byte 30: cut short: 3 of 4 data bytes"},
    };
    TempDir dir;
    std::string path = dir.file("bad.rtp");
    writeFile(path, good);
    // The undamaged file has to pass first, so that a failure below comes from the one change
    // made.
    ASSERT_EQ(dump({"--check", path}).status, 0);
    for (const Case& c : cases) {
        // Each case starts again from the good bytes, so damages do not add up.
        std::string bytes = good;
        if (c.value < 0)
            bytes.resize(c.at);
        else
            bytes[c.at] = static_cast<char>(c.value);
        writeFile(path, bytes);
        // --stats has to stop at the same record with the same message as --check, not give
        // figures for a damaged file.
        for (const char* mode : {"--check", "--stats"}) {
            RunResult r = dump({mode, path});
            EXPECT_EQ(r.status, 1) << c.name;
            EXPECT_EQ(r.err, path + ": " + c.what + "\n") << c.name;
        }
    }
}

TEST(Dump, UsageAndOpenErrors)
{
    const std::string usage = "Usage: delayline-dump [--check | --stats [--csv] [--frames-per-packet N]] FILE\n"
                              "  (no option): print each record as rcvTime;rtpSeqNo;rtpTs;nWords\n"
                              "  --check:     validate every record, print nothing\n"
                              "  --stats:     print a summary of the stream; a packet is timed by its\n"
                              "               slot's send time\n"
                              "  --csv:       with --stats, the summary as a CSV header line and one row\n"
                              "  --frames-per-packet N: with --stats, the frames of one packet slot, 1 or 2\n"
                              "               (default: 2 when some packet of the file holds two records)\n"
                              "  --help, --version: this text, or the version\n";
    // Wrong combinations: no file, two files, two modes at once, --csv or --frames-per-packet
    // without --stats, and an option given twice. The file f is not created here: the arguments
    // are refused with status 2, while a file that cannot be opened gives status 1, as at the end
    // of this test.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"--check"}, {"a", "b"}, {"--check", "--stats", "f"}, {"--csv", "f"},
             {"--check", "--csv", "f"}, {"--stats", "--csv"}, {"--frames-per-packet", "2", "f"},
             {"--check", "--frames-per-packet", "2", "f"}, {"--stats", "--frames-per-packet", "2"},
             {"--stats", "--frames-per-packet", "1", "--frames-per-packet", "2", "f"}}) {
        RunResult r = dump(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, usage);
    }
    // A misspelt option is named, as delayline-gen names one.
    RunResult misspelt = dump({"--stat", "f"});
    EXPECT_EQ(misspelt.status, 2);
    EXPECT_EQ(misspelt.err, "delayline-dump: unknown option '--stat'\n");
    // The value has to be spelt exactly 1 or 2: "02" is refused although it is the number 2.
    for (const char* value : {"0", "3", "02", "", "two"}) {
        RunResult r = dump({"--stats", "--frames-per-packet", value, "f"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string("delayline-dump: --frames-per-packet takes 1 or 2, not '") + value + "'\n");
    }
    // Asked for, the usage text goes to stdout with status 0; after an error it goes to stderr
    // with status 2.
    RunResult help = dump({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, usage);

    TempDir dir;
    RunResult missing = dump({dir.file("none.rtp")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, dir.file("none.rtp") + ": cannot open: No such file or directory\n");
}

TEST(Gen, ProfileIsReproducible)
{
    TempDir dir;
    // No --seed is given here; the run with --seed 1 below must give the same file, which fixes 1
    // as the default. A -1 line is a lost slot. The delays start at 40 but reach 61, so --jitter
    // 10 is not an upper limit on what is added.
    RunResult r = gen({"profile", dir.file("p.txt"), "--slots", "20", "--delay", "40", "--jitter", "10", "--loss",
                       "0.2", "--burst", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    // Pinned: the generator and its mapping are part of the file format users rely on.
    EXPECT_EQ(readFile(dir.file("p.txt")),
              "53\n45\n54\n47\n55\n49\n47\n41\n56\n61\n-1\n41\n40\n52\n-1\n-1\n45\n47\n53\n51\n");
    ASSERT_EQ(gen({"profile", dir.file("q.txt"), "--slots", "20", "--delay", "40", "--jitter", "10", "--loss", "0.2",
                   "--burst", "2", "--seed", "1"})
                  .status,
              0);
    EXPECT_EQ(readFile(dir.file("q.txt")), readFile(dir.file("p.txt")));
    // With --slots alone there is no delay, jitter or loss, so each line is 0.
    ASSERT_EQ(gen({"profile", dir.file("d.txt"), "--slots", "3"}).status, 0);
    EXPECT_EQ(readFile(dir.file("d.txt")), "0\n0\n0\n");
}

TEST(Gen, BitstreamIsReproducibleAndReadable)
{
    TempDir dir;
    RunResult r = gen({"bitstream", dir.file("b.g192"), "--frames", "3", "--words", "4", "--empty-every", "2",
                       "--seed", "42"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    std::string bytes = readFile(dir.file("b.g192"));
    // A frame of 4 words takes 4 head bytes and 8 data bytes. With --empty-every 2 the second of
    // the three frames has a head only, at byte 12.
    ASSERT_EQ(bytes.size(), 12u + 4 + 12);
    EXPECT_EQ(bytes.substr(12, 4), le16(0x6B21) + le16(0));
    // Pinned: seed 42 draws 0xBDD732262FEB6E95 first, least significant bit first: 1, 0, 1, 0, 1, 0, 0, 1.
    EXPECT_EQ(bytes, le16(0x6B21) + le16(4) + le16(0x81) + le16(0x7F) + le16(0x81) + le16(0x7F) + le16(0x6B21) +
                         le16(0) + le16(0x6B21) + le16(4) + le16(0x81) + le16(0x7F) + le16(0x7F) + le16(0x81));

    writeFile(dir.file("p.txt"), "0");
    RunResult run = runProgram(DELAYLINE_BIN, {dir.file("p.txt"), dir.file("b.g192"), dir.file("o.rtp"),
                                               dir.file("t.txt"), "1"});
    EXPECT_EQ(run.status, 0);
    // The empty frame 1 has no trace line and takes no sequence number, but its 20 units of time
    // still pass: frame 2 is packet 1 at timestamp 40.
    EXPECT_EQ(readFile(dir.file("t.txt")), "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n0;0;0;0;0\n2;1;40;40;0\n");
}

TEST(Gen, RefusesBadNumbers)
{
    TempDir dir;
    std::string out = dir.file("x");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Most numbers lie just outside their range: 4294967296 is 2^32, 2147483648 is 2^31 and the
    // seed is 2^64, which must be refused and not wrap round to 0. A loss of 0.6 with bursts of 1
    // gives 0.6 / (1 * 0.4) = 1.5, which is no probability. A loss of 1 gets a message of its own,
    // as the formula would divide by 1 - 1 = 0.
    const Case cases[] = {
        {{"bitstream", out}, "delayline-gen: bitstream needs --frames N\n"},
        {{"bitstream", out, "--frames"}, "delayline-gen: --frames needs a value\n"},
        {{"bitstream", out, "--frames", "ten"},
         "delayline-gen: --frames takes a whole number from 0 to 4294967295, not 'ten'\n"},
        {{"bitstream", out, "--frames", "-1"},
         "delayline-gen: --frames takes a whole number from 0 to 4294967295, not '-1'\n"},
        {{"bitstream", out, "--frames", "4294967296"},
         "delayline-gen: --frames takes a whole number from 0 to 4294967295, not '4294967296'\n"},
        {{"bitstream", out, "--frames", "5", "--words", "10001"},
         "delayline-gen: --words takes a whole number from 1 to 10000, not '10001'\n"},
        {{"bitstream", out, "--frames", "5", "--empty-every", "0"},
         "delayline-gen: --empty-every takes a whole number from 1 to 4294967295, not '0'\n"},
        {{"bitstream", out, "--frames", "5", "--seed", "18446744073709551616"},
         "delayline-gen: --seed takes a whole number from 0 to 18446744073709551615, not '18446744073709551616'\n"},
        {{"bitstream", out, "--frames", "5", "--loss", "0.1"}, "delayline-gen: bitstream has no option '--loss'\n"},
        {{"profile", out}, "delayline-gen: profile needs --slots N\n"},
        {{"profile", out, "--slots", "0"}, "delayline-gen: --slots takes a whole number from 1 to 4294967295, not '0'\n"},
        {{"profile", out, "--slots", "9", "--delay", "2147483648"},
         "delayline-gen: --delay takes a whole number from 0 to 2147483647, not '2147483648'\n"},
        {{"profile", out, "--slots", "9", "--jitter", "-1"}, "delayline-gen: --jitter takes a number from 0 to 1e9, not '-1'\n"},
        {{"profile", out, "--slots", "9", "--loss", "1.5"}, "delayline-gen: --loss takes a number from 0 to 1, not '1.5'\n"},
        {{"profile", out, "--slots", "9", "--loss", "0.1x"}, "delayline-gen: --loss takes a number from 0 to 1, not '0.1x'\n"},
        {{"profile", out, "--slots", "9", "--loss", "nan"}, "delayline-gen: --loss takes a number from 0 to 1, not 'nan'\n"},
        {{"profile", out, "--slots", "9", "--burst", "0.5"}, "delayline-gen: --burst takes a number from 1 to 1e9, not '0.5'\n"},
        {{"profile", out, "--slots", "9", "--loss", "0.6", "--burst", "1"},
         "delayline-gen: a loss rate of 0.6 with a mean burst of 1 slots needs p = P / (B (1 - P)) = 1.5, above 1: "
         "make the bursts longer or the loss rate lower\n"},
        {{"profile", out, "--slots", "9", "--loss", "1"}, "delayline-gen: the loss rate must be at least 0 and below 1\n"},
    };
    for (const Case& c : cases) {
        RunResult r = gen(c.args);
        EXPECT_EQ(r.status, 2) << c.err;
        EXPECT_EQ(r.err, c.err);
        // The arguments are refused before the output is created, so a mistyped command leaves no
        // file behind.
        EXPECT_FALSE(fileExists(out)) << c.err;
    }
    RunResult usage = gen({"noise", out});
    EXPECT_EQ(usage.status, 2);
    // The first 22 characters end with the b after the program name, so the rest of the wording is
    // left open here.
    EXPECT_EQ(usage.err.substr(0, 22), "Usage: delayline-gen b");
    RunResult help = gen({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("p = P / (B (1 - P))"), std::string::npos);
}

TEST(Gen, UnwritableOutput)
{
    TempDir dir;
    std::string out = dir.file("no/such/p.txt");
    RunResult r = gen({"profile", out, "--slots", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, out + ": cannot create: No such file or directory\n");
    // /dev/full can be opened but fails each write for lack of space, so this reaches the write
    // error where the case above reaches the create error.
    r = gen({"bitstream", "/dev/full", "--frames", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "/dev/full: cannot write: No space left on device\n");
}

// Slow (30 million slots): labelled "slow" for ctest.
TEST(Gen, AHugeProfileInBoundedMemory)
{
#ifdef DELAYLINE_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    TempDir dir;
    std::vector<std::string> options{"--slots", "30000000", "--delay", "40", "--jitter", "20", "--loss", "0.05"};
    std::vector<std::string> limited{"profile", dir.file("limited.txt")}, free{"profile", dir.file("free.txt")};
    limited.insert(limited.end(), options.begin(), options.end());
    free.insert(free.end(), options.begin(), options.end());
    // ulimit -v counts in KiB, so the generator gets 64 MiB of address space. 30 million slots
    // held as 4-byte numbers would need 120 MB, so the run succeeds only if the profile is written
    // as it is generated. The exec puts the program in place of bash, which keeps the limit and
    // makes the status the program's own.
    RunResult r = runUnderBash("ulimit -v 65536; exec \"$0\" \"$@\"", DELAYLINE_GEN_BIN, limited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(runProgram(DELAYLINE_GEN_BIN, free).status, 0);
    std::string a = readFile(dir.file("limited.txt")), b = readFile(dir.file("free.txt"));
    // A line has at least a digit and a newline, so a full file is well above this size. Stopping
    // here also keeps lastLine(a) from subtracting 2 from a shorter length.
    ASSERT_GT(a.size(), 30000000u);
    auto firstLine = [](const std::string& s) { return s.substr(0, s.find('\n')); };
    // The search starts at size() - 2 to step over the newline that ends the file; from the last
    // byte it would find that one and return an empty string.
    auto lastLine = [](const std::string& s) { return s.substr(s.rfind('\n', s.size() - 2) + 1); };
    EXPECT_EQ(firstLine(a), firstLine(b));
    EXPECT_EQ(lastLine(a), lastLine(b));
    // The ends are compared with the unlimited run and the lines are counted, which shows a run
    // cut short or a slot left out.
    EXPECT_EQ(std::count(a.begin(), a.end(), '\n'), 30000000);
}
