// delayline-gen: makes seeded G.192 bitstreams and delay and error profiles.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/cli.h"
#include "base/fileio.h"
#include "gen/delaycorrelation.h"
#include "gen/generate.h"
#include "gen/netem.h"

namespace delayline {

namespace {

// The limits stated here are enforced by the option lists in generate and generateNetem, so a
// change to a range needs both edited. On misuse the text goes to standard error; for --help it is
// handed to helpOrVersion.
const char* USAGE =
    "Usage: delayline-gen bitstream OUT --frames N [--words W] [--empty-every K] [--seed S]\n"
    "       delayline-gen profile OUT --slots N [--delay D] [--jitter J] [--loss P] [--burst B] [--seed S]\n"
    "       delayline-gen netem OUT --slots N [--seed S] WORD...\n"
    "bitstream: N frames of W words (default 264), each word a hard bit (0x007F for 0,\n"
    "  0x0081 for 1); with --empty-every K every K-th frame has no data.\n"
    "profile: N delays, one per line: D (default 0) plus an exponential jitter of mean J\n"
    "  (default 0), rounded down; -1 for a lost slot. Losses follow a two-state Gilbert\n"
    "  model of mean loss rate P (0 <= P < 1, default 0) and mean burst length B slots\n"
    "  (B >= 1, default 1 / (1 - P): independent losses). Per slot it moves from good to\n"
    "  bad with p = P / (B (1 - P)) and from bad to good with r = 1 / B.\n"
    "netem: N entries in ms from netem's words:\n"
    "  delay TIME [JITTER [CORRELATION]]   uniform on [TIME - JITTER, TIME + JITTER)\n"
    "  distribution NAME|FILE              a .dist table instead (normal, pareto, ...)\n"
    "  loss [random] PERCENT [CORRELATION]\n"
    "  loss gemodel P [R [1-H [1-K]]]\n"
    "  loss state P13 [P31 [P32 [P23 [P14]]]]\n"
    "  reorder PERCENT [CORRELATION]       sent at once, entry 0\n"
    "  TIME, JITTER with a unit (s, ms, us); percentages 0 to 100. A CORRELATION is\n"
    "  the lag-1 correlation the result has (for delays, before the rounding to ms).\n"
    "The same arguments and seed S (default 1) give the same file everywhere.\n"
    "  --help, --version: this text, or the version\n";

const char* TOOL = "delayline-gen";

// The operand OUT of a subcommand, after its options are taken; prints the
// usage and returns null unless there is exactly one.
const char* outputOperand(const std::vector<const char*>& operands)
{
    // Two or more operands are refused like none, so a stray word cannot be ignored or taken for
    // the output path.
    if (operands.size() == 1)
        return operands[0];
    std::fputs(USAGE, stderr);
    return nullptr;
}

// delayline-gen netem OUT --slots N [--seed S] WORD...: the options may
// stand anywhere among the words (a word may start with '-'); a lone "--"
// ends them.
int generateNetem(int argc, char** argv)
{
    // Starts as a copy of the program name and "netem", so that the option parser sees the same
    // layout as in argv and can begin at index 2.
    std::vector<char*> options(argv, argv + 2);
    std::vector<const char*> operands;
    bool optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        if (!optionsEnded && std::strcmp(argv[i], "--") == 0) {
            optionsEnded = true;
        } else if (optionsEnded || std::strncmp(argv[i], "--", 2) != 0) {
            // A single leading dash does not make an option, so a negative number among the words
            // stays a word.
            operands.push_back(argv[i]);
        } else {
            // With "netem out delay 100ms --slots 50 10ms", options gains --slots and 50, and
            // operands becomes out, delay, 100ms, 10ms.
            options.push_back(argv[i]);
            // Both netem options take a value, so the next argument goes along unexamined, even if
            // it starts with dashes. An option without a value here would swallow a word. At the
            // end of the line the name is passed on alone, with no read past argc.
            if (i + 1 < argc)
                options.push_back(argv[++i]);
        }
    }
    uint32_t nSlots = 0;
    uint64_t seed = 1;
    // The rebuilt list has no terminating null pointer as argv has; its size is its only bound.
    if (!parseOptions(TOOL, static_cast<int>(options.size()), options.data(), 2, "netem",
                      {narrowOption("--slots", 1, UINT32_MAX, nSlots), wholeOption("--seed", 0, UINT64_MAX, seed)},
                      "--slots"))
        return 2;
    if (operands.empty()) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    // The first operand is the output and the rest are netem's words, in their given order.
    const char* out = operands[0];
    leaveOutputOnSignals(TOOL, out);
    std::vector<std::string> words(operands.begin() + 1, operands.end());
    NetemCondition condition;
    if (!parseNetemWords(words, condition, TOOL))
        return 2;
    // Remains empty when no distribution is named, and the input check below is then skipped.
    std::string tablePath;
    if (!condition.distribution.empty() &&
        !loadDistributionTable(condition.distribution, condition.delay.table, &tablePath))
        return 1;
    // Comes after loading because it takes the delay settings with the table in them. A refusal
    // counts as a bad argument, status 2, while a table that cannot be loaded gives 1.
    if (!checkDelayCorrelation(condition.delay, tablePath, TOOL))
        return 2;
    // The output must not be the table just read, since writing the profile would then destroy its
    // own input. The path is known only after loading, and the check has to come before the write.
    if (!tablePath.empty() && !outputIsNoInput(TOOL, {"profile", out}, {{"distribution table", tablePath.c_str()}}))
        return 1;
    return writeNetemProfile(out, condition, nSlots, seed, TOOL) ? 0 : 1;
}

// Returns 0 on success, 2 for wrong arguments and 1 when the work itself fails; helpOrVersion
// supplies its own status.
int generate(int argc, char** argv)
{
    int status = 0;
    if (helpOrVersion(TOOL, USAGE, argc, argv, status))
        return status;
    // The count is tested first, so argv[1] is read only when it exists.
    if (argc < 3 || (std::strcmp(argv[1], "bitstream") != 0 && std::strcmp(argv[1], "profile") != 0 &&
                     std::strcmp(argv[1], "netem") != 0)) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    // Netem branches off before the common parsing because its condition words are mixed with the
    // options and need their own sorting.
    if (std::strcmp(argv[1], "netem") == 0)
        return generateNetem(argc, argv);
    std::vector<const char*> operands;
    if (std::strcmp(argv[1], "bitstream") == 0) {
        BitstreamParams params;
        // Operands are collected rather than read from a fixed place, then outputOperand insists
        // on exactly one.
        if (!parseOptions(TOOL, argc, argv, 2, "bitstream",
                          {narrowOption("--frames", 0, UINT32_MAX, params.nFrames),
                           narrowOption("--words", 1, MAX_FRAME_WORDS, params.nWords),
                           narrowOption("--empty-every", 1, UINT32_MAX, params.emptyEvery),
                           wholeOption("--seed", 0, UINT64_MAX, params.seed)},
                          "--frames", &operands))
            return 2;
        const char* out = outputOperand(operands);
        if (out == nullptr)
            return 2;
        leaveOutputOnSignals(TOOL, out);
        return writeBitstream(out, params) ? 0 : 1;
    }
    ProfileParams params;
    if (!parseOptions(TOOL, argc, argv, 2, "profile",
                      {narrowOption("--slots", 1, UINT32_MAX, params.nSlots),
                       narrowOption("--delay", 0, INT32_MAX, params.delay),
                       realOption("--jitter", 0.0, 1e9, "from 0 to 1e9", params.jitter),
                       realOption("--loss", 0.0, 1.0, "from 0 to 1", params.loss),
                       realOption("--burst", 1.0, 1e9, "from 1 to 1e9", params.burst),
                       wholeOption("--seed", 0, UINT64_MAX, params.seed)},
                      "--slots", &operands))
        return 2;
    const char* out = outputOperand(operands);
    if (out == nullptr)
        return 2;
    GilbertModel model;
    // The options were range-checked one by one, but loss and burst must also fit together. P =
    // 0.2 with B = 2 gives p = 0.2 / (2 x 0.8) = 0.125 and r = 0.5, whose mean loss is 0.125 /
    // 0.625 = 0.2. P = 0.9 with B = 2 would give p = 4.5, which is no probability. This runs
    // before the output is touched.
    if (!gilbertModel(params, model, TOOL))
        return 2;
    leaveOutputOnSignals(TOOL, out);
    return writeGeneratedProfile(out, params, model, TOOL) ? 0 : 1;
}

} // namespace

} // namespace delayline

int main(int argc, char** argv)
{
    using namespace delayline;
    return runTool(TOOL, generate, argc, argv);
}
