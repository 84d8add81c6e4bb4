#include "instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <tuple>

namespace qtk {

namespace {

constexpr const char* kLockName = "quarrow-tamsel.lock";

// A folder in which only this user can have made or opened the lock file.
bool privateFolder(int dirFd) {
    struct stat st {};
    return ::fstat(dirFd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Opens the folder, made (mode 0700) when missing, if it is a real folder
// that only this user can have put anything in; -1 otherwise. Everything
// after goes through the descriptor, so a folder swapped for a link after the
// test is not used.
int openPrivateFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return -1;
    if (!privateFolder(dirFd)) {
        ::close(dirFd);
        return -1;
    }
    return dirFd;
}

// The folder of this user's own in the temporary folder.
std::string ownFolder() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && tmp[0] == '/' ? std::string(tmp) : std::string("/tmp");
    return base + "/quarrow-tamsel-" + std::to_string(::geteuid());
}

// An open lock file, not yet locked, and which file it is.
struct Place {
    int fd;
    dev_t dev;
    ino_t ino;
};

// Opens (making it when missing) the lock file at path if it is one that
// only this user can have made; nothing when the place is not usable.
std::optional<Place> openPlace(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return std::nullopt;

    const int dirFd = openPrivateFolder(folder);
    if (dirFd < 0) return std::nullopt;
    // O_NONBLOCK: a FIFO planted there must not hold up the start.
    const int fd = ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    ::close(dirFd);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return std::nullopt;
    }
    return Place{fd, st.st_dev, st.st_ino};
}

}  // namespace

InstanceLock::InstanceLock(const std::string& path) : InstanceLock(std::vector<std::string>{path}) {}

InstanceLock::InstanceLock(const std::vector<std::string>& paths) {
    std::vector<Place> places;
    for (const std::string& path : paths)
        if (auto place = openPlace(path)) places.push_back(*place);

    // One order for every copy, whatever its environment named first: two
    // copies starting together then meet at the first file they share, and
    // the one that gets there second gives up before it holds anything the
    // other still needs, so one of them always runs.
    const auto key = [](const Place& p) { return std::tie(p.dev, p.ino); };
    std::sort(places.begin(), places.end(), [&](const Place& a, const Place& b) { return key(a) < key(b); });
    // One file reached by two paths is locked once: flock works per open
    // file, so a second open of it in this process would find this copy's
    // own lock and refuse it.
    std::vector<Place> files;
    for (const Place& p : places) {
        if (!files.empty() && key(files.back()) == key(p))
            ::close(p.fd);
        else
            files.push_back(p);
    }

    bool elsewhere = false;
    for (const Place& p : files) {
        if (elsewhere) {
            ::close(p.fd);
        } else if (::flock(p.fd, LOCK_EX | LOCK_NB) == 0) {
            fds_.push_back(p.fd);
        } else {
            // A lock held is another copy. Any other failure (a file system
            // without locks) says nothing about other copies: the place is
            // passed over.
            elsewhere = errno == EWOULDBLOCK;
            ::close(p.fd);
        }
    }
    if (elsewhere) {
        release();
        state_ = State::HeldElsewhere;
    } else if (!fds_.empty()) {
        state_ = State::Held;
    }
}

InstanceLock::~InstanceLock() { release(); }

void InstanceLock::release() {
    for (int fd : fds_) ::close(fd);  // closing drops the lock
    fds_.clear();
    state_ = State::Unavailable;
}

std::vector<std::string> instanceLockPaths() {
    std::vector<std::string> paths;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') paths.push_back(std::string(runtime) + "/" + kLockName);
    paths.push_back(ownFolder() + "/" + kLockName);
    return paths;
}

void lendRuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] != '\0') return;
    const std::string folder = ownFolder();
    const int dirFd = openPrivateFolder(folder);
    if (dirFd < 0) return;
    // Qt takes a runtime folder of any other mode as wrong: it warns, and
    // makes its own after all.
    struct stat st {};
    const bool exact = ::fstat(dirFd, &st) == 0 && (st.st_mode & 07777) == 0700;
    ::close(dirFd);
    if (exact) ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
}

bool anotherInstanceRuns() {
    static std::unique_ptr<InstanceLock> mine;
    if (mine && mine->held()) return false;
    auto lock = std::make_unique<InstanceLock>(instanceLockPaths());
    if (lock->state() == InstanceLock::State::HeldElsewhere) return true;
    if (lock->held()) mine = std::move(lock);
    return false;
}

}  // namespace qtk
