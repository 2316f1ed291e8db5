// delayline-relay: a live call passed through a profile or a netem
// condition, both ways, between a caller and a target, without root.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/relay.h"
#include "base/hostport.h"
#include "formats/profile.h"
#include "gen/delaycorrelation.h"
#include "gen/entrysource.h"
#include "gen/netem.h"

namespace delayline {

namespace {

// Being in the unnamed namespace, this name stays local to this source; app/recordoutputs.cpp has
// its own TOOL with different text.
const char* TOOL = "delayline-relay";

// The limits and defaults in this text are typed by hand: 16777216 is MAX_QUEUE, 65536 and 1 port
// come from RelaySettings, and seed 1 and offset 0 from the variables in relay. A change there has
// to be repeated here.
const char* USAGE =
    "Usage: delayline-relay LISTEN_HOST:PORT TARGET_HOST:PORT [--ports N]\n"
    "                       (--profile FILE [--offset K] | netem WORD...) [--seed S]\n"
    "                       [--reverse-profile FILE | --reverse-netem WORD...]\n"
    "                       [--rtp] [--trace FILE] [--duration S] [--queue N] [--quiet]\n"
    "Relays UDP between a caller and a target through a simulated network. The first\n"
    "address that sends to a listening port is its caller: its datagrams go to the\n"
    "target's matching port, and what that port sends back goes to the caller; any\n"
    "other sender is dropped and counted. A flow's k-th datagram is slot k and takes\n"
    "entry ((K + k) mod 2^32) mod L of its profile: a delay in ms added to its arrival\n"
    "time, or a negative entry that drops it. Prints a summary of each direction.\n"
    "  --ports N           listen on PORT to PORT + N - 1, each to the target's\n"
    "                      port of the same rank (default 1; 2 for RTP and RTCP)\n"
    "  --profile FILE      the forward direction's profile (caller to target)\n"
    "  --offset K          the first entry used, -2147483648 to 4294967295 (default 0)\n"
    "  netem WORD...       instead, the entries delayline-gen netem writes for the\n"
    "                      words (up to the next argument that starts with --)\n"
    "  --seed S            the netem seed, 0 to 2^64 - 1 (default 1); the reverse\n"
    "                      direction's words draw from S + 1\n"
    "  --reverse-profile FILE, --reverse-netem WORD...  the reverse direction's\n"
    "                      entries (default: every entry 0)\n"
    "  --rtp               an RTP datagram's slot is its extended sequence number less\n"
    "                      the flow's first; others (RTCP) are counted by order\n"
    "  --trace FILE        one line per datagram: what became of it\n"
    "  --duration S        stop after S seconds (decimals allowed; default: at SIGINT\n"
    "                      or SIGTERM)\n"
    "  --queue N           datagrams held per flow, 1 to 16777216 (default 65536);\n"
    "                      past it a datagram is dropped and counted\n"
    "  --quiet             no progress line on a terminal\n"
    "  --help, --version   this text, or the version\n";

// The largest --queue: room for a minute of a 100k datagrams/s flow at most,
// well past any call.
constexpr uint64_t MAX_QUEUE = 1u << 24;

// --offset K: a signed or unsigned 32-bit value, taken modulo 2^32.
Option offsetOption(uint32_t& offset)
{
    // The lambda holds a reference to the caller's variable, so the Option must not outlive it.
    return Option{"--offset", true, [&offset](const char* tool, const char* text) {
                      bool negative = text[0] == '-';
                      uint64_t v = 0;
                      // The sign is stepped over and the magnitude parsed alone, with a limit that
                      // depends on the sign: 2147483648 below zero, 4294967295 above.
                      if (!parseWhole(text + (negative ? 1 : 0), 0, negative ? 2147483648u : UINT32_MAX, v))
                          return fault(tool, "--offset takes a whole number from -2147483648 to 4294967295, not '" +
                                                 std::string(text) + "'");
                      // Unsigned subtraction wraps and the cast keeps the low 32 bits, so -1
                      // becomes 4294967295 and -2147483648 becomes 2147483648.
                      offset = negative ? static_cast<uint32_t>(0 - v) : static_cast<uint32_t>(v);
                      return true;
                  }};
}

// The command line with the words of netem and --reverse-netem taken out:
// they run up to the next argument that starts with "--".
struct SplitArguments {
    // Pointers into argv, not copies. The program name and the two addresses stay at the front, so
    // option parsing can start at index 3 as it would on argv itself.
    std::vector<char*> options;
    bool netem = false;
    bool reverseNetem = false;
    std::vector<std::string> words;
    std::vector<std::string> reverseWords;
};

// Has to agree with the flagOption entries in relay. A flag missing here would take the next
// argument along as its value, so a netem right after it would no longer start the words.
bool takesNoValue(const char* option)
{
    return std::strcmp(option, "--rtp") == 0 || std::strcmp(option, "--quiet") == 0;
}

// False after the usage or "TOOL: what is wrong".
bool splitArguments(int argc, char** argv, SplitArguments& split)
{
    // Needs argc of at least 3, which relay checks before it calls this.
    split.options.assign(argv, argv + 3);
    for (int i = 3; i < argc; ++i) {
        bool forward = std::strcmp(argv[i], "netem") == 0;
        if (forward || std::strcmp(argv[i], "--reverse-netem") == 0) {
            bool& given = forward ? split.netem : split.reverseNetem;
            if (given)
                return fault(TOOL, std::string(argv[i]) + " is given twice");
            given = true;
            std::vector<std::string>& words = forward ? split.words : split.reverseWords;
            // Only a double dash ends the words, so one with a single dash, such as -5, is still a
            // word. The loop leaves i on the last word taken, and the outer loop then steps to the
            // argument after it.
            while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0)
                words.emplace_back(argv[++i]);
            // With no words i has not moved, so argv[i] is still the keyword and the message names
            // it.
            if (words.empty())
                return fault(TOOL, std::string(argv[i]) + " needs its words");
        } else if (std::strncmp(argv[i], "--", 2) == 0) {
            split.options.push_back(argv[i]);
            // The value is taken along unread, whatever it looks like: in "--trace netem" the
            // second word is a file name and starts no netem condition. An option that comes last
            // is passed on without a value for parseOptions to judge.
            if (!takesNoValue(argv[i]) && i + 1 < argc)
                split.options.push_back(argv[++i]);
        } else {
            std::fputs(USAGE, stderr);
            return false;
        }
    }
    return true;
}

// A netem source from its words; `tablePath` the distribution table read, if any.
// Status 0, or 2 for wrong words, 1 for a table that cannot be read.
int startNetemFromWords(EntrySource& source, const std::vector<std::string>& words, uint64_t seed, uint32_t offset,
                        std::string& tablePath)
{
    NetemCondition condition;
    if (!parseNetemWords(words, condition, TOOL))
        return 2;
    // The table is loaded before the correlation check because that check is handed the delay with
    // its table. The path read goes back to the caller, which later compares it with the trace
    // file.
    if (!condition.distribution.empty() &&
        !loadDistributionTable(condition.distribution, condition.delay.table, &tablePath))
        return 1;
    if (!checkDelayCorrelation(condition.delay, tablePath, TOOL))
        return 2;
    startNetemSource(source, condition, seed, offset);
    return 0;
}

// Checks the command line, starts the entry sources, then runs the relay. Returns 2 for wrong
// arguments or netem words, 1 for an input that cannot be read or a failed run, 128 plus the
// signal when one ended the run, else 0.
int relay(int argc, char** argv)
{
    int status = 0;
    if (helpOrVersion(TOOL, USAGE, argc, argv, status))
        return status;
    // An option in place of either address gets the usage, so options can only follow both.
    if (argc < 3 || argv[1][0] == '-' || argv[2][0] == '-') {
        std::fputs(USAGE, stderr);
        return 2;
    }
    SplitArguments split;
    if (!splitArguments(argc, argv, split))
        return 2;
    RelaySettings settings;
    std::string profilePath, reversePath;
    bool haveProfile = false, haveReverse = false;
    uint32_t offset = 0;
    uint64_t seed = 1;
    double duration = 0;
    // Parses the split list rather than argv, as the bare netem words belong to no option.
    if (!parseOptions(TOOL, static_cast<int>(split.options.size()), split.options.data(), 3, TOOL,
                      {narrowOption("--ports", 1, 65535, settings.ports),
                       givenTextOption("--profile", profilePath, haveProfile), offsetOption(offset),
                       wholeOption("--seed", 0, UINT64_MAX, seed),
                       givenTextOption("--reverse-profile", reversePath, haveReverse),
                       flagOption("--rtp", settings.rtp), textOption("--trace", settings.tracePath),
                       realOption("--duration", 0.001, 1e9, "from 0.001 to 1e9", duration),
                       narrowOption("--queue", 1, MAX_QUEUE, settings.queue), flagOption("--quiet", settings.quiet)},
                      nullptr))
        return 2;
    // Equal means both or neither were given, and exactly one is required. The comma discards what
    // fault returns after printing, so the exit status is 2.
    if (haveProfile == split.netem)
        return fault(TOOL, haveProfile ? "--profile and netem are both given: choose one"
                                       : "the forward direction needs --profile FILE or netem WORD..."),
               2;
    if (haveReverse && split.reverseNetem)
        return fault(TOOL, "--reverse-profile and --reverse-netem are both given: choose one"), 2;
    HostPort listen, target;
    if (!splitHostPort(TOOL, argv[1], listen) || !splitHostPort(TOOL, argv[2], target))
        return 2;
    // The last port must fit in 16 bits, since openSockets adds the rank and casts to uint16_t.
    // From port 65534, two ports end at 65535 and pass; three would need 65536 and are refused.
    for (const HostPort* hp : {&listen, &target})
        if (hp->port + settings.ports - 1 > 65535)
            return fault(TOOL, "--ports " + std::to_string(settings.ports) + " from port " + std::to_string(hp->port) +
                                   " needs ports up to " + std::to_string(hp->port + settings.ports - 1) +
                                   ", past 65535"),
                   2;
    // Rounds to the nearest nanosecond: 0.001 s gives 1000000. The largest duration, 1e9 s, gives
    // 1e18, which fits in int64_t. Without --duration the result is 0, which relayRun takes as no
    // time limit.
    settings.durationNs = static_cast<int64_t>(duration * 1e9 + 0.5);

    // Not moved once started: a netem source points into itself.
    auto forward = std::make_unique<EntrySource>();
    // Created even when no reverse entries are asked for. Both sources must live until relayRun
    // returns, because its flows keep plain pointers to them.
    auto reverse = std::make_unique<EntrySource>();
    std::string tablePath, reverseTablePath;
    if (haveProfile) {
        DelayProfile profile;
        if (!readDelayProfile(profilePath.c_str(), profile))
            return 1;
        startProfileSource(*forward, std::move(profile), offset);
    } else if (int s = startNetemFromWords(*forward, split.words, seed, offset, tablePath); s != 0) {
        return s;
    }
    if (haveReverse) {
        DelayProfile profile;
        if (!readDelayProfile(reversePath.c_str(), profile))
            return 1;
        // The one --offset serves both directions, for profiles and netem alike.
        startProfileSource(*reverse, std::move(profile), offset);
    } else if (split.reverseNetem) {
        // A different seed keeps the two directions from drawing the same sequence when their
        // words are equal. The sum is unsigned, so the largest seed wraps to 0.
        if (int s = startNetemFromWords(*reverse, split.reverseWords, seed + 1, offset, reverseTablePath); s != 0)
            return s;
    }
    // Has to come after the sources are started, when the distribution table paths are known, and
    // before relayRun, which opens the trace for writing.
    if (!settings.tracePath.empty() &&
        !outputIsNoInput(TOOL, {"trace", settings.tracePath.c_str()},
                         {{"profile", profilePath.c_str()},
                          {"reverse profile", reversePath.c_str()},
                          {"distribution table", tablePath.c_str()},
                          {"distribution table", reverseTablePath.c_str()}}))
        return 1;
    int stopSignal = 0;
    bool reverseGiven = haveReverse || split.reverseNetem;
    bool ok = relayRun(listen, target, *forward, reverseGiven ? reverse.get() : nullptr, settings, stopSignal);
    // A signal decides the status ahead of ok: SIGINT (2) gives 130 and SIGTERM (15) gives 143. A
    // run ended by its duration leaves stopSignal at 0.
    if (stopSignal != 0)
        return 128 + stopSignal;
    return ok ? 0 : 1;
}

} // namespace

} // namespace delayline

// The language requires main in the global namespace; the using directive inside it also reaches
// TOOL and relay in the unnamed namespace.
int main(int argc, char** argv)
{
    using namespace delayline;
    return runTool(TOOL, relay, argc, argv);
}
