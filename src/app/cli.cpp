/*
 * Starts a tool, parses its command line, and checks the numbers and paths given on it. The option
 * factories return an Option whose `take` closure checks one text and stores it through a
 * reference to the caller's variable; parseOptions finds the option by name and calls that
 * closure. A check that fails prints one line through fault and hands false back up, so the caller
 * need only choose a status. The referenced variables must outlive the option list.
 */
#include "app/cli.h"

#include "base/fileio.h"
#include "base/signals.h"

#include <cerrno>
#include <charconv>
#include <new>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace delayline {

void setWriteSignals(ClosedPipe closedPipe)
{
    handleWriteSignals(closedPipe == ClosedPipe::Fails);
}

int runTool(const char* tool, int (*body)(int argc, char** argv), int argc, char** argv, ClosedPipe closedPipe)
{
    // Set before `body` runs, so that its first write is already covered. Only std::bad_alloc is
    // caught below; other exceptions pass through.
    setWriteSignals(closedPipe);
    try {
        return body(argc, argv);
    } catch (const std::bad_alloc&) {
        fault(tool, "out of memory");
        return 1;
    }
}

bool finishStandardOutput(const char* tool)
{
    // Output is buffered, so a failed write may surface only at the flush. ferror adds the
    // failures of earlier writes, after which a later flush can still succeed.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: cannot write standard output\n", tool);
        return false;
    }
    return true;
}

namespace {

// Writes `text` to standard output for --help; false after the message when
// it could not be written.
bool printHelp(const char* tool, const char* text)
{
    std::fputs(text, stdout);
    return finishStandardOutput(tool);
}

// Writes "TOOL VERSION" to standard output for --version; false after the
// message when it could not be written.
bool printVersion(const char* tool)
{
    std::printf("%s %s\n", tool, DELAYLINE_VERSION);
    return finishStandardOutput(tool);
}

} // namespace

bool helpOrVersion(const char* tool, const char* usage, int argc, char** argv, int& status)
{
    // Only a lone argument counts: `export --help` is left to the caller, and `status` is then
    // untouched.
    if (argc != 2 || (std::strcmp(argv[1], "--help") != 0 && std::strcmp(argv[1], "--version") != 0))
        return false;
    bool ok = std::strcmp(argv[1], "--help") == 0 ? printHelp(tool, usage) : printVersion(tool);
    status = ok ? 0 : 1;
    return true;
}

bool fault(const char* tool, const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", tool, message.c_str());
    return false;
}

bool parseOptions(const char* tool, int argc, char** argv, int first, const char* subcommand,
                  const std::vector<Option>& options, const char* required, std::vector<const char*>* operands)
{
    bool haveRequired = required == nullptr;
    bool optionsEnded = false;
    for (int i = first; i < argc; ++i) {
        const char* name = argv[i];
        // Only the first -- ends the options; a second one is an operand like any other.
        if (!optionsEnded && std::strcmp(name, "--") == 0) {
            optionsEnded = true;
            continue;
        }
        // A lone - starts with a dash and so counts as an option, while an empty argument is an
        // operand.
        bool operand = optionsEnded || name[0] != '-';
        if (operand && operands != nullptr) {
            operands->push_back(name);
            continue;
        }
        // An operand gets here only when the caller takes none. It never matches a name, even
        // after --, so it ends in the fault below.
        const Option* known = nullptr;
        for (const Option& candidate : options)
            if (!operand && std::strcmp(name, candidate.name) == 0)
                known = &candidate;
        if (known == nullptr)
            return fault(tool, subcommand != nullptr ? std::string(subcommand) + " has no option '" + name + "'"
                                                     : std::string("unknown option '") + name + "'");
        const char* value = nullptr;
        if (known->takesValue) {
            if (i + 1 >= argc)
                return fault(tool, std::string(name) + " needs a value");
            // The next argument is taken whatever it looks like, so --skew -50 passes -50 as the
            // value. Stepping i keeps it from being read as an option.
            value = argv[++i];
        }
        if (!known->take(tool, value))
            return false;
        haveRequired |= required != nullptr && std::strcmp(name, required) == 0;
    }
    if (!haveRequired)
        return fault(tool, std::string(subcommand) + " needs " + required + " N");
    return true;
}

std::string fileName(const char* path)
{
    // a/b.pcap gives b.pcap; a path without a slash is returned whole, and one that ends in a
    // slash gives an empty name.
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

bool outputIsNoInput(const char* tool, NamedFile output, std::initializer_list<NamedFile> inputs)
{
    for (const NamedFile& input : inputs)
        if (sameRegularFile(output.path, input.path))
            return fault(tool, std::string(output.what) + " is the same file as the " + input.what + ": " + output.path);
    return true;
}

namespace {

// All of `text` as a number in `base`, at most `high`.
bool parseUnsigned(std::string_view text, int base, uint64_t high, uint64_t& value)
{
    uint64_t v = 0;
    // from_chars takes no leading space, sign or 0x prefix and reports overflow, and `end` shows
    // whether the whole text was used: 12x stops at x and is refused. `value` changes only on
    // success.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || v > high)
        return false;
    value = v;
    return true;
}

} // namespace

bool parseWhole(std::string_view text, uint64_t low, uint64_t high, uint64_t& value)
{
    uint64_t v = 0;
    if (!parseUnsigned(text, 10, high, v) || v < low)
        return false;
    value = v;
    return true;
}

Option wholeOption(const char* name, uint64_t low, uint64_t high, uint64_t& value)
{
    return Option{name, true, [name, low, high, &value](const char* tool, const char* text) {
                      if (!parseWhole(text, low, high, value))
                          return fault(tool, std::string(name) + " takes a whole number from " + std::to_string(low) +
                                                 " to " + std::to_string(high) + ", not '" + text + "'");
                      return true;
                  }};
}

Option hexOrDecimalOption(const char* name, uint32_t& value)
{
    return Option{name, true, [name, &value](const char* tool, const char* text) {
                      std::string_view digits = text;
                      // The prefix is cut off because parseUnsigned does not read it: 10 gives 10
                      // and 0x10 gives 16. A bare 0x leaves no digits and is refused.
                      bool hex = digits.starts_with("0x") || digits.starts_with("0X");
                      uint64_t v = 0;
                      if (!parseUnsigned(hex ? digits.substr(2) : digits, hex ? 16 : 10, UINT32_MAX, v))
                          return fault(tool, std::string(name) + " takes a decimal or 0x-prefixed hexadecimal number "
                                                                 "from 0 to 4294967295, not '" + text + "'");
                      value = static_cast<uint32_t>(v);
                      return true;
                  }};
}

bool parseReal(const char* text, double low, double high, double& value)
{
    char* end = nullptr;
    // strtod leaves errno alone on success and sets it on a range error such as 1e999, so it must
    // be cleared first. isfinite is needed for nan, which passes both range comparisons.
    errno = 0;
    double v = std::strtod(text, &end);
    if (*text == '\0' || *end != '\0' || errno != 0 || !std::isfinite(v) || v < low || v > high)
        return false;
    value = v;
    return true;
}

Option realOption(const char* name, double low, double high, const char* range, double& value)
{
    return Option{name, true, [name, low, high, range, &value](const char* tool, const char* text) {
                      if (!parseReal(text, low, high, value))
                          return fault(tool, std::string(name) + " takes a number " + range + ", not '" + text + "'");
                      return true;
                  }};
}

Option textOption(const char* name, std::string& value)
{
    return Option{name, true, [&value](const char*, const char* text) {
                      value = text;
                      return true;
                  }};
}

Option givenTextOption(const char* name, std::string& value, bool& given)
{
    // `given` tells an option given with an empty text from one left out.
    return Option{name, true, [&value, &given](const char*, const char* text) {
                      value = text;
                      given = true;
                      return true;
                  }};
}

Option countedOption(Option option, int& count)
{
    // Wraps the inner `take`, moved into the closure. The count goes up before the value is
    // checked, so a refused value is counted too.
    return Option{option.name, option.takesValue, [take = std::move(option.take), &count](const char* tool, const char* text) {
                      ++count;
                      return take(tool, text);
                  }};
}

Option flagOption(const char* name, bool& value)
{
    return Option{name, false, [&value](const char*, const char*) {
                      value = true;
                      return true;
                  }};
}

Option framesPerPacketOption(int& value)
{
    return Option{"--frames-per-packet", true, [&value](const char* tool, const char* text) {
                      if (std::strcmp(text, "1") != 0 && std::strcmp(text, "2") != 0)
                          return fault(tool, std::string("--frames-per-packet takes 1 or 2, not '") + text + "'");
                      // The test above leaves only the texts 1 and 2, so the first character is
                      // the whole number; 01 is refused.
                      value = text[0] - '0';
                      return true;
                  }};
}
} // namespace delayline
