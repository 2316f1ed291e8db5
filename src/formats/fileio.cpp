/*
 * Loads whole files into memory and writes files through a single buffer owned by the caller's
 * OutputFile. Reading sizes a buffer from the file's length and grows it when the data runs on.
 * Writing goes from openOutputFile through writeOutput to closeOutputFile; a failed write only
 * sets a flag, which the close turns into its result.
 */
#include "formats/fileio.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

constexpr size_t UNKNOWN_SIZE_CHUNK = 64 * 1024;

// How many bytes to expect: the size of a regular file, else a first chunk.
size_t expectedSize(const char* path)
{
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) {
        uintmax_t size = std::filesystem::file_size(path, error);
        // The bound keeps the added byte from wrapping. A 1000-byte file gives 1001, so the first
        // read comes back short and no growth is needed.
        if (!error && size < SIZE_MAX - 1)
            return static_cast<size_t>(size) + 1; // one spare byte lets the first read see the end
    }
    return UNKNOWN_SIZE_CHUNK;
}

// Adds half the capacity plus a chunk, so 65536 becomes 163840; only the bytes already read are
// copied.
void grow(FileBytes& bytes, size_t& capacity)
{
    size_t newCapacity = capacity + capacity / 2 + UNKNOWN_SIZE_CHUNK;
    std::unique_ptr<unsigned char[]> larger(new unsigned char[newCapacity]);
    if (bytes.size > 0)
        std::memcpy(larger.get(), bytes.data.get(), bytes.size);
    bytes.data = std::move(larger);
    capacity = newCapacity;
}

} // namespace

bool readWholeFile(const char* path, FileBytes& bytes, const char* openMessage, const char* readMessage)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, openMessage, path);
        return false;
    }
    size_t capacity = 0;
    bytes.size = 0;
    try {
        capacity = expectedSize(path);
        bytes.data.reset(new unsigned char[capacity]);
        for (;;) {
            if (bytes.size == capacity)
                grow(bytes, capacity);
            size_t wanted = capacity - bytes.size;
            size_t got = std::fread(bytes.data.get() + bytes.size, 1, wanted, file);
            bytes.size += got;
            // A short count alone does not tell an error from the end; with neither flag set, the
            // loop reads on.
            if (got < wanted) {
                if (std::ferror(file)) {
                    std::fclose(file);
                    std::fprintf(stderr, readMessage, path);
                    return false;
                }
                if (std::feof(file))
                    break;
            }
        }
    } catch (...) {
        // An allocation may throw, and the raw FILE pointer has no owner to close it.
        std::fclose(file);
        throw;
    }
    std::fclose(file);
    return true;
}

OutputFile::~OutputFile()
{
    if (file != nullptr)
        std::fclose(file);
}

bool openOutputFile(OutputFile& out, const char* path, const char* mode, size_t bufferSize)
{
    out.buffer.reset(new unsigned char[bufferSize]);
    out.capacity = bufferSize;
    out.used = 0;
    out.failed = false;
    out.file = std::fopen(path, mode);
    if (out.file == nullptr)
        return false;
    // Our own buffer is the only one: whole chunks go straight to the file.
    std::setvbuf(out.file, nullptr, _IONBF, 0);
    return true;
}

void flushOutputFile(OutputFile& out)
{
    if (out.used > 0 && std::fwrite(out.buffer.get(), 1, out.used, out.file) != out.used)
        out.failed = true;
    // Emptied even after a failure: those bytes are dropped and `failed` stays set.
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
    // With capacity 8 and 6 used, 3 bytes flush the 6 and are then buffered; 8 or more bypass the
    // buffer.
    if (n < out.capacity) {
        std::memcpy(out.buffer.get(), data, n);
        out.used = n;
    } else if (std::fwrite(data, 1, n, out.file) != n) {
        out.failed = true;
    }
}

bool closeOutputFile(OutputFile& out)
{
    flushOutputFile(out);
    // Read after the flush, so that a failure on the last bytes counts too.
    bool ok = !out.failed;
    if (std::fclose(out.file) != 0)
        ok = false;
    // Keeps the destructor from closing the file again.
    out.file = nullptr;
    return ok;
}

// Compares device and inode, so two links to one file match; a path that cannot be examined gives
// false.
bool sameRegularFile(const char* a, const char* b)
{
    struct stat sa, sb;
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0)
        return false;
    return S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
