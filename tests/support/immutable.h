// A file that no one may change or remove, not even its owner or root, for as
// long as this object lives: what an administrator's "chattr +i" makes of it.
// Only a process with the right to set the flag, on a file system that has
// it, can make one; made() says whether it worked.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace quarrow_test {

class ImmutableFile {
public:
    explicit ImmutableFile(const std::string& path) : path_(path) { made_ = setFlag(true); }
    ~ImmutableFile() {
        if (made_) setFlag(false);
    }
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;

    bool made() const { return made_; }

private:
    bool setFlag(bool on) const {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    std::string path_;
    bool made_ = false;
};

}  // namespace quarrow_test
