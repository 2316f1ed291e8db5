// Runs delayline-gen netem as a user would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"

namespace {

// Runs the netem command of the generator as a separate process and judges it from outside: by
// exit status, by the exact text it prints and by the profile file it writes, one line per slot.
// The helper passes the arguments on and hands back status and output, and each test keeps its
// files in a temporary folder of its own. The tests expect status 1 when a file or table cannot be
// used and 2 when the words or options are refused. The last test goes further, playing generated
// profiles against a bitstream and comparing the statistics of the resulting recording.
RunResult gen(const std::vector<std::string>& args)
{
    return runProgram(DELAYLINE_GEN_BIN, args);
}

} // namespace

// Two runs differ only in where the options stand and in the order of --seed and --slots, so equal
// files show that neither changes the draws.
TEST(GenNetem, SameWordsSameBytesWhereverTheOptionsStand)
{
    TempDir dir;
    // The 0 in the pinned profile below can only come from reorder: the lowest value a table may
    // hold, -32768, moves the delay by -32768 * 20 / 8192 = -80, which still leaves 20 ms.
    const std::vector<std::string> words = {"delay", "100ms", "20ms",  "25%", "distribution", "normal",
                                            "loss",  "gemodel", "10%", "30%", "70%", "1%", "reorder", "10%"};
    std::vector<std::string> args = {"netem", dir.file("a.txt"), "--slots", "12", "--seed", "5"};
    args.insert(args.end(), words.begin(), words.end());
    RunResult r = gen(args);
    EXPECT_EQ(r.status, 0);
    // Joining both streams checks in one comparison that a successful run prints nothing at all.
    EXPECT_EQ(r.out + r.err, "");
    // Pinned: the streams and their mapping are part of what users replay.
    EXPECT_EQ(readFile(dir.file("a.txt")), "-1\n-1\n118\n0\n111\n131\n103\n85\n137\n142\n149\n108\n");

    args = {"netem", dir.file("b.txt")};
    args.insert(args.end(), words.begin(), words.end());
    for (const char* o : {"--seed", "5", "--slots", "12"})
        args.push_back(o);
    // Stops the test on failure, since the next line reads the file this run writes.
    ASSERT_EQ(gen(args).status, 0);
    EXPECT_EQ(readFile(dir.file("b.txt")), readFile(dir.file("a.txt")));

    ASSERT_EQ(gen({"netem", dir.file("c.txt"), "--slots", "6", "--seed", "2", "delay", "40ms", "10ms", "50%", "loss",
                   "state", "10%", "50%", "20%", "40%", "5%"})
                  .status,
              0);
    // A jitter without a distribution is allowed too; the six delays stay within 10 ms of the 40
    // ms asked for.
    EXPECT_EQ(readFile(dir.file("c.txt")), "38\n35\n45\n44\n37\n37\n");
    // With no condition words the profile is still valid: no delay and no loss in any slot. The
    // seed may be left out as well.
    ASSERT_EQ(gen({"netem", dir.file("d.txt"), "--slots", "3"}).status, 0);
    EXPECT_EQ(readFile(dir.file("d.txt")), "0\n0\n0\n");

    // /dev/full can be opened but fails each write with ENOSPC, so this reaches the write error,
    // while the missing folder below fails earlier, when the file is created.
    RunResult full = gen({"netem", "/dev/full", "--slots", "100000", "delay", "10ms"});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "/dev/full: cannot write: No space left on device\n");
    RunResult none = gen({"netem", dir.file("no/such/folder.txt"), "--slots", "3"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, dir.file("no/such/folder.txt") + ": cannot create: No such file or directory\n");
}

TEST(GenNetem, ATableGivenByPath)
{
    TempDir dir;
    // Table values are in units of 8192 to one jitter, so these two give 100 - 8192 * 20 / 8192 =
    // 80 and 100 + 20 = 120, and nothing between.
    writeFile(dir.file("two.dist"), "# the two ends\n-8192 8192\n");
    RunResult r = gen({"netem", dir.file("p.txt"), "--slots", "1000", "delay", "100ms", "20ms", "distribution",
                       dir.file("two.dist")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = readFile(dir.file("p.txt"));
    size_t low = 0, high = 0, lines = 0;
    // Each step lands just past a newline; after the last one that is text.size(), which ends the
    // loop. This relies on the profile ending with a newline.
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        std::string line = text.substr(at, text.find('\n', at) - at);
        // Adds 1 when the whole line matches, so a longer number such as 800 does not count.
        low += line == "80";
        high += line == "120";
        ++lines;
    }
    EXPECT_EQ(lines, 1000u);
    // Together with the line count this proves that no slot got a third value.
    EXPECT_EQ(low + high, 1000u);
    // Even, independent draws would give about 500 of each with a standard deviation near 16, so a
    // bound of 400 leaves ample room for chance yet catches a one-sided choice.
    EXPECT_GT(low, 400u);
    EXPECT_GT(high, 400u);
}

TEST(GenNetem, TablesThatCannotBeUsed)
{
    TempDir dir;
    writeFile(dir.file("bad.dist"), "# fine\n1 2\n3 40000\n");
    writeFile(dir.file("empty.dist"), "# nothing but this\n");
    writeFile(dir.file("junk.dist"), "1 2x\n");
    struct Case {
        std::string distribution, err;
    };
    // A bare name is looked up as name.dist in the listed folders, whereas an argument that is a
    // path is opened as it stands. The multiarch macro is a string literal, joined to its
    // neighbours by the compiler.
    const Case cases[] = {
        {"nosuch", "delayline-gen: distribution 'nosuch': no nosuch.dist in /usr/lib/" DELAYLINE_TEST_MULTIARCH
                   "/tc, /usr/lib/tc, /usr/lib64/tc\n"},
        {dir.file("bad.dist"), dir.file("bad.dist") + ": line 3: '40000' is not a whole number from -32768 to 32767\n"},
        {dir.file("junk.dist"), dir.file("junk.dist") + ": line 1: '2x' is not a whole number from -32768 to 32767\n"},
        {dir.file("empty.dist"), dir.file("empty.dist") + ": no values: not a distribution table\n"},
        {dir.file("none.dist"), dir.file("none.dist") + ": cannot read distribution table: No such file or directory\n"},
        {dir.path + "/", dir.path + "/: cannot read distribution table: Is a directory\n"},
    };
    for (const Case& c : cases) {
        RunResult r = gen({"netem", dir.file("p.txt"), "--slots", "5", "delay", "10ms", "5ms", "distribution",
                           c.distribution});
        EXPECT_EQ(r.status, 1) << c.distribution;
        EXPECT_EQ(r.err, c.err);
        // The table has to be accepted before the profile is created. The cases share this path,
        // so a file left by one would also fail those after it.
        EXPECT_FALSE(fileExists(dir.file("p.txt"))) << c.distribution;
    }
}

TEST(GenNetem, AConstantTableHasNoCorrelationToGive)
{
    TempDir dir;
    // Values may be spread over several lines; what matters is that all three are equal.
    writeFile(dir.file("flat.dist"), "# one value\n4096 4096\n4096\n");
    std::string out = dir.file("p.txt");
    // With or without a percent sign, and however small, a correlation above zero is refused here.
    for (const char* correlation : {"25%", "100", "0.001"}) {
        RunResult r = gen({"netem", out, "--slots", "5", "delay", "10ms", "4ms", correlation, "distribution",
                           dir.file("flat.dist")});
        // Status 2 rather than 1: the table itself can be read, and it is the combination with a
        // correlation that is refused.
        EXPECT_EQ(r.status, 2) << correlation;
        EXPECT_EQ(r.err, "delayline-gen: delay: every value of " + dir.file("flat.dist") +
                             " is the same: a constant delay has no correlation to give\n");
        EXPECT_FALSE(fileExists(out)) << correlation;
    }
    // Without a correlation it is a constant delay: 10 + 4096 * 4 / 8192.
    for (const std::vector<std::string>& delay :
         {std::vector<std::string>{"delay", "10ms", "4ms", "0%"}, std::vector<std::string>{"delay", "10ms", "4ms"}}) {
        std::vector<std::string> args = {"netem", out, "--slots", "3"};
        args.insert(args.end(), delay.begin(), delay.end());
        // Goes after the delay words, because the optional correlation has to follow the jitter
        // directly.
        args.insert(args.end(), {"distribution", dir.file("flat.dist")});
        RunResult r = gen(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFile(out), "12\n12\n12\n");
    }
}

TEST(GenNetem, RefusedWords)
{
    TempDir dir;
    std::string out = dir.file("p.txt");
    // Shared ending for netem words that are recognised but cannot be expressed in a profile; an
    // unknown word such as jitter gets a different message.
    const std::string WHY = ": a profile gives each slot one delay or a loss\n";
    struct Case {
        std::vector<std::string> words;
        std::string err;
    };
    // Some cases sit just past a limit. 3000000s is 3,000,000,000 ms, above 2147483647. gemodel
    // takes four values at most, so a fifth is read as a misplaced word. The state values come in
    // the order P13, P31, P32, P23, P14: the five-value case adds 60 + 50 for P13 + P14, and the
    // three-value case 60 + 50 for P31 + P32, both 110%.
    const Case cases[] = {
        {{"duplicate", "1%"}, "duplicate" + WHY},
        {{"delay", "10ms", "corrupt", "0.1%"}, "corrupt" + WHY},
        {{"rate", "1mbit"}, "rate" + WHY},
        {{"slot", "10ms"}, "slot" + WHY},
        {{"limit", "1000"}, "limit" + WHY},
        {{"delay", "10ms", "reorder", "5%", "gap", "5"}, "gap" + WHY},
        {{"loss", "1%", "ecn"}, "ecn" + WHY},
        {{"jitter", "5ms"}, "jitter: not a word of a condition (delay, distribution, loss, reorder)\n"},
        {{"delay"}, "delay: needs a time, as in delay 100ms\n"},
        {{"delay", "100"}, "delay: '100' has no unit: give one, as in 100ms (s, ms, us, sec, msec, usec)\n"},
        {{"delay", "100ms", "20"}, "delay: '20' has no unit: give one, as in 100ms (s, ms, us, sec, msec, usec)\n"},
        {{"delay", "100ns"}, "delay: '100ns' is not a time such as 100ms, 1.5s or 250us\n"},
        {{"delay", "10ms", "-5ms"}, "delay: '-5ms' is not a time such as 100ms, 1.5s or 250us\n"},
        {{"delay", "1.2.3ms"}, "delay: '1.2.3ms' is not a time such as 100ms, 1.5s or 250us\n"},
        {{"delay", "ms"}, "delay: 'ms' is not a time such as 100ms, 1.5s or 250us\n"},
        {{"delay", "3000000s"}, "delay: '3000000s' is more than 2147483647ms\n"},
        {{"delay", "10ms", "5ms", "101%"}, "delay: '101%' is not a percentage from 0 to 100\n"},
        {{"delay", "10ms", "5ms", "25%x"}, "delay: '25%x' is not a percentage from 0 to 100\n"},
        {{"delay", "10ms", "delay", "20ms"}, "delay: given twice\n"},
        {{"loss"}, "loss: needs a percentage, as in loss 1%, or random, gemodel or state\n"},
        {{"loss", "bursty"}, "loss: needs a percentage, as in loss 1%, or random, gemodel or state\n"},
        {{"loss", "random"}, "loss random: needs a percentage, as in loss random 1%\n"},
        {{"loss", "1%%"}, "loss: '1%%' is not a percentage from 0 to 100\n"},
        {{"loss", "random", "5%", "-1"}, "loss random: '-1' is not a percentage from 0 to 100\n"},
        {{"loss", "gemodel", "1%", "10%", "70%", "0.1%", "5%"},
         "5%: a value where a word should be (delay, distribution, loss, reorder)\n"},
        {{"loss", "gemodel", "x"}, "loss gemodel: 'x' is not a percentage from 0 to 100\n"},
        {{"loss", "state", "60%", "50%", "0%", "100%", "50%"}, "loss state: P13 + P14 is more than 100%\n"},
        {{"loss", "state", "10%", "60%", "50%"}, "loss state: P31 + P32 is more than 100%\n"},
        {{"loss", "1%", "loss", "2%"}, "loss: given twice\n"},
        {{"distribution"}, "distribution: needs a name (normal, pareto, paretonormal) or a file\n"},
        {{"delay", "10ms", "distribution", "normal"},
         "distribution: needs a delay with a jitter, as in delay 100ms 20ms distribution normal\n"},
        {{"reorder", "25%"}, "reorder: needs a delay, which the reordered slots overtake\n"},
        {{"delay", "10ms", "reorder"}, "reorder: needs a percentage, as in reorder 1%\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"netem", out, "--slots", "5"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        RunResult r = gen(args);
        EXPECT_EQ(r.status, 2) << c.err;
        EXPECT_EQ(r.err, "delayline-gen: " + c.err);
        // Refusal has to come before the output is created, so that a mistyped condition leaves no
        // file behind.
        EXPECT_FALSE(fileExists(out)) << c.err;
    }
    RunResult r = gen({"netem", out, "delay", "10ms"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "delayline-gen: netem needs --slots N\n");
    // A condition word written with dashes is taken as an option and refused by name, not read as
    // the word loss.
    r = gen({"netem", out, "--slots", "5", "--loss", "1%"});
    EXPECT_EQ(r.err, "delayline-gen: netem has no option '--loss'\n");
    r = gen({"netem", out, "delay", "10ms", "--slots"});
    EXPECT_EQ(r.err, "delayline-gen: --slots needs a value\n");
    // One check covers the three runs above, as they share the path.
    EXPECT_FALSE(fileExists(out));
}

// The worked conditions of the README and the manual page, with the figures
// shown there.
TEST(GenNetem, WorkedConditionsGiveTheFiguresShown)
{
    TempDir dir;
    // Makes 30000 frames to match the 30000 slots of each profile, hence the sequence 0..29999 in
    // the figures.
    ASSERT_EQ(gen({"bitstream", dir.file("speech.g192"), "--frames", "30000"}).status, 0);
    struct Case {
        std::string name;
        std::vector<std::string> words;
        std::string stats;
    };
    // Lost is expected minus records, for example 30000 - 29241 = 759 for mobile. The vpn minimum
    // of 88 is the furthest a table can reach: 120 - 32768 * 8 / 8192 = 88.
    const Case cases[] = {
        {"mobile",
         {"delay", "60ms", "20ms", "40%", "distribution", "paretonormal", "loss", "gemodel", "1%", "20%", "50%",
          "0.1%"},
         "records: 29241\npackets: 29241\nsequence: 0..29999\nexpected: 30000\nlost: 759\nout of order: 2750\n"
         "jitter: 13.16\njitter mean: 14.38\njitter max: 36.61\ntransit min: 30\ntransit median: 55\ntransit p95: 92\ntransit max: 138\n"},
        {"wifi",
         {"delay", "20ms", "15ms", "50%", "distribution", "pareto", "loss", "state", "2%", "60%", "20%", "40%",
          "0.5%", "reorder", "3%", "25%"},
         "records: 28786\npackets: 28786\nsequence: 0..29999\nexpected: 30000\nlost: 1214\nout of order: 1437\n"
         "jitter: 4.79\njitter mean: 8.73\njitter max: 32.04\ntransit min: 0\ntransit median: 15\ntransit p95: 44\ntransit max: 80\n"},
        {"vpn",
         {"delay", "120ms", "8ms", "25%", "distribution", "normal", "loss", "random", "0.5%", "30%"},
         "records: 29815\npackets: 29815\nsequence: 0..29999\nexpected: 30000\nlost: 185\nout of order: 565\n"
         "jitter: 7.04\njitter mean: 7.97\njitter max: 15.54\ntransit min: 88\ntransit median: 120\ntransit p95: 133\ntransit max: 148\n"},
    };
    for (const Case& c : cases) {
        // No --seed is given, so the exact figures hold only while the default seed and the draws
        // stay the same.
        std::vector<std::string> args = {"netem", dir.file(c.name + ".txt"), "--slots", "30000"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        ASSERT_EQ(gen(args).status, 0) << c.name;
        // The cases reuse out.rtp, so a failed run must stop the test here, or the statistics
        // could be those of the case before.
        ASSERT_EQ(runProgram(DELAYLINE_BIN, {dir.file(c.name + ".txt"), dir.file("speech.g192"), dir.file("out.rtp"),
                                             dir.file("trace.txt"), "1"})
                      .status,
                  0);
        RunResult stats = runProgram(DELAYLINE_DUMP_BIN, {"--stats", dir.file("out.rtp")});
        EXPECT_EQ(stats.out, c.stats) << c.name;
    }
}
