#include "regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

int OpenRegularFile(const char* path, int flags, struct stat* st)
{
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // Without O_NONBLOCK, open() of a named pipe waits for its other end for
    // ever (with it, a pipe without a reader refuses a writer at once); it is
    // taken off again once the descriptor is known to be a regular file.
    const int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    struct stat own {};
    struct stat& info = st != nullptr ? *st : own;
    const int status = ::fcntl(fd, F_GETFL);
    int err = 0;
    if (::fstat(fd, &info) != 0 || status == -1)
        err = errno;
    else if (!S_ISREG(info.st_mode))
        err = EISDIR;
    else if (::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
        err = errno;
    if (err != 0) {
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

}  // namespace platform
