// delayline-gen: makes seeded G.192 bitstreams and delay and error profiles.
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "app/cli.h"
#include "gen/generate.h"

namespace {

const char* USAGE =
    "Usage: delayline-gen bitstream OUT --frames N [--words W] [--empty-every K] [--seed S]\n"
    "       delayline-gen profile OUT --slots N [--delay D] [--jitter J] [--loss P] [--burst B] [--seed S]\n"
    "bitstream: N frames of W words (default 264), each word a hard bit (0x007F for 0,\n"
    "  0x0081 for 1); with --empty-every K every K-th frame has no data.\n"
    "profile: N delays, one per line: D (default 0) plus an exponential jitter of mean J\n"
    "  (default 0), rounded down; -1 for a lost slot. Losses follow a two-state Gilbert\n"
    "  model of mean loss rate P (0 <= P < 1, default 0) and mean burst length B slots\n"
    "  (B >= 1, default 1 / (1 - P): independent losses). Per slot it moves from good to\n"
    "  bad with p = P / (B (1 - P)) and from bad to good with r = 1 / B.\n"
    "The same arguments and seed S (default 1) give the same file everywhere.\n";

bool fail(const std::string& message)
{
    std::fprintf(stderr, "delayline-gen: %s\n", message.c_str());
    return false;
}

// A whole decimal number from `low` to `high`, all of the text.
bool parseWhole(const char* option, const char* text, uint64_t low, uint64_t high, uint64_t& value)
{
    const char* p = text;
    uint64_t v = 0;
    bool ok = *p != '\0';
    for (; ok && *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || v > (UINT64_MAX - (*p - '0')) / 10)
            ok = false;
        else
            v = v * 10 + static_cast<uint64_t>(*p - '0');
    }
    if (!ok || v < low || v > high)
        return fail(std::string(option) + " takes a whole number from " + std::to_string(low) + " to " +
                    std::to_string(high) + ", not '" + text + "'");
    value = v;
    return true;
}

// A decimal number within [low, high], all of the text.
bool parseReal(const char* option, const char* text, double low, double high, const char* range, double& value)
{
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    if (*text == '\0' || *end != '\0' || errno != 0 || !std::isfinite(v) || v < low || v > high)
        return fail(std::string(option) + " takes a number " + range + ", not '" + text + "'");
    value = v;
    return true;
}

// One option of a subcommand: its name and what takes its value.
struct Option {
    const char* name;
    std::function<bool(const char* option, const char* text)> take;
};

// Takes "--name value" pairs from argument 3 on; `required` must be among them.
bool parseOptions(int argc, char** argv, const char* subcommand, const std::vector<Option>& options,
                  const char* required)
{
    bool haveRequired = false;
    for (int i = 3; i < argc; i += 2) {
        const char* option = argv[i];
        const Option* known = nullptr;
        for (const Option& candidate : options)
            if (std::strcmp(option, candidate.name) == 0)
                known = &candidate;
        if (known == nullptr)
            return fail(std::string(subcommand) + " has no option '" + option + "'");
        if (i + 1 >= argc)
            return fail(std::string(option) + " needs a value");
        if (!known->take(option, argv[i + 1]))
            return false;
        haveRequired |= std::strcmp(option, required) == 0;
    }
    if (!haveRequired)
        return fail(std::string(subcommand) + " needs " + required + " N");
    return true;
}

template <typename T>
Option wholeOption(const char* name, uint64_t low, uint64_t high, T& target)
{
    return Option{name, [low, high, &target](const char* option, const char* text) {
                      uint64_t v = 0;
                      if (!parseWhole(option, text, low, high, v))
                          return false;
                      target = static_cast<T>(v);
                      return true;
                  }};
}

Option realOption(const char* name, double low, double high, const char* range, double& target)
{
    return Option{name, [low, high, range, &target](const char* option, const char* text) {
                      return parseReal(option, text, low, high, range, target);
                  }};
}

int generate(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0)
        return printHelp("delayline-gen", USAGE) ? 0 : 1;
    if (argc < 3 || (std::strcmp(argv[1], "bitstream") != 0 && std::strcmp(argv[1], "profile") != 0)) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    const char* out = argv[2];
    if (std::strcmp(argv[1], "bitstream") == 0) {
        BitstreamParams params;
        if (!parseOptions(argc, argv, "bitstream",
                          {wholeOption("--frames", 0, UINT32_MAX, params.nFrames),
                           wholeOption("--words", 1, MAX_FRAME_WORDS, params.nWords),
                           wholeOption("--empty-every", 1, UINT32_MAX, params.emptyEvery),
                           wholeOption("--seed", 0, UINT64_MAX, params.seed)},
                          "--frames"))
            return 2;
        return writeBitstream(out, params) ? 0 : 1;
    }
    ProfileParams params;
    if (!parseOptions(argc, argv, "profile",
                      {wholeOption("--slots", 1, UINT32_MAX, params.nSlots),
                       wholeOption("--delay", 0, INT32_MAX, params.delay),
                       realOption("--jitter", 0.0, 1e9, "from 0 to 1e9", params.jitter),
                       realOption("--loss", 0.0, 1.0, "from 0 to 1", params.loss),
                       realOption("--burst", 1.0, 1e9, "from 1 to 1e9", params.burst),
                       wholeOption("--seed", 0, UINT64_MAX, params.seed)},
                      "--slots"))
        return 2;
    GilbertModel model;
    std::string reason;
    if (!gilbertModel(params, model, reason)) {
        fail(reason);
        return 2;
    }
    return writeGeneratedProfile(out, params, model) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // A closed pipe or a file-size limit makes the write fail, and the tool says so.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        return generate(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "delayline-gen: out of memory\n");
        return 1;
    }
}
