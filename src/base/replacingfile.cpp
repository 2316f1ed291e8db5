// The replacing file of fileio.h: a file written under a temporary name
// beside its target and renamed onto it once complete, and the check that
// two paths name one regular file.
#include "base/fileio.h"

#include <sys/stat.h>
#include <unistd.h>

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

ReplacingFile::~ReplacingFile()
{
    file.reset();
    if (!tempPath.empty())
        unlink(tempPath.c_str());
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
        out.file.reset(std::fopen(path, "wb"));
        if (out.file == nullptr)
            return cannotCreate(path);
        return withOwnBuffer(out);
    }
    std::string temp = out.target + ".tmp-XXXXXX";
    UniqueFd fd(mkstemp(temp.data()));
    if (fd.fd < 0)
        return cannotCreate(path);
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
    if (cause == 0 && !out.tempPath.empty()) {
        if (std::rename(out.tempPath.c_str(), out.target.c_str()) == 0)
            out.tempPath.clear();
        else
            cause = errno;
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
