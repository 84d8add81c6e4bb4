#include "regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include "mapped_files.h"

namespace platform {

int OpenRegularFile(const char* path, int flags, struct stat* st)
{
    if (path == nullptr)
        return -1;
    // Without O_NONBLOCK, open() of a named pipe waits for its other end for
    // ever (with it, a pipe without a reader refuses a writer at once); it is
    // taken off again once the descriptor is known to be a regular file.
    // Cutting a mapped file takes its pages from under the code running in
    // them (SIGBUS), so the cut waits for the test; an empty file has nothing
    // to cut and nothing to lose.
    const bool truncate = (flags & O_TRUNC) != 0;
    const int fd = ::open(path, (flags & ~O_TRUNC) | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    struct stat own {};
    struct stat& info = st != nullptr ? *st : own;
    const int status = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || status == -1 ||
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0 ||
        (truncate && info.st_size > 0 &&
         (IsMappedIntoThisProcess(info.st_dev, info.st_ino) || ::ftruncate(fd, 0) != 0))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace platform
