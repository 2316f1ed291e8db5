#include "base/fileio.h"
#include "formats/g192.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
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

// A mapped input that changes under the run: cut short by less than a page
// (the mapping shows zeros past the new end), or written over in place (the
// mapping shows the new bytes). The frame walk and the end of the run must
// end with the file's read message, never a format fault or a quiet success.
TEST(MappedInput, AChangeUnderTheRunIsAReadFailure)
{
    const std::string original = g192Stream({80, 80, 80, 80});
    struct Case {
        const char* name;
        void (*change)(const std::string& path, size_t size);
    };
    const Case cases[] = {
        {"cut short inside a frame", [](const std::string& path, size_t size) {
             ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size - 100)), 0);
         }},
        {"written over in place", [](const std::string& path, size_t) {
             FILE* f = std::fopen(path.c_str(), "r+b");
             ASSERT_NE(f, nullptr);
             std::fputs("XY", f); // no sync word at the start any more, the size kept
             std::fclose(f);
         }},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string path = dir.file("in.g192");
        writeFile(path, original);
        usleep(50000); // past the clock tick of the file's last change, so that the change shows in its times
        FileBytes bytes;
        ASSERT_TRUE(loadFile(path.c_str(), bytes, "open %s\n", "Failed to read G.192 input bitstream: %s\n"));
        ASSERT_NE(bytes.mapping, nullptr) << c.name;
        EXPECT_TRUE(inputUnchanged(bytes)) << c.name;
        c.change(path, original.size());
        FrameList frames;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(walkG192File(bytes, frames)) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to read G.192 input bitstream: " + path + "\n")
            << c.name;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(inputUnchanged(bytes)) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to read G.192 input bitstream: " + path + "\n")
            << c.name;
    }
    // Bytes read into a buffer (a pipe) never change.
    PipeFeeder pipe(original);
    FileBytes piped;
    ASSERT_TRUE(loadFile(pipe.path.c_str(), piped, "open %s\n", "read %s\n"));
    EXPECT_EQ(piped.mapping, nullptr);
    EXPECT_TRUE(inputUnchanged(piped));
}
