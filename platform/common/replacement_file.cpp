#include "replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>

#include "mapped_files.h"
#include "regular_file.h"

namespace platform {

namespace {

// As many links in a row as the kernel follows itself.
constexpr int kLinkHops = 40;
// Fresh names tried before a folder full of names like them is given up.
constexpr int kNameAttempts = 100;
// "." + name + "." + six letters stays within one name's length.
constexpr size_t kNameKept = NAME_MAX - 8;

// `path` with the symbolic links at its last name followed, to the name the
// last one gives even where that holds nothing: the file is made there, as
// an open through the link would make it. False, with errno set, for a link
// that cannot be read or a chain of links without end.
bool followLinks(std::string& path)
{
    for (int hop = 0; hop < kLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        std::string to(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
        if (n < 0)
            return false;
        if (static_cast<size_t>(n) == to.size()) {
            errno = ENAMETOOLONG;
            return false;
        }
        to.resize(static_cast<size_t>(n));
        // npos + 1 is 0: a name without a folder keeps none.
        path = !to.empty() && to[0] == '/' ? to : path.substr(0, path.rfind('/') + 1) + to;
    }
    errno = ELOOP;
    return false;
}

// Six letters that differ from call to call. O_EXCL, not the letters, makes
// the file this call's own; they only keep the tries few.
std::string freshLetters()
{
    static std::atomic<uint64_t> calls{0};
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    uint64_t x = static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(now.tv_sec) << 30 ^
                 static_cast<uint64_t>(::getpid()) << 40 ^ ++calls * 0x9E3779B97F4A7C15u;
    x = (x ^ x >> 30) * 0xBF58476D1CE4E5B9u;
    x = (x ^ x >> 27) * 0x94D049BB133111EBu;
    x ^= x >> 31;
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string letters(6, ' ');
    for (char& c : letters) {
        c = kLetters[x % (sizeof kLetters - 1)];
        x /= sizeof kLetters - 1;
    }
    return letters;
}

}  // namespace

int ReplacementFile::Open(const char* target)
{
    Finish(false);
    if (target == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::string path = target;
    if (!followLinks(path))
        return -1;
    struct stat old {};
    const int existing = OpenRegularFile(path.c_str(), O_WRONLY, &old);
    if (existing < 0 && errno != ENOENT)
        return -1;
    auto refuse = [existing](int err) {
        if (existing >= 0)
            ::close(existing);
        errno = err;
        return -1;
    };
    // Cut in place, a mapped file's pages would go from under the code
    // running in them (SIGBUS); renamed over, it keeps them, but the program
    // or a library it runs is never what an export is meant to replace. An
    // empty one has nothing to lose.
    if (existing >= 0 && old.st_size > 0 && IsMappedIntoThisProcess(old.st_dev, old.st_ino))
        return refuse(ETXTBSY);

    const size_t name = path.rfind('/') + 1;
    const std::string stem = path.substr(0, name) + "." + path.substr(name, kNameKept) + ".";
    int fd = -1;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        std::string fresh = stem + freshLetters();
        fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, existing >= 0 ? 0600 : 0644);
        if (fd >= 0)
            written_ = std::move(fresh);
        else if (errno != EEXIST)
            break;
    }
    if (fd < 0) {
        // A folder that takes no new file, while the file in it may be
        // written: in place is the only way left, as it always was.
        if (existing >= 0 && (errno == EACCES || errno == EPERM) && ::ftruncate(existing, 0) == 0)
            return existing;
        return refuse(errno);
    }
    // Not under the umask: the replaced file's own bits, as its owner left
    // them.
    if (existing >= 0 && ::fchmod(fd, old.st_mode & 0777) != 0) {
        const int err = errno;
        ::close(fd);
        Finish(false);
        return refuse(err);
    }
    if (existing >= 0)
        ::close(existing);  // only opened to be tested; nothing was written through it
    target_ = std::move(path);
    return fd;
}

int ReplacementFile::Finish(bool whole)
{
    if (written_.empty())
        return whole ? 0 : -1;
    const int before = errno;
    int result = 0;
    if (!whole || ::rename(written_.c_str(), target_.c_str()) != 0) {
        const int err = whole ? errno : before;
        ::unlink(written_.c_str());
        errno = err;
        result = -1;
    }
    written_.clear();
    target_.clear();
    return result;
}

}  // namespace platform
