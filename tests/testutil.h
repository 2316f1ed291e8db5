// Helpers for tests: temporary folders, whole-file I/O, G.192 fixtures built
// byte by byte, and running the real executables.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <vector>

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string file(const std::string& name) const { return path + "/" + name; }
};

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

// One G.192 frame: header word, length, then words 0x007F / 0x0081
// alternating from `first` (bytes in file order).
std::string g192Frame(uint16_t nWords, uint16_t first = 0x007F);
// A bitstream of frames with these lengths; frame i's words start at
// 0x0100 + i so that each frame's words can be told apart.
std::string g192Stream(const std::vector<uint16_t>& lengths);

// The worked example of scheduling: profile 150 10 -1 0, two frames per
// packet, ten frames of these lengths, and the trace lines it gives.
extern const std::vector<uint16_t> WORKED_EXAMPLE_LENGTHS;
extern const char* const WORKED_EXAMPLE_TRACE;
// The figures delayline-dump --stats gives of its output.
extern const char* const WORKED_EXAMPLE_STATS;

// The usage text delayline prints when started as `program`.
std::string delaylineUsage(const std::string& program);

// The bytes of `s`, for the parsers that take a byte slice.
inline std::span<const unsigned char> bytesOf(const std::string& s)
{
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

std::string le16(uint16_t v);
std::string le32(uint32_t v);
std::string be16(uint16_t v);
std::string be32(uint32_t v);

// A pipe whose write end a thread fills with `bytes` and then closes; `path`
// names the read end (/dev/fd/N) for a reader that takes a path.
struct PipeFeeder {
    explicit PipeFeeder(const std::string& bytes);
    ~PipeFeeder();
    std::string path;

private:
    int fds[2];
    std::thread writer;
};

// One record of an RTP/G.192 file, built byte by byte; `frame` is the
// frame's G.192 bytes (header word, length, words).
std::string rtpRecord(uint32_t rcvTime, uint16_t seq, uint32_t ts, const std::string& frame);

struct RunResult {
    int status = 0; // as the shell sees it: 0 to 255, or 1000 + signal number
    std::string out;
    std::string err;
};

// Runs `program` with exactly these arguments (argument 0 is `program`),
// stdin fed from `stdinBytes`, and collects stdout, stderr and the status.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& stdinBytes = "");

// Runs `program` with `args` under bash with `script` before it (a limit or
// a pipeline); the script runs it as "$0" "$@".
RunResult runUnderBash(const std::string& script, const std::string& program, const std::vector<std::string>& args);
