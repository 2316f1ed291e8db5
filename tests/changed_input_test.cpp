// delayline's mapped input changed while the run uses it. The output is a
// FIFO that the test reads only after it has changed the input: the run has
// loaded its inputs before it opens the output, and its one write of an
// output larger than the pipe's buffer waits for the reader, so the change
// lands while the run is paused. Every wait is bounded.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "testutil.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto LIMIT = std::chrono::seconds(20);

struct Paused {
    int status = -1; // as the shell sees it, -1 when the run did not end in time
    std::string output;
    bool started = false; // the run opened its output and wrote to it
};

// Starts delayline on `args` with the output a FIFO at `fifo` and stderr into
// `errPath`; once it has written, calls `change`, then reads the FIFO to its
// end and waits for the run.
Paused runPaused(const std::vector<std::string>& args, const std::string& fifo, const std::string& errPath,
                 void (*change)(const std::string&), const std::string& input)
{
    Paused result;
    int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv{const_cast<char*>(DELAYLINE_BIN)};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, DELAYLINE_BIN, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        close(fd);
        return result;
    }
    auto deadline = Clock::now() + LIMIT;
    auto msLeft = [&deadline] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return static_cast<int>(left > 0 ? left : 0);
    };
    // The first bytes: the inputs are loaded and the run is inside its write.
    pollfd p{fd, POLLIN, 0};
    result.started = poll(&p, 1, msLeft()) == 1 && (p.revents & POLLIN) != 0;
    if (result.started && change != nullptr)
        change(input);
    char buffer[65536];
    for (bool open = result.started; open && msLeft() > 0;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0)
            result.output.append(buffer, static_cast<size_t>(n));
        else if (n == 0)
            open = false; // the writer closed it
        else if (errno == EAGAIN)
            poll(&p, 1, msLeft());
        else
            open = false;
    }
    close(fd);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && msLeft() > 0)
        usleep(10000);
    if (done != pid) {
        kill(pid, SIGKILL); // that process alone, by its PID
        waitpid(pid, &status, 0);
        return result;
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return result;
}

const std::string OTHER_WORDS(4096, 'Z');

} // namespace

TEST(ChangedInput, AnInputThatChangesUnderTheRunEndsWithItsReadMessage)
{
    // 200 frames of 1000 words: an output of about 400 KB, far over a pipe's buffer.
    const std::string inputBytes = g192Stream(std::vector<uint16_t>(200, 1000));
    struct Case {
        const char* name;
        void (*change)(const std::string& input);
        int status;
        bool readMessage;
    };
    const Case cases[] = {
        {"unchanged", nullptr, 0, false},
        {"cut short by less than a page",
         [](const std::string& input) { EXPECT_EQ(truncate(input.c_str(), 400000), 0); }, 255, true},
        {"written over in place, as dd conv=notrunc does",
         [](const std::string& input) {
             int fd = open(input.c_str(), O_WRONLY);
             EXPECT_EQ(pwrite(fd, OTHER_WORDS.data(), OTHER_WORDS.size(), 8192),
                       static_cast<ssize_t>(OTHER_WORDS.size()));
             close(fd);
         },
         255, true},
    };
    // What the run gives when nothing changes, written to a regular file.
    TempDir reference;
    writeFile(reference.file("p.txt"), "0 30");
    writeFile(reference.file("in.g192"), inputBytes);
    ASSERT_EQ(runProgram(DELAYLINE_BIN, {reference.file("p.txt"), reference.file("in.g192"), reference.file("o.rtp"),
                                         reference.file("t.txt"), "1"})
                  .status,
              0);
    const std::string expectedOutput = readFile(reference.file("o.rtp"));
    ASSERT_GT(expectedOutput.size(), 4 * 65536u);

    for (const Case& c : cases) {
        TempDir dir;
        std::string profile = dir.file("p.txt"), input = dir.file("in.g192"), fifo = dir.file("out.rtp");
        writeFile(profile, "0 30");
        writeFile(input, inputBytes);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        usleep(50000); // past the clock tick of the input's writing, so that a change shows in its times
        Paused run = runPaused({profile, input, fifo, dir.file("t.txt"), "1"}, fifo, dir.file("err.txt"), c.change,
                               input);
        ASSERT_TRUE(run.started) << c.name;
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_EQ(readFile(dir.file("err.txt")), c.readMessage ? "Failed to read G.192 input bitstream: " + input + "\n"
                                                               : "")
            << c.name;
        if (!c.readMessage) {
            EXPECT_EQ(run.output, expectedOutput) << c.name;
        }
        EXPECT_EQ(readFile(profile), "0 30") << c.name;
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path))
            names.insert(entry.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{"p.txt", "in.g192", "out.rtp", "t.txt", "err.txt"})) << c.name;
    }
}
