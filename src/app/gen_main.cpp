// delayline-gen: makes seeded G.192 bitstreams and delay and error profiles.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formats/profile.h"
#include "sim/generate.h"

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

bool parseBitstream(int argc, char** argv, BitstreamParams& params)
{
    bool haveFrames = false;
    for (int i = 3; i < argc; i += 2) {
        const char* option = argv[i];
        if (i + 1 >= argc)
            return fail(std::string(option) + " needs a value");
        const char* text = argv[i + 1];
        uint64_t v = 0;
        if (std::strcmp(option, "--frames") == 0) {
            if (!parseWhole(option, text, 0, UINT32_MAX, v))
                return false;
            params.nFrames = static_cast<uint32_t>(v);
            haveFrames = true;
        } else if (std::strcmp(option, "--words") == 0) {
            if (!parseWhole(option, text, 1, MAX_FRAME_WORDS, v))
                return false;
            params.nWords = static_cast<uint16_t>(v);
        } else if (std::strcmp(option, "--empty-every") == 0) {
            if (!parseWhole(option, text, 1, UINT32_MAX, v))
                return false;
            params.emptyEvery = static_cast<uint32_t>(v);
        } else if (std::strcmp(option, "--seed") == 0) {
            if (!parseWhole(option, text, 0, UINT64_MAX, params.seed))
                return false;
        } else {
            return fail(std::string("bitstream has no option '") + option + "'");
        }
    }
    if (!haveFrames)
        return fail("bitstream needs --frames N");
    return true;
}

bool parseProfile(int argc, char** argv, ProfileParams& params)
{
    bool haveSlots = false;
    for (int i = 3; i < argc; i += 2) {
        const char* option = argv[i];
        if (i + 1 >= argc)
            return fail(std::string(option) + " needs a value");
        const char* text = argv[i + 1];
        uint64_t v = 0;
        if (std::strcmp(option, "--slots") == 0) {
            if (!parseWhole(option, text, 1, UINT32_MAX, v))
                return false;
            params.nSlots = static_cast<uint32_t>(v);
            haveSlots = true;
        } else if (std::strcmp(option, "--delay") == 0) {
            if (!parseWhole(option, text, 0, INT32_MAX, v))
                return false;
            params.delay = static_cast<int32_t>(v);
        } else if (std::strcmp(option, "--jitter") == 0) {
            if (!parseReal(option, text, 0.0, 1e9, "from 0 to 1e9", params.jitter))
                return false;
        } else if (std::strcmp(option, "--loss") == 0) {
            if (!parseReal(option, text, 0.0, 1.0, "from 0 to 1", params.loss))
                return false;
        } else if (std::strcmp(option, "--burst") == 0) {
            if (!parseReal(option, text, 1.0, 1e9, "from 1 to 1e9", params.burst))
                return false;
        } else if (std::strcmp(option, "--seed") == 0) {
            if (!parseWhole(option, text, 0, UINT64_MAX, params.seed))
                return false;
        } else {
            return fail(std::string("profile has no option '") + option + "'");
        }
    }
    if (!haveSlots)
        return fail("profile needs --slots N");
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (argc < 3 || (std::strcmp(argv[1], "bitstream") != 0 && std::strcmp(argv[1], "profile") != 0)) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    const char* out = argv[2];
    if (std::strcmp(argv[1], "bitstream") == 0) {
        BitstreamParams params;
        if (!parseBitstream(argc, argv, params))
            return 2;
        return writeBitstream(out, params) ? 0 : 1;
    }
    ProfileParams params;
    if (!parseProfile(argc, argv, params))
        return 2;
    GilbertModel model;
    std::string reason;
    if (!gilbertModel(params, model, reason)) {
        fail(reason);
        return 2;
    }
    return writeDelayProfile(out, generateProfile(params, model)) ? 0 : 1;
}
