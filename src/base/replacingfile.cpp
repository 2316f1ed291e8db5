// The replacing file of fileio.h: a file written under a temporary name
// beside its target and renamed onto it once complete, and the check that
// two paths name one regular file.
#include "base/fileio.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace delayline {

bool sameRegularFile(const char* a, const char* b)
{
    struct stat sa, sb;
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0)
        return false;
    return S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

// The temporary files open now, for a signal handler to remove: a slot's path
// is written while it is free, then `used` set; the handler reads only slots
// in use. Changes are made with the signals blocked (see SignalsHeld).
struct TemporarySlot {
    std::atomic<bool> used{false};
    char path[PATH_MAX] = {};
};
TemporarySlot temporaries[8];
const char* interruptedTool = nullptr;
char interruptedOutput[PATH_MAX] = {}; // empty: no output to speak of
// Committed, or written in place: a signal no longer leaves it as it was.
std::atomic<bool> outputReached{false};
constexpr int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP};

// SIGINT, SIGTERM and SIGHUP held back while it lives, so that a handler
// never sees a temporary file made but not yet listed, or renamed but still
// listed.
struct SignalsHeld {
    sigset_t before;
    SignalsHeld()
    {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : INTERRUPTS)
            sigaddset(&held, signal);
        sigprocmask(SIG_BLOCK, &held, &before);
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before, nullptr); }
};

void listTemporary(const std::string& path)
{
    for (TemporarySlot& slot : temporaries)
        if (!slot.used.load() && path.size() < sizeof slot.path) {
            std::memcpy(slot.path, path.c_str(), path.size() + 1);
            slot.used.store(true);
            return;
        }
}

void unlistTemporary(const std::string& path)
{
    for (TemporarySlot& slot : temporaries)
        if (slot.used.load() && path == slot.path)
            slot.used.store(false);
}

// Appends `text` to line[0, used) within `size` bytes; async-signal-safe.
size_t append(char* line, size_t used, size_t size, const char* text)
{
    size_t n = std::strlen(text);
    if (n > size - used)
        n = size - used;
    std::memcpy(line + used, text, n);
    return used + n;
}

void onInterrupt(int signal)
{
    for (TemporarySlot& slot : temporaries)
        if (slot.used.load())
            unlink(slot.path);
    if (interruptedOutput[0] != '\0' && !outputReached.load()) {
        char line[PATH_MAX + 256];
        size_t used = append(line, 0, sizeof line, interruptedTool);
        used = append(line, used, sizeof line, ": interrupted; ");
        used = append(line, used, sizeof line, interruptedOutput);
        used = append(line, used, sizeof line, " left as it was\n");
        ssize_t ignored = write(STDERR_FILENO, line, used);
        (void)ignored;
        _exit(128 + signal);
    }
    // Held back until the handler returns, then the default action.
    ::signal(signal, SIG_DFL);
    raise(signal);
}

} // namespace

void leaveOutputOnSignals(const char* tool, const char* output)
{
    interruptedTool = tool;
    size_t n = std::min(std::strlen(output), sizeof interruptedOutput - 1);
    std::memcpy(interruptedOutput, output, n);
    interruptedOutput[n] = '\0';
    outputReached.store(false);
    for (int signal : INTERRUPTS) {
        struct sigaction before {};
        sigaction(signal, nullptr, &before);
        if (before.sa_handler == SIG_IGN)
            continue; // started to ignore it (in the background of a shell): it stays so
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigfillset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}

ReplacingFile::~ReplacingFile()
{
    file.reset();
    if (!tempPath.empty()) {
        SignalsHeld held;
        unlink(tempPath.c_str());
        unlistTemporary(tempPath);
    }
}

namespace {

// `path` with its symbolic links followed, the last of which may point at a
// file that does not exist yet, in a folder made absolute by realpath; false
// with errno set when that cannot be done.
bool resolveLinks(const std::string& path, std::string& target)
{
    std::string p = path;
    for (int hops = 0;; ++hops) {
        struct stat info;
        if (lstat(p.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            break;
        char link[PATH_MAX];
        ssize_t n = hops < 40 ? readlink(p.c_str(), link, sizeof link) : -1;
        if (n < 0 || static_cast<size_t>(n) == sizeof link) {
            errno = n < 0 && hops < 40 ? errno : ELOOP;
            return false;
        }
        std::string to(link, static_cast<size_t>(n));
        size_t slash = p.rfind('/');
        p = to[0] == '/' || slash == std::string::npos ? to : p.substr(0, slash + 1) + to;
    }
    size_t slash = p.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    std::unique_ptr<char, decltype(&std::free)> real(realpath(folder.c_str(), nullptr), &std::free);
    if (real == nullptr)
        return false;
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    target = std::string(real.get()) + (std::strcmp(real.get(), "/") == 0 ? "" : "/") + name;
    return true;
}

bool cannotCreate(const char* path)
{
    std::fprintf(stderr, "%s: cannot create: %s\n", path, std::strerror(errno));
    return false;
}

// Gives the open file a stdio buffer of its own: left to itself, stdio
// writes 4 KiB at a time.
bool withOwnBuffer(ReplacingFile& out)
{
    out.buffer = allocateAligned(IO_BUFFER_BYTES);
    std::setvbuf(out.file.get(), reinterpret_cast<char*>(out.buffer.get()), _IOFBF, IO_BUFFER_BYTES);
    return true;
}

} // namespace

bool openReplacingFile(const char* path, ReplacingFile& out)
{
    out.path = path;
    if (*path == '\0') {
        errno = ENOENT;
        return cannotCreate(path);
    }
    struct stat info, targetInfo;
    bool exists = stat(path, &info) == 0;
    if (!exists || S_ISREG(info.st_mode)) {
        if (!resolveLinks(out.path, out.target))
            return cannotCreate(path);
        // A link the kernel makes up (/proc/self/fd/N of a deleted file) may
        // name no file at all: that one is written in place.
        if (exists && (stat(out.target.c_str(), &targetInfo) != 0 || targetInfo.st_dev != info.st_dev ||
                       targetInfo.st_ino != info.st_ino))
            out.target.clear();
    }
    if (out.target.empty()) {
        if (out.path == interruptedOutput)
            outputReached.store(true);
        out.file.reset(std::fopen(path, "wb"));
        if (out.file == nullptr)
            return cannotCreate(path);
        return withOwnBuffer(out);
    }
    std::string temp = out.target + ".tmp-XXXXXX";
    SignalsHeld held;
    UniqueFd fd(mkstemp(temp.data()));
    if (fd.fd < 0)
        return cannotCreate(path);
    listTemporary(temp);
    // mkstemp makes the file private; give it the mode a new file would have.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd.fd, 0666 & ~mask);
    out.tempPath = temp;
    out.file.reset(fdopen(fd.fd, "wb"));
    if (out.file == nullptr)
        return cannotCreate(path);
    (void)fd.release(); // the FILE has it now
    return withOwnBuffer(out);
}

bool commitReplacingFile(ReplacingFile& out)
{
    int cause = 0;
    if (out.file != nullptr) {
        errno = 0;
        bool failed = std::fflush(out.file.get()) != 0 || std::ferror(out.file.get());
        cause = failed ? (errno != 0 ? errno : EIO) : 0;
        if (std::fclose(out.file.release()) != 0 && cause == 0)
            cause = errno != 0 ? errno : EIO;
    }
    if (cause == 0) {
        SignalsHeld held;
        if (out.tempPath.empty() || std::rename(out.tempPath.c_str(), out.target.c_str()) == 0) {
            unlistTemporary(out.tempPath);
            out.tempPath.clear();
            if (out.path == interruptedOutput)
                outputReached.store(true);
        } else {
            cause = errno;
        }
    }
    if (cause != 0) {
        std::fprintf(stderr, "%s: cannot write: %s\n", out.path.c_str(), std::strerror(cause));
        return false;
    }
    return true;
}

bool openReplacingOutput(const char* path, ReplacingOutput& output, size_t bufferSize)
{
    if (!openReplacingFile(path, output.file))
        return false;
    output.out.buffer = allocateAligned(bufferSize);
    output.out.capacity = bufferSize;
    output.out.file = std::move(output.file.file);
    std::setvbuf(output.out.file.get(), nullptr, _IONBF, 0);
    output.file.buffer.reset(); // the OutputFile's buffer is the only one
    return true;
}

bool commitReplacingOutput(ReplacingOutput& output)
{
    flushOutputFile(output.out);
    if (output.out.failed) {
        std::fprintf(stderr, "%s: cannot write: %s\n", output.file.path.c_str(),
                     std::strerror(output.out.error != 0 ? output.out.error : EIO));
        return false; // the temporary file goes with `output`
    }
    output.file.file = std::move(output.out.file);
    return commitReplacingFile(output.file);
}

bool replaceFile(const char* path, const std::string& bytes)
{
    ReplacingFile file;
    if (!openReplacingFile(path, file))
        return false;
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.file.get()) != bytes.size()) {
        std::fprintf(stderr, "%s: cannot write: %s\n", path, std::strerror(errno != 0 ? errno : EIO));
        return false;
    }
    return commitReplacingFile(file);
}

} // namespace delayline
