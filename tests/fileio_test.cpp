#include "formats/fileio.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include "testutil.h"

using namespace delayline;

namespace {

void exitWith42(int)
{
    _exit(42);
}

} // namespace

// The watch over mapped inputs takes only bus errors inside its mappings: any
// other goes to the handler that was installed before it.
TEST(MappedInput, ABusErrorElsewhereGoesToTheHandlerBefore)
{
    TempDir dir;
    writeFile(dir.file("in.g192"), g192Stream({4}));
    EXPECT_EXIT(
        {
            std::signal(SIGBUS, exitWith42);
            FileBytes bytes;
            if (!loadFile(dir.file("in.g192").c_str(), bytes, "open %s\n", "read %s\n"))
                _exit(1);
            raise(SIGBUS);
            _exit(2);
        },
        testing::ExitedWithCode(42), "");
}
