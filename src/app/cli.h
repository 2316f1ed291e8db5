// What the companion tools share on their command lines: help on standard
// output, "TOOL: what is wrong" on standard error, and options of the form
// "--name value" or "--flag" checked in full.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace delayline {

// What a closed pipe does to a tool that writes into it.
enum class ClosedPipe {
    Fails,       // the write fails, and the tool says so
    EndsQuietly, // the tool ends at once, as any filter does when its reader stops
};

// The one place that sets what the signals of writing do: a file-size limit
// always makes the write fail, a closed pipe as `closedPipe` says.
void setWriteSignals(ClosedPipe closedPipe);

// Runs a companion tool's `body` with the write signals set (see
// setWriteSignals); running out of memory prints "TOOL: out of memory" and
// status 1.
int runTool(const char* tool, int (*body)(int argc, char** argv), int argc, char** argv,
            ClosedPipe closedPipe = ClosedPipe::Fails);

// Flushes standard output; on failure prints "TOOL: cannot write standard
// output" and returns false.
bool finishStandardOutput(const char* tool);

// Handles a lone --help or --version: true when argv was one of them, with
// `status` the exit status.
bool helpOrVersion(const char* tool, const char* usage, int argc, char** argv, int& status);

// Prints "TOOL: message" on standard error; returns false.
bool fault(const char* tool, const std::string& message);

// One option: its name, whether a value follows it, and what takes the value
// (or, for a flag, is called with null). `take` prints "TOOL: what is wrong
// with the value" and returns false, or takes it and returns true.
struct Option {
    const char* name;
    bool takesValue;
    std::function<bool(const char* tool, const char* text)> take;
};

// All of `text` as a decimal number from `low` to `high`; prints nothing.
[[nodiscard]] bool parseWhole(std::string_view text, uint64_t low, uint64_t high, uint64_t& value);
// All of `text` as a finite decimal number from `low` to `high`; prints nothing.
[[nodiscard]] bool parseReal(const char* text, double low, double high, double& value);

// Takes the arguments from argv[first] onwards. An argument that starts with
// '-' is an option: it must be known and have its value, and `required`
// (null for none) must be among them. A lone "--" ends the options. The other
// arguments, and all after "--", are operands, collected into `operands`;
// with no `operands`, an operand is a fault. On any fault prints "TOOL:
// SUBCOMMAND has no option 'X'" (with no subcommand, "TOOL: unknown option
// 'X'"), "TOOL: X needs a value" or the option's own message, and returns
// false.
bool parseOptions(const char* tool, int argc, char** argv, int first, const char* subcommand,
                  const std::vector<Option>& options, const char* required,
                  std::vector<const char*>* operands = nullptr);

// A file a tool reads or writes, as its messages name it.
struct NamedFile {
    const char* what; // "SVG file", "trace", ...
    const char* path;
};

// What follows the last '/' of `path`: a file's name as a tool shows it in
// a default title or label.
[[nodiscard]] std::string fileName(const char* path);

// False, after "TOOL: OUTPUT is the same file as the INPUT: PATH" (PATH the
// output's), when `output` is the same regular file as one of `inputs`
// (sameRegularFile): written, it would replace what the tool reads. Called
// before anything is written.
[[nodiscard]] bool outputIsNoInput(const char* tool, NamedFile output, std::initializer_list<NamedFile> inputs);

// A whole decimal number from `low` to `high`, all of the text.
Option wholeOption(const char* name, uint64_t low, uint64_t high, uint64_t& value);
// A decimal or 0x-prefixed hexadecimal number from 0 to 2^32 - 1.
Option hexOrDecimalOption(const char* name, uint32_t& value);
// A decimal number from `low` to `high`; `range` says so in the message.
Option realOption(const char* name, double low, double high, const char* range, double& value);
// Any text.
Option textOption(const char* name, std::string& value);
// Any text, and `given` set when the option is there.
Option givenTextOption(const char* name, std::string& value, bool& given);
// `option`, counting in `count` how often it is given.
Option countedOption(Option option, int& count);
// No value: sets `value`.
Option flagOption(const char* name, bool& value);
// --frames-per-packet N: the frames of one packet slot, 1 or 2.
Option framesPerPacketOption(int& value);

// Narrows a whole option to the field it fills: wholeOption(...) into a
// uint64_t first, then this, with the range already checked.
template <typename T>
Option narrowOption(const char* name, uint64_t low, uint64_t high, T& target)
{
    return Option{name, true, [name, low, high, &target](const char* tool, const char* text) {
                      uint64_t v = 0;
                      if (!wholeOption(name, low, high, v).take(tool, text))
                          return false;
                      target = static_cast<T>(v);
                      return true;
                  }};
}

} // namespace delayline
