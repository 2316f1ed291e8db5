// An owner of an open file descriptor (a file, a socket).
#pragma once

namespace delayline {

// An open file descriptor, closed when its owner goes; -1 owns nothing.
struct UniqueFd {
    int fd = -1;

    UniqueFd() = default;
    explicit UniqueFd(int descriptor) : fd(descriptor) {}
    UniqueFd(UniqueFd&& other) noexcept : fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();
    [[nodiscard]] int release();
};

} // namespace delayline
