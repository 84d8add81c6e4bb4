#include "mapped_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace platform {

namespace {

// The whole of /proc/self/maps, read in as few calls as it allows: each call
// has the kernel walk the address space again up to where the last one
// stopped.
std::string readMaps()
{
    std::string text;
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    size_t used = 0;
    text.resize(size_t{1} << 17);
    for (;;) {
        if (text.size() - used < 4096)
            text.resize(text.size() * 2);
        const ssize_t got = ::read(fd, text.data() + used, text.size() - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        used += static_cast<size_t>(got);
    }
    ::close(fd);
    text.resize(used);
    return text;
}

// Skips one space-separated field and the spaces after it.
const char* nextField(const char* p, const char* end)
{
    while (p < end && *p != ' ' && *p != '\n')
        ++p;
    while (p < end && *p == ' ')
        ++p;
    return p;
}

// A number in the given base at p; p is left after its digits.
uintmax_t number(const char*& p, const char* end, unsigned base)
{
    uintmax_t value = 0;
    for (; p < end; ++p) {
        unsigned digit;
        if (*p >= '0' && *p <= '9')
            digit = static_cast<unsigned>(*p - '0');
        else if (base == 16 && *p >= 'a' && *p <= 'f')
            digit = static_cast<unsigned>(*p - 'a' + 10);
        else
            break;
        value = value * base + digit;
    }
    return value;
}

}  // namespace

bool IsMappedIntoThisProcess(dev_t device, ino_t inode)
{
    const std::string maps = readMaps();
    const char* p = maps.data();
    const char* const end = p + maps.size();
    // Each line: range, permissions, offset, device as major:minor in hex,
    // inode in decimal, then the path. An anonymous mapping has inode 0.
    while (p < end) {
        p = nextField(nextField(nextField(p, end), end), end);
        const auto major_no = static_cast<unsigned>(number(p, end, 16));
        if (p < end && *p == ':')
            ++p;
        const auto minor_no = static_cast<unsigned>(number(p, end, 16));
        while (p < end && *p == ' ')
            ++p;
        const uintmax_t ino = number(p, end, 10);
        if (ino != 0 && ino == static_cast<uintmax_t>(inode) && makedev(major_no, minor_no) == device)
            return true;
        while (p < end && *p++ != '\n') {
        }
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
