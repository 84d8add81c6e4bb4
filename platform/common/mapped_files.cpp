#include "mapped_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

namespace platform {

namespace {

// The whole of /proc/self/maps. It is read in one go, so the list is the
// kernel's at one moment rather than pieced together from several reads
// while libraries come and go.
std::string readMaps()
{
    std::string text;
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char chunk[16384];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(chunk, static_cast<size_t>(got));
    }
    ::close(fd);
    return text;
}

}  // namespace

bool IsMappedIntoThisProcess(dev_t device, ino_t inode)
{
    const std::string maps = readMaps();
    // Each line: range, permissions, offset, device as major:minor in hex,
    // inode in decimal, then the path. An anonymous mapping has inode 0.
    size_t at = 0;
    while (at < maps.size()) {
        size_t end = maps.find('\n', at);
        if (end == std::string::npos)
            end = maps.size();
        const std::string line = maps.substr(at, end - at);
        at = end + 1;
        unsigned major_no = 0, minor_no = 0;
        uintmax_t ino = 0;
        if (std::sscanf(line.c_str(), "%*s %*s %*s %x:%x %ju", &major_no, &minor_no, &ino) != 3 || ino == 0)
            continue;
        if (ino == static_cast<uintmax_t>(inode) && makedev(major_no, minor_no) == device)
            return true;
    }
    return false;
}

bool PathIsMappedIntoThisProcess(const char* path)
{
    struct stat st {};
    if (path == nullptr || ::stat(path, &st) != 0)
        return false;
    return IsMappedIntoThisProcess(st.st_dev, st.st_ino);
}

}  // namespace platform
