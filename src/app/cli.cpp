#include "app/cli.h"

#include <cstdio>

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
