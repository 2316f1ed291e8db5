// Every companion that writes a file, ended by SIGINT, SIGTERM or SIGHUP at
// several points of a long run: while it waits on its input (a FIFO the test
// holds open and never writes), as its temporary file appears, and once
// megabytes of it are written. Each must remove its temporary file, say
// "TOOL: interrupted; PATH left as it was" and end with status 128 + the
// signal, leaving its folder as it was. Every wait is bounded, and each
// process is stopped by its PID whatever happens.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "safetytable.h"
#include "testutil.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto LIMIT = std::chrono::seconds(30);

// A tool started in the background with its standard error into a file of
// another folder; stopped by its PID, with SIGKILL if need be, when the
// object goes.
struct Started {
    pid_t pid = -1;
    int status = -1; // as the shell sees it once ended: 0 to 255, or 1000 + signal

    Started(const std::string& program, const std::vector<std::string>& args, const std::string& errPath)
    {
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Whatever the test runner ignores, the tool starts with the default actions.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&defaults, s);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        if (posix_spawn(&pid, program.c_str(), &files, &attributes, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;
    ~Started()
    {
        if (pid > 0 && status < 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // True once ended, within LIMIT.
    bool waitEnd()
    {
        for (auto end = Clock::now() + LIMIT; pid > 0 && Clock::now() < end;) {
            int raw = 0;
            if (waitpid(pid, &raw, WNOHANG) == pid) {
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 1000 + WTERMSIG(raw);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    bool running()
    {
        int raw = 0;
        return status < 0 && waitpid(pid, &raw, WNOHANG) == 0;
    }
};

// Waits, within LIMIT, until `ready` holds or the process has ended.
bool waitUntil(Started& tool, const std::function<bool()>& ready)
{
    for (auto end = Clock::now() + LIMIT; Clock::now() < end;) {
        if (ready())
            return tool.running();
        if (!tool.running())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// True when the process has `path` open.
bool hasOpen(pid_t pid, const std::string& path)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path(), unreadable) == path)
            return true;
    }
    return false;
}

// The size of the temporary file beside `target`, or -1 while there is none.
long long temporarySize(const std::string& target)
{
    std::error_code error;
    const std::filesystem::path t(target);
    for (const auto& entry : std::filesystem::directory_iterator(t.parent_path(), error)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with(t.filename().string() + ".tmp-")) {
            std::error_code gone;
            auto size = std::filesystem::file_size(entry.path(), gone);
            return gone ? -1 : static_cast<long long>(size);
        }
    }
    return -1;
}

struct SignalledRun {
    const char* name;
    std::string program;
    std::vector<std::string> args; // names in the folder, made absolute below
    std::string output;            // the file it writes, in the folder
    std::string fifo = "";         // an input the test holds open and never writes
    long long written = -1;        // else: signalled once its temporary file has this many bytes
};

const char* signalName(int signal)
{
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
}

// Starts `run` in a folder holding `inputs` (and an earlier output), signals
// it at its point, and checks the status, the line, and the folder.
void interrupt(const char* tool, const SignalledRun& run, const std::map<std::string, std::string>& inputs, int signal)
{
    const std::string what = std::string(run.name) + ", " + signalName(signal);
    TempDir dir, logs;
    for (const auto& [name, bytes] : inputs)
        writeFile(dir.file(name), bytes);
    const std::string earlier = "an earlier " + run.output + "\n";
    writeFile(dir.file(run.output), earlier);
    int fifoFd = -1;
    if (!run.fifo.empty()) {
        ASSERT_EQ(mkfifo(dir.file(run.fifo).c_str(), 0600), 0) << what;
        fifoFd = open(dir.file(run.fifo).c_str(), O_RDWR | O_CLOEXEC); // a writer the tool does not inherit
    }
    std::vector<std::string> args;
    for (const std::string& a : run.args)
        args.push_back(inputs.count(a) != 0 || a == run.output || a == run.fifo ? dir.file(a) : a);
    {
        Started started(run.program, args, logs.file("err"));
        ASSERT_GT(started.pid, 0) << what;
        bool ready = run.fifo.empty()
                         ? waitUntil(started, [&] { return temporarySize(dir.file(run.output)) >= run.written; })
                         : waitUntil(started, [&] { return hasOpen(started.pid, dir.file(run.fifo)); });
        ASSERT_TRUE(ready) << what << ": ended or never came to the point: " << readFile(logs.file("err"));
        kill(started.pid, signal);
        ASSERT_TRUE(started.waitEnd()) << what << ": still running";
        EXPECT_EQ(started.status, 128 + signal) << what;
    }
    if (fifoFd >= 0)
        close(fifoFd);
    EXPECT_EQ(readFile(logs.file("err")),
              std::string(tool) + ": interrupted; " + dir.file(run.output) + " left as it was\n")
        << what;
    std::set<std::string> expected{run.output};
    for (const auto& input : inputs)
        expected.insert(input.first);
    if (!run.fifo.empty())
        expected.insert(run.fifo);
    EXPECT_EQ(namesIn(dir.path), expected) << what;
    EXPECT_EQ(readFile(dir.file(run.output)), earlier) << what;
    for (const auto& [name, bytes] : inputs)
        EXPECT_EQ(readFile(dir.file(name)), bytes) << what << ": input " << name;
}

void interruptAll(const char* tool, const std::vector<SignalledRun>& runs, const std::map<std::string, std::string>& inputs)
{
    for (const SignalledRun& run : runs)
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
            interrupt(tool, run, inputs, signal);
}

} // namespace

TEST(Interrupted, Gen)
{
    const std::string gen = DELAYLINE_GEN_BIN;
    const long long MIB = 1 << 20;
    // Each run is hundreds of megabytes long: far more than is written before the signal.
    const std::vector<SignalledRun> runs = {
        {"bitstream, as its file appears", gen, {"bitstream", "o.g192", "--frames", "1000000"}, "o.g192", "", 0},
        {"bitstream, 8 MiB in", gen, {"bitstream", "o.g192", "--frames", "1000000"}, "o.g192", "", 8 * MIB},
        {"profile, as its file appears", gen, {"profile", "o.txt", "--slots", "300000000", "--delay", "40"}, "o.txt", "",
         0},
        {"profile, 8 MiB in", gen, {"profile", "o.txt", "--slots", "300000000", "--jitter", "9"}, "o.txt", "", 8 * MIB},
        {"netem, as its file appears", gen, {"netem", "o.txt", "--slots", "300000000", "delay", "40ms"}, "o.txt", "", 0},
        {"netem, 8 MiB in", gen, {"netem", "o.txt", "--slots", "300000000", "delay", "40ms", "9ms", "loss", "1%"},
         "o.txt", "", 8 * MIB},
        {"netem, reading its table", gen, {"netem", "o.txt", "--slots", "5", "delay", "40ms", "9ms", "distribution",
                                           "t.dist"},
         "o.txt", "t.dist"},
    };
    interruptAll("delayline-gen", runs, {});
}

TEST(Interrupted, PlotPlayoutAndPlay)
{
    interruptAll("delayline-plot", {{"plot, reading its trace", DELAYLINE_PLOT_BIN, {"f.txt", "o.svg"}, "o.svg", "f.txt"}},
                 {});
    interruptAll("delayline-playout",
                 {{"playout, reading its trace", DELAYLINE_PLAYOUT_BIN, {"f.txt", "--svg", "o.svg"}, "o.svg", "f.txt"}},
                 {});
    interruptAll("delayline-play", {{"play, reading its run", DELAYLINE_PLAY_BIN,
                                     {"f.rtp", "127.0.0.1:9", "--sdp", "o.sdp", "--quiet"}, "o.sdp", "f.rtp"}},
                 {});
}

#ifdef DELAYLINE_CAPTURE_BIN
TEST(Interrupted, Capture)
{
    // 300 000 packets: a capture of tens of megabytes.
    std::string records;
    const std::string frame = g192Frame(33);
    for (uint32_t i = 0; i < 300000; ++i)
        records += rtpRecord(60 + 20 * i, static_cast<uint16_t>(i), 20 * i, frame);
    const std::string capture = DELAYLINE_CAPTURE_BIN;
    const std::vector<SignalledRun> runs = {
        {"export, reading its run", capture, {"export", "f.rtp", "o.pcap"}, "o.pcap", "f.rtp"},
        {"export, as its file appears", capture, {"export", "b.rtp", "o.pcap"}, "o.pcap", "", 0},
        {"export, 2 MiB in", capture, {"export", "b.rtp", "o.pcap"}, "o.pcap", "", 2 << 20},
        {"profile, reading its capture", capture, {"profile", "f.pcap", "o.txt"}, "o.txt", "f.pcap"},
    };
    interruptAll("delayline-capture", runs, {{"b.rtp", records}});
}
#endif

// An output written in place (a FIFO here) cannot be left as it was: the
// signal ends the tool as it ends any program, and nothing is said.
TEST(Interrupted, AnOutputWrittenInPlaceIsNotSaidToBeKept)
{
    TempDir dir, logs;
    const std::string fifo = dir.file("o.g192");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int reader = open(fifo.c_str(), O_RDWR | O_CLOEXEC); // holds the FIFO open, never reads
    Started started(DELAYLINE_GEN_BIN, {"bitstream", fifo, "--frames", "1000000"}, logs.file("err"));
    ASSERT_GT(started.pid, 0);
    ASSERT_TRUE(waitUntil(started, [&] { return hasOpen(started.pid, fifo); }));
    kill(started.pid, SIGTERM);
    ASSERT_TRUE(started.waitEnd());
    close(reader);
    EXPECT_EQ(started.status, 1000 + SIGTERM);
    EXPECT_EQ(readFile(logs.file("err")), "");
    EXPECT_EQ(namesIn(dir.path), std::set<std::string>{"o.g192"});
}
