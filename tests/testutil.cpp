/*
 * Builds the fixtures of the tests and runs real programs against them. The byte helpers compose
 * from le16() and be16() up to whole frames, streams and records, which a test writes into a
 * TempDir. runProgram() then starts an executable with its three standard streams on pipes, and
 * runUnderBash() goes through it too. PipeFeeder instead offers bytes under a path, for a program
 * that opens its input by name.
 */
#include "testutil.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <functional>
#include <thread>

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "delayline-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    // mkdtemp() replaced the X's inside pattern, so the copy is taken after the call.
    path = pattern;
}

TempDir::~TempDir()
{
    // The overload with an error code reports a failed removal there instead of throwing, which a
    // destructor must not do.
    std::error_code error;
    std::filesystem::remove_all(path, error);
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream content;
    // An empty file inserts nothing and sets the fail state of content, which is not looked at;
    // the result is then an empty string.
    content << in.rdbuf();
    return content.str();
}

bool fileExists(const std::string& path)
{
    return std::filesystem::exists(path);
}

const std::vector<uint16_t> WORKED_EXAMPLE_LENGTHS{40, 40, 0, 0, 40, 40, 40, 8, 40, 40};
// Frames 2 and 3 are empty, so the trace has no line for them. The packet of frames 4 and 5 is the
// lost one: numbers 0..3 expect 4 packets and 3 arrive.
const char* const WORKED_EXAMPLE_STATS = "records: 6\npackets: 3\nsequence: 0..3\nexpected: 4\nlost: 1\nout of order: 1\n"
                                         "jitter: 8.79\njitter mean: 9.08\njitter max: 9.38\ntransit min: 0\ntransit median: 150\ntransit p95: 150\n"
                                         "transit max: 150\n";

std::string delaylineUsage(const std::string& program)
{
    return "Usage: " + program + " profile input output trace nFramesPerPacket [offset]\n"
           "  profile:          delay and error profile\n"
           "  input:            G.192 input bitstream file name\n"
           "  output:           RTP/G.192 output file name\n"
           "  trace:            trace output file name\n"
           "  nFramesPerPacket: number of frames per packet (1, 2)\n"
           "  offset:           shift/offset in delay and error profile in frames (default: 0)\n";
}

// The profile starts again after its fourth entry: frames 8 and 9 leave at 160 with the first
// delay, 150, and arrive at 310.
const char* const WORKED_EXAMPLE_TRACE = "0;0;0;150;5\n"
                                         "1;0;20;150;5\n"
                                         "4;1;80;-1;5\n"
                                         "5;1;100;-1;5\n"
                                         "6;2;120;120;5\n"
                                         "7;2;140;120;1\n"
                                         "8;3;160;310;5\n"
                                         "9;3;180;310;5\n";

std::string le16(uint16_t v)
{
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string le32(uint32_t v)
{
    return le16(static_cast<uint16_t>(v)) + le16(static_cast<uint16_t>(v >> 16));
}

std::string be16(uint16_t v)
{
    return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}

std::string be32(uint32_t v)
{
    return be16(static_cast<uint16_t>(v >> 16)) + be16(static_cast<uint16_t>(v));
}

std::string g192Frame(uint16_t nWords, uint16_t first)
{
    std::string bytes = le16(0x6B21) + le16(nWords);
    for (uint16_t k = 0; k < nWords; ++k)
        bytes += le16(k % 2 == 0 ? first : static_cast<uint16_t>(first ^ 0x00FE));
    return bytes;
}

std::string g192Stream(const std::vector<uint16_t>& lengths)
{
    std::string bytes;
    for (size_t i = 0; i < lengths.size(); ++i) {
        bytes += le16(0x6B21) + le16(lengths[i]);
        for (uint16_t k = 0; k < lengths[i]; ++k)
            bytes += le16(static_cast<uint16_t>(0x0100 + i + k));
    }
    return bytes;
}

std::string rtpRecord(uint32_t rcvTime, uint16_t seq, uint32_t ts, const std::string& frame)
{
    // frame must hold at least its 4 head bytes; the subtraction is unsigned. The number and
    // timestamp are big-endian, the other fields little-endian.
    uint32_t nWords = static_cast<uint32_t>(frame.size() - 4) / 2;
    return le32(nWords + 14) + le32(rcvTime) + le16(22) + be16(seq) + be32(ts) + le32(0) + frame;
}

namespace {

// write() may take part of the bytes, hence the loop. Closing fd on both ways out is what lets the
// reader see the end.
void writeAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
}

std::string drain(int fd)
{
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(n));
    return text;
}

} // namespace

RunResult runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& stdinBytes)
{
    signal(SIGPIPE, SIG_IGN); // a program that does not read its stdin must not kill the test
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL); // the program starts as a shell would start it
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child must drop its copy of in[1] too, or its own stdin would never end.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // _exit() skips the exit handlers and stdio buffers copied from the test process.
        _exit(127);
    }
    // drain() ends when no write end is open, so the parent gives up its copies first.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Feeding and both readings run at the same time: done in turn, a full pipe could block the
    // program and the test on each other. The reference to stdinBytes holds because feeder is
    // joined before the return.
    std::thread feeder(writeAll, in[1], std::cref(stdinBytes));
    RunResult result;
    std::thread errReader([&] { result.err = drain(err[0]); });
    result.out = drain(out[0]);
    errReader.join();
    feeder.join();
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A program killed by signal 11 gives 1011, which no exit status can equal.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return result;
}

PipeFeeder::PipeFeeder(const std::string& bytes)
{
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    // Only the read end may reach a program started meanwhile: a write end
    // left open there would keep the pipe from ever ending.
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    path = "/dev/fd/" + std::to_string(fds[0]);
    // The thread gets its own copy of bytes, since it may outlive the constructor's argument.
    writer = std::thread(writeAll, fds[1], bytes);
}

PipeFeeder::~PipeFeeder()
{
    close(fds[0]); // a reader that stopped early makes the writer fail, not hang
    writer.join();
}

RunResult runUnderBash(const std::string& script, const std::string& program, const std::vector<std::string>& args)
{
    // After -c and the script, bash takes the next argument as $0 and the rest as $@.
    std::vector<std::string> bashArgs{"-c", script, program};
    bashArgs.insert(bashArgs.end(), args.begin(), args.end());
    return runProgram("/bin/bash", bashArgs);
}
