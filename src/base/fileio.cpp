#include "base/fileio.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

namespace delayline {

namespace {

constexpr size_t UNKNOWN_SIZE_CHUNK = 64 * 1024;

// Mapped inputs, so that a bus error inside one (the file was cut short under
// the run) ends the process with that file's read message. The handler reads
// the table while the run may be changing it, so a slot is published through
// lock-free atomics: its message and start are written first, its size last,
// and a size of 0 is a free slot.
struct WatchedMapping {
    std::atomic<const unsigned char*> start{nullptr};
    std::atomic<size_t> size{0};
    std::atomic<size_t> messageLength{0};
    char message[512] = {};
};
static_assert(std::atomic<size_t>::is_always_lock_free && std::atomic<const unsigned char*>::is_always_lock_free);
WatchedMapping watched[4];
std::atomic<size_t> nWatched{0};
// The SIGBUS action before ours: a bus error outside our mappings is its.
struct sigaction previousBusAction {};

void onBusError(int signal, siginfo_t* info, void* context)
{
    const unsigned char* at = static_cast<const unsigned char*>(info->si_addr);
    size_t n = nWatched.load(std::memory_order_acquire);
    for (size_t k = 0; k < n; ++k) {
        size_t size = watched[k].size.load(std::memory_order_acquire);
        const unsigned char* start = watched[k].start.load(std::memory_order_relaxed);
        if (size != 0 && at >= start && at < start + size) {
            ssize_t ignored = write(STDERR_FILENO, watched[k].message, watched[k].messageLength.load());
            (void)ignored;
            _exit(255);
        }
    }
    // Not one of ours: the handler installed before, else the default action, a bus error.
    if ((previousBusAction.sa_flags & SA_SIGINFO) != 0 && previousBusAction.sa_sigaction != nullptr) {
        previousBusAction.sa_sigaction(signal, info, context);
        return;
    }
    if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
        previousBusAction.sa_handler(signal);
        return;
    }
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void watchMapping(const unsigned char* start, size_t size, const char* readMessage, const char* path)
{
    // A slot that an unmapped file left, else a new one.
    size_t slot = 0;
    size_t n = nWatched.load();
    while (slot < n && watched[slot].size.load() != 0)
        ++slot;
    if (slot == sizeof watched / sizeof watched[0])
        return;
    WatchedMapping& w = watched[slot];
    int length = std::snprintf(w.message, sizeof w.message, readMessage, path);
    if (length < 0)
        return;
    w.messageLength.store(static_cast<size_t>(length) < sizeof w.message ? static_cast<size_t>(length)
                                                                          : sizeof w.message - 1);
    w.start.store(start);
    w.size.store(size, std::memory_order_release);
    if (slot == n) {
        nWatched.store(n + 1, std::memory_order_release);
        if (n == 0) {
            struct sigaction action {};
            action.sa_sigaction = onBusError;
            action.sa_flags = SA_SIGINFO;
            sigemptyset(&action.sa_mask);
            sigaction(SIGBUS, &action, &previousBusAction);
        }
    }
}

void unwatchMapping(const void* start)
{
    size_t n = nWatched.load();
    for (size_t k = 0; k < n; ++k)
        if (watched[k].start.load() == start)
            watched[k].size.store(0);
}

// Maps a regular file of `size` bytes read-only; false when it cannot be mapped.
bool mapFile(int fd, size_t size, FileBytes& bytes)
{
    void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED)
        return false;
    bytes.mapping = p;
    bytes.data = static_cast<const unsigned char*>(p);
    bytes.size = size;
    return true;
}

void grow(std::unique_ptr<unsigned char[]>& buffer, size_t used, size_t& capacity)
{
    size_t newCapacity = capacity + capacity / 2 + UNKNOWN_SIZE_CHUNK;
    std::unique_ptr<unsigned char[]> larger(new unsigned char[newCapacity]);
    if (used > 0)
        std::memcpy(larger.get(), buffer.get(), used);
    buffer = std::move(larger);
    capacity = newCapacity;
}

enum class ReadOutcome { Read, Failed, Unfit };

// Reads `fd` to its end into a buffer; `expected` is a first guess of its
// size. While `check` is undecided, it judges the bytes after each read.
ReadOutcome readToEnd(int fd, size_t expected, FileBytes& bytes, const FirstBytesCheck& check)
{
    FirstBytes verdict = check.judge != nullptr ? FirstBytes::Undecided : FirstBytes::Fit;
    size_t capacity = expected;
    size_t used = 0;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[capacity]);
    for (;;) {
        if (used == capacity)
            grow(buffer, used, capacity);
        ssize_t got = read(fd, buffer.get() + used, capacity - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return ReadOutcome::Failed;
        if (got == 0)
            break;
        used += static_cast<size_t>(got);
        if (verdict == FirstBytes::Undecided)
            verdict = check.judge(std::span<const unsigned char>(buffer.get(), used));
        if (verdict == FirstBytes::Unfit)
            return ReadOutcome::Unfit;
    }
    bytes.buffer = std::move(buffer);
    bytes.data = bytes.buffer.get();
    bytes.size = used;
    return ReadOutcome::Read;
}

FileStamp stampOf(const struct stat& info)
{
    constexpr long long NS = 1000000000LL;
    return FileStamp{static_cast<long long>(info.st_size),
                     static_cast<long long>(info.st_mtim.tv_sec) * NS + info.st_mtim.tv_nsec,
                     static_cast<long long>(info.st_ctim.tv_sec) * NS + info.st_ctim.tv_nsec};
}

} // namespace

FileBytes::FileBytes(FileBytes&& other) noexcept
    : data(other.data), size(other.size), buffer(std::move(other.buffer)), mapping(other.mapping),
      mappedFd(std::move(other.mappedFd)), stamp(other.stamp), readMessage(std::move(other.readMessage))
{
    other.data = nullptr;
    other.size = 0;
    other.mapping = nullptr;
}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept
{
    if (this != &other) {
        FileBytes gone(std::move(*this)); // unmapped at the end of this scope
        data = other.data;
        size = other.size;
        buffer = std::move(other.buffer);
        mapping = other.mapping;
        mappedFd = std::move(other.mappedFd);
        stamp = other.stamp;
        readMessage = std::move(other.readMessage);
        other.data = nullptr;
        other.size = 0;
        other.mapping = nullptr;
    }
    return *this;
}

FileBytes::~FileBytes()
{
    if (mapping != nullptr) {
        unwatchMapping(mapping);
        munmap(mapping, size);
    }
}

bool loadFile(const char* path, FileBytes& bytes, const char* openMessage, const char* readMessage,
              FirstBytesCheck check)
{
    UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0) {
        std::fprintf(stderr, openMessage, path);
        return false;
    }
    struct stat info;
    bool regular = fstat(fd.fd, &info) == 0 && S_ISREG(info.st_mode);
    size_t size = regular && info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0;
    bool ok = true;
    if (size > 0 && static_cast<off_t>(size) == info.st_size && mapFile(fd.fd, size, bytes)) {
        watchMapping(bytes.data, bytes.size, readMessage, path);
        bytes.stamp = stampOf(info);
        bytes.mappedFd = std::move(fd);
        char message[512];
        std::snprintf(message, sizeof message, readMessage, path);
        bytes.readMessage = message;
    } else {
        // One spare byte lets the first read of a regular file see its end.
        ReadOutcome outcome =
            readToEnd(fd.fd, size > 0 && size < SIZE_MAX - 1 ? size + 1 : UNKNOWN_SIZE_CHUNK, bytes, check);
        if (outcome == ReadOutcome::Unfit) {
            std::fprintf(stderr, check.unfitMessage, path);
            return false;
        }
        ok = outcome == ReadOutcome::Read;
    }
    if (!ok)
        std::fprintf(stderr, readMessage, path);
    return ok;
}

bool inputUnchanged(const FileBytes& bytes)
{
    if (bytes.mapping == nullptr)
        return true;
    struct stat info;
    if (fstat(bytes.mappedFd.fd, &info) == 0 && stampOf(info) == bytes.stamp)
        return true;
    std::fputs(bytes.readMessage.c_str(), stderr);
    return false;
}

bool inputFault(const FileBytes* source, const std::string& message)
{
    if (source == nullptr || inputUnchanged(*source))
        std::fputs(message.c_str(), stderr);
    return false;
}

AlignedBytes allocateAligned(size_t size)
{
    constexpr size_t PAGE = 4096;
    void* p = std::aligned_alloc(PAGE, (size + PAGE - 1) / PAGE * PAGE);
    if (p == nullptr)
        throw std::bad_alloc();
    return AlignedBytes(static_cast<unsigned char*>(p));
}

// The buffer holds MAX_INPUT_WINDOW bytes in front of IO_BUFFER_BYTES: what a
// reader has not taken yet moves just in front of the block boundary, and
// every read() fills whole blocks from that page-aligned boundary on.
bool openInputFile(InputFile& in, const char* path)
{
    in.fd = UniqueFd(open(path, O_RDONLY | O_CLOEXEC));
    if (in.fd.fd < 0)
        return false;
    in.buffer = allocateAligned(MAX_INPUT_WINDOW + IO_BUFFER_BYTES);
    in.begin = in.end = MAX_INPUT_WINDOW;
    in.error = 0;
    return true;
}

bool fillInput(InputFile& in, size_t n)
{
    while (in.end - in.begin < n) {
        if (in.error != 0)
            return false;
        size_t kept = in.end - in.begin;
        if (in.end == MAX_INPUT_WINDOW + IO_BUFFER_BYTES || kept == 0) {
            std::memmove(in.buffer.get() + MAX_INPUT_WINDOW - kept, in.buffer.get() + in.begin, kept);
            in.begin = MAX_INPUT_WINDOW - kept;
            in.end = MAX_INPUT_WINDOW;
        }
        ssize_t got = read(in.fd.fd, in.buffer.get() + in.end, MAX_INPUT_WINDOW + IO_BUFFER_BYTES - in.end);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            in.error = errno;
        if (got <= 0)
            return false;
        in.end += static_cast<size_t>(got);
    }
    return true;
}

bool openOutputFile(OutputFile& out, const char* path, const char* mode, size_t bufferSize)
{
    out.buffer = allocateAligned(bufferSize);
    out.capacity = bufferSize;
    out.used = 0;
    out.failed = false;
    out.error = 0;
    out.file.reset(std::fopen(path, mode));
    if (out.file == nullptr)
        return false;
    // Our own buffer is the only one: whole chunks go straight to the file.
    std::setvbuf(out.file.get(), nullptr, _IONBF, 0);
    return true;
}

namespace {

// Writes straight to the unbuffered file, keeping the cause of the first failure.
void writeThrough(OutputFile& out, const unsigned char* data, size_t n)
{
    errno = 0;
    if (std::fwrite(data, 1, n, out.file.get()) != n && !out.failed) {
        out.failed = true;
        out.error = errno;
    }
}

} // namespace

void flushOutputFile(OutputFile& out)
{
    if (out.used > 0)
        writeThrough(out, out.buffer.get(), out.used);
    out.used = 0;
}

void writeOutput(OutputFile& out, const unsigned char* data, size_t n)
{
    if (n <= out.capacity - out.used) {
        std::memcpy(out.buffer.get() + out.used, data, n);
        out.used += n;
        return;
    }
    flushOutputFile(out);
    if (n < out.capacity) {
        std::memcpy(out.buffer.get(), data, n);
        out.used = n;
    } else {
        writeThrough(out, data, n);
    }
}

namespace {

// Cuts a regular file at its own size, which gives back the room claimed past
// its end. Nothing to report: the write that failed tells the cause.
void giveBackClaim(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || ftruncate(fd, st.st_size) != 0)
        return;
}

} // namespace

void preallocateOutput(OutputFile& out, unsigned long long bytes)
{
#ifdef FALLOC_FL_KEEP_SIZE
    int fd = fileno(out.file.get());
    struct stat st {};
    if (bytes == 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        bytes > static_cast<unsigned long long>(INT64_MAX - st.st_size))
        return;
    out.preallocated = true;
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, st.st_size, static_cast<off_t>(bytes)) != 0)
        giveBackClaim(fd); // a claim cut short by a full disk
#else
    (void)out;
    (void)bytes;
#endif
}

bool closeOutputFile(OutputFile& out)
{
    flushOutputFile(out);
    if (out.failed && out.preallocated)
        giveBackClaim(fileno(out.file.get()));
    errno = 0;
    if (std::fclose(out.file.release()) != 0 && !out.failed) {
        out.failed = true;
        out.error = errno;
    }
    return !out.failed;
}

bool isRegularFile(const char* path)
{
    struct stat info;
    return ::stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace delayline
