#include "app/cli.h"

#include <cerrno>
#include <csignal>
#include <new>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void setWriteSignals(ClosedPipe closedPipe)
{
    std::signal(SIGPIPE, closedPipe == ClosedPipe::Fails ? SIG_IGN : SIG_DFL);
    std::signal(SIGXFSZ, SIG_IGN);
}

int runTool(const char* tool, int (*body)(int argc, char** argv), int argc, char** argv, ClosedPipe closedPipe)
{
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
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: cannot write standard output\n", tool);
        return false;
    }
    return true;
}

bool printHelp(const char* tool, const char* text)
{
    std::fputs(text, stdout);
    return finishStandardOutput(tool);
}

bool printVersion(const char* tool)
{
    std::printf("%s %s\n", tool, DELAYLINE_VERSION);
    return finishStandardOutput(tool);
}

bool helpOrVersion(const char* tool, const char* usage, int argc, char** argv, int& status)
{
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
                  const std::vector<Option>& options, const char* required)
{
    bool haveRequired = required == nullptr;
    for (int i = first; i < argc; ++i) {
        const char* name = argv[i];
        const Option* known = nullptr;
        for (const Option& candidate : options)
            if (std::strcmp(name, candidate.name) == 0)
                known = &candidate;
        if (known == nullptr)
            return fault(tool, std::string(subcommand) + " has no option '" + name + "'");
        const char* value = nullptr;
        if (known->takesValue) {
            if (i + 1 >= argc)
                return fault(tool, std::string(name) + " needs a value");
            value = argv[++i];
        }
        std::string what = known->take(value);
        if (!what.empty())
            return fault(tool, what);
        haveRequired |= required != nullptr && std::strcmp(name, required) == 0;
    }
    if (!haveRequired)
        return fault(tool, std::string(subcommand) + " needs " + required + " N");
    return true;
}

Option wholeOption(const char* name, uint64_t low, uint64_t high, uint64_t& value)
{
    return Option{name, true, [name, low, high, &value](const char* text) {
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
                          return std::string(name) + " takes a whole number from " + std::to_string(low) + " to " +
                                 std::to_string(high) + ", not '" + text + "'";
                      value = v;
                      return std::string();
                  }};
}

Option hexOrDecimalOption(const char* name, uint32_t& value)
{
    return Option{name, true, [name, &value](const char* text) {
                      bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
                      const char* digits = hex ? text + 2 : text;
                      uint64_t v = 0;
                      bool ok = *digits != '\0';
                      for (const char* p = digits; ok && *p != '\0'; ++p) {
                          int d = *p >= '0' && *p <= '9'                ? *p - '0'
                                  : hex && *p >= 'a' && *p <= 'f' ? *p - 'a' + 10
                                  : hex && *p >= 'A' && *p <= 'F' ? *p - 'A' + 10
                                                                  : -1;
                          ok = d >= 0;
                          v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
                          ok = ok && v <= UINT32_MAX;
                      }
                      if (!ok)
                          return std::string(name) + " takes a decimal or 0x-prefixed hexadecimal number from 0 to "
                                                     "4294967295, not '" + text + "'";
                      value = static_cast<uint32_t>(v);
                      return std::string();
                  }};
}

Option realOption(const char* name, double low, double high, const char* range, double& value)
{
    return Option{name, true, [name, low, high, range, &value](const char* text) {
                      char* end = nullptr;
                      errno = 0;
                      double v = std::strtod(text, &end);
                      if (*text == '\0' || *end != '\0' || errno != 0 || !std::isfinite(v) || v < low || v > high)
                          return std::string(name) + " takes a number " + range + ", not '" + text + "'";
                      value = v;
                      return std::string();
                  }};
}

Option textOption(const char* name, std::string& value)
{
    return Option{name, true, [&value](const char* text) {
                      value = text;
                      return std::string();
                  }};
}

Option flagOption(const char* name, bool& value)
{
    return Option{name, false, [&value](const char*) {
                      value = true;
                      return std::string();
                  }};
}
