// File access shared by the readers and writers: owners of open files and
// descriptors, reading a whole file into memory, and a buffered output file
// that remembers whether any write failed.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "base/descriptor.h"

namespace delayline {

// What a reader's read of one record (a packet, a trace line) brought: the
// record, the end of the input, or a fault whose message it has printed.
enum class ReadStatus { Record, End, Fault };

// The size of every reader's and writer's own buffer.
constexpr size_t IO_BUFFER_BYTES = 1024 * 1024;

// Memory from std::aligned_alloc, given back with std::free.
struct FreeBytes {
    void operator()(unsigned char* p) const { std::free(p); }
};
using AlignedBytes = std::unique_ptr<unsigned char[], FreeBytes>;

// `size` bytes at a page boundary: read() and write() into a buffer that is
// not 32-byte aligned are slower on some CPUs. Throws
// std::bad_alloc when there is no memory.
[[nodiscard]] AlignedBytes allocateAligned(size_t size);

// An open FILE, closed when its owner goes (a close that must be checked is
// done by hand: std::fclose(file.release())).
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// What tells that a file changed: its size, modification and change times.
struct FileStamp {
    long long size = 0;
    long long modified = 0; // ns since 1970
    long long changed = 0;  // ns since 1970
    bool operator==(const FileStamp&) const = default;
};

// The bytes of a whole file: a regular file is mapped read-only, anything
// else (a pipe, a device, a file that cannot be mapped) is read into a buffer
// of its own. `data` stays valid, and in place, as long as the object lives,
// also when it is moved.
struct FileBytes {
    const unsigned char* data = nullptr;
    size_t size = 0;
    std::unique_ptr<unsigned char[]> buffer; // the bytes, when read
    void* mapping = nullptr;                 // the bytes, when mapped
    // A mapped file as it was when mapped, so that a change under the run
    // can be told (see inputUnchanged).
    UniqueFd mappedFd;
    FileStamp stamp;
    std::string readMessage; // the read message with the path filled in

    FileBytes() = default;
    FileBytes(FileBytes&& other) noexcept;
    FileBytes& operator=(FileBytes&& other) noexcept;
    ~FileBytes(); // unmaps

    [[nodiscard]] std::span<const unsigned char> bytes() const { return {data, size}; }
};

// What the first bytes of a file say of its format: they may begin one, they
// cannot, or more are needed to tell.
enum class FirstBytes { Fit, Unfit, Undecided };

// A format's judge of the bytes read so far, and the message (a format with
// at most one "%s" for the path) of a file it finds Unfit.
struct FirstBytesCheck {
    FirstBytes (*judge)(std::span<const unsigned char> bytes) = nullptr;
    const char* unfitMessage = nullptr;
};

// Loads all of `path` into the empty `bytes`. On failure prints `openMessage`
// or `readMessage`, each a format with one "%s" for the path, and returns
// false. A read error is a failure, not an end of file. A mapped file that is
// cut short while the process still uses it ends the process with
// `readMessage` and status -1 instead of a bus error. A file read into a
// buffer (a pipe, a device) is judged by `check` from its first read on: an
// Unfit one prints the check's message and is read no further, so that an
// endless input of another kind (/dev/zero) ends at once.
[[nodiscard]] bool loadFile(const char* path, FileBytes& bytes, const char* openMessage, const char* readMessage,
                            FirstBytesCheck check = {});

// False, after the read message, when `bytes` is a mapping whose file no
// longer has the size, modification time and change time it had when it was
// mapped (cut short or written over in place under the run: the mapping
// would show zeros or other bytes). Bytes read into a buffer never change.
[[nodiscard]] bool inputUnchanged(const FileBytes& bytes);

// Reports a fault found in the bytes of `source` (null: bytes of no file):
// `message`, unless the file changed under the reader, when the fault is the
// change's and inputUnchanged() gives the read message. Returns false.
bool inputFault(const FileBytes* source, const std::string& message);

// A file read block by block into a page-aligned buffer of its own. The bytes
// read and not yet taken are buffer[begin, end); a reader takes them by
// moving `begin`.
struct InputFile {
    UniqueFd fd;
    AlignedBytes buffer;
    size_t begin = 0;
    size_t end = 0;
    int error = 0; // errno of a failed read, 0 while none failed
};

// The most bytes fillInput() can hold at once.
constexpr size_t MAX_INPUT_WINDOW = 64 * 1024;

// Opens `path` for reading; false with errno set when it cannot be opened.
[[nodiscard]] bool openInputFile(InputFile& in, const char* path);

// Reads until at least `n` bytes (at most MAX_INPUT_WINDOW) are not yet
// taken. False when the file ends first or a read fails (`in.error` set);
// what was read stays in the window.
[[nodiscard]] bool fillInput(InputFile& in, size_t n);

// An output file with its own buffer. Writes never report; `failed` records
// that one did, and closeOutputFile() reports it. A file never closed is
// closed when the object goes, reporting nothing. Only the functions below
// touch the buffer.
struct OutputFile {
    FilePtr file;
    AlignedBytes buffer;
    size_t capacity = 0;
    size_t used = 0;
    bool failed = false;
    int error = 0;            // errno of the first write that failed, 0 when unknown
    bool preallocated = false; // disk space was claimed ahead of the writes
};

// Creates or truncates `path` with the fopen `mode` ("wb" or "w"). Prints
// nothing: the caller owns the message.
[[nodiscard]] bool openOutputFile(OutputFile& out, const char* path, const char* mode, size_t bufferSize);

void flushOutputFile(OutputFile& out);

// Room for `n` bytes at the end of the buffer, `n` at most the capacity; the
// caller fills the first of them and commits what it filled.
[[nodiscard]] inline unsigned char* reserveOutput(OutputFile& out, size_t n)
{
    if (out.capacity - out.used < n)
        flushOutputFile(out);
    return out.buffer.get() + out.used;
}

// Keeps the first `n` bytes of the room reserveOutput() gave.
inline void commitOutput(OutputFile& out, size_t n)
{
    out.used += n;
}

void writeOutput(OutputFile& out, const unsigned char* data, size_t n);

// Claims the disk space of the `bytes` the file is about to get, where the
// system can without changing the file's size (Linux's fallocate with
// FALLOC_FL_KEEP_SIZE): the file system then finds the room in one go rather
// than block by block as the writes come. A hint: a file that cannot take it
// (a pipe, a device, a file system without it) is written as before, and
// closeOutputFile() gives back what a failed write leaves claimed.
void preallocateOutput(OutputFile& out, unsigned long long bytes);

// Flushes and closes; false when any write or the close failed, with
// out.error the cause when one is known.
[[nodiscard]] bool closeOutputFile(OutputFile& out);

// True when both paths name one existing regular file (the same device and
// inode, however it is reached: a symlink, a hard link, /dev/fd/N). A path
// that does not exist, a pipe or a device never matches.
[[nodiscard]] bool sameRegularFile(const char* a, const char* b);

// True when `path` names an existing regular file (followed through links).
[[nodiscard]] bool isRegularFile(const char* path);

// A file that appears at its path only when it is complete. It is written
// beside the path under a temporary name and renamed onto it at the end, so
// that a failure leaves no half-written file and an earlier file of that
// name as it was. A path that is a symbolic link is followed to its target
// (also a target that does not exist yet), and the temporary file is made
// beside the target, so that the data lands there and the link stays. A path
// that names something other than a regular file (a terminal, a device, a
// FIFO, /dev/stdout on a pipe) is written in place.
struct ReplacingFile {
    std::string path;     // as given, for messages
    std::string target;   // the file renamed onto: `path` with its links resolved
    std::string tempPath; // empty when written in place
    FilePtr file;
    AlignedBytes buffer; // the file's stdio buffer, IO_BUFFER_BYTES

    ReplacingFile() = default;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile(); // discards what was not committed
};

// Opens for writing in binary mode, buffered by `out.buffer`; on failure
// prints "PATH: cannot create: why" and returns false.
[[nodiscard]] bool openReplacingFile(const char* path, ReplacingFile& out);

// From now on SIGINT, SIGTERM and SIGHUP (those not ignored when the process
// started) remove the temporary file of every ReplacingFile still open and,
// while no ReplacingFile has been committed onto `output` or opened on it in
// place, print "TOOL: interrupted; OUTPUT left as it was" and end the process
// with status 128 + the signal; after that the signal ends it as it would
// have. `tool`
// must outlive the process's use of it (a string literal does).
void leaveOutputOnSignals(const char* tool, const char* output);

// Flushes and closes `out.file` (unless the caller has taken it over and
// closed it), then renames the file onto its path; on failure prints "PATH:
// cannot write: why", removes the file and returns false.
[[nodiscard]] bool commitReplacingFile(ReplacingFile& out);

// A ReplacingFile written through an OutputFile's buffer, for files written
// piece by piece.
struct ReplacingOutput {
    ReplacingFile file; // its FILE belongs to `out` while open
    OutputFile out;
};

// Opens `path` as a ReplacingFile with a buffer of `bufferSize` bytes; on
// failure prints "PATH: cannot create: why" and returns false.
[[nodiscard]] bool openReplacingOutput(const char* path, ReplacingOutput& output, size_t bufferSize);

// Writes what is buffered and commits the file; on failure prints "PATH:
// cannot write: why", leaves no file and returns false.
[[nodiscard]] bool commitReplacingOutput(ReplacingOutput& output);

// Writes `bytes` to `path` through a ReplacingFile; on failure prints
// "PATH: cannot create: ..." or "PATH: cannot write: ..." and returns false.
[[nodiscard]] bool replaceFile(const char* path, const std::string& bytes);

} // namespace delayline
