#include "base/descriptor.h"

#include <unistd.h>

namespace delayline {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        if (fd >= 0)
            close(fd);
        fd = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd()
{
    if (fd >= 0)
        close(fd);
}

int UniqueFd::release()
{
    int descriptor = fd;
    fd = -1;
    return descriptor;
}

} // namespace delayline
