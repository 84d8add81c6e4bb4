#include "instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace qtk {

InstanceLock::InstanceLock(const std::string& path) {
    // O_NOFOLLOW: in a shared /tmp another user could plant a symbolic link.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

InstanceLock::~InstanceLock() { release(); }

void InstanceLock::release() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
    fd_ = -1;
}

std::string defaultInstanceLockPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return std::string(runtime) + "/quarrow-tamsel.lock";
    return "/tmp/quarrow-tamsel-" + std::to_string(::getuid()) + ".lock";
}

bool anotherInstanceRuns() {
    static std::unique_ptr<InstanceLock> mine;
    if (mine && mine->held()) return false;
    auto lock = std::make_unique<InstanceLock>(defaultInstanceLockPath());
    if (!lock->held()) return true;
    mine = std::move(lock);
    return false;
}

}  // namespace qtk
