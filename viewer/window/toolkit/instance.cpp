#include "instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace qtk {

namespace {

constexpr const char* kLockName = "quarrow-tamsel.lock";

// A folder in which only this user can have made or opened the lock file.
bool privateFolder(int dirFd) {
    struct stat st {};
    return ::fstat(dirFd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

}  // namespace

InstanceLock::InstanceLock(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return;

    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return;
    // The folder is opened once and everything after goes through that
    // descriptor, so a folder swapped for a link after the test is not used.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return;
    if (!privateFolder(dirFd)) {
        ::close(dirFd);
        return;
    }
    // O_NONBLOCK: a FIFO planted there must not hold up the start.
    const int fd = ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    ::close(dirFd);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) state_ = State::HeldElsewhere;
        ::close(fd);
        return;
    }
    fd_ = fd;
    state_ = State::Held;
}

InstanceLock::~InstanceLock() { release(); }

void InstanceLock::release() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
    fd_ = -1;
    state_ = State::Unavailable;
}

std::vector<std::string> instanceLockPaths() {
    std::vector<std::string> paths;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') paths.push_back(std::string(runtime) + "/" + kLockName);
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && tmp[0] == '/' ? std::string(tmp) : std::string("/tmp");
    paths.push_back(base + "/quarrow-tamsel-" + std::to_string(::geteuid()) + "/" + kLockName);
    return paths;
}

std::string defaultInstanceLockPath() { return instanceLockPaths().front(); }

bool anotherInstanceRuns() {
    static std::unique_ptr<InstanceLock> mine;
    if (mine && mine->held()) return false;
    for (const std::string& path : instanceLockPaths()) {
        auto lock = std::make_unique<InstanceLock>(path);
        switch (lock->state()) {
        case InstanceLock::State::Held:
            mine = std::move(lock);
            return false;
        case InstanceLock::State::HeldElsewhere:
            return true;
        case InstanceLock::State::Unavailable:
            break;  // say nothing about other copies: try the next place
        }
    }
    return false;
}

}  // namespace qtk
