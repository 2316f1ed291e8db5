// The floor of any run that holds its whole input in memory: read the file
// into one buffer sized from it, then write the buffer out through the same
// 1 MiB output buffer delayline uses. bench/run times it beside delayline and
// dd. Usage: hold_copy INPUT OUTPUT
#include <cstdio>

#include "formats/fileio.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "Usage: hold_copy INPUT OUTPUT\n");
        return 2;
    }
    FileBytes bytes;
    if (!readWholeFile(argv[1], bytes, "cannot open %s\n", "cannot read %s\n"))
        return 1;
    OutputFile out;
    if (!openOutputFile(out, argv[2], "wb", 1024 * 1024)) {
        std::fprintf(stderr, "cannot create %s\n", argv[2]);
        return 1;
    }
    for (size_t at = 0; at < bytes.size; at += 528)
        writeOutput(out, bytes.data.get() + at, bytes.size - at < 528 ? bytes.size - at : 528);
    if (!closeOutputFile(out)) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
