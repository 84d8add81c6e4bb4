#include "services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "failure.h"
#include "replacement_file.h"

namespace qtk {

namespace {

// Until a window toolkit installs its own, boxes go nowhere and dialogs cancel:
// a program without a display must not block on input.
class SilentModal : public Modal {
public:
    void messageBox(const std::string&, MsgIcon, const std::string&) override {}
    std::string showOpen(const FileDialogRequest&) override { return ""; }
    std::string showSave(const FileDialogRequest&) override { return ""; }
};

std::unique_ptr<Modal>& modalSlot() {
    static std::unique_ptr<Modal> slot = std::make_unique<SilentModal>();
    return slot;
}

std::string& folderOverride() {
    static std::string folder;
    return folder;
}


}  // namespace

Failure errnoFailure(int err) {
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return Failure(kErrFileNotFound, "File not found");
    case EACCES:
    case EPERM:
    case EROFS:
        return Failure(kErrPermissionDenied, "Permission denied");
    case EISDIR:
        return Failure(kErrPathAccess, "Path/File access error");
    case ENOMEM:
        return Failure(kErrOutOfMemory, "Out of memory");
    default:
        return Failure(kErrDeviceIo, std::string("Device I/O error: ") + std::strerror(err));
    }
}

Modal& modal() { return *modalSlot(); }

std::unique_ptr<Modal> setModal(std::unique_ptr<Modal> m) {
    auto old = std::move(modalSlot());
    modalSlot() = m ? std::move(m) : std::make_unique<SilentModal>();
    return old;
}

void msgBox(const std::string& text, MsgIcon icon, const std::string& title) {
    modal().messageBox(text, icon, title.empty() ? kProgramTitle : title);
}

std::string programFolder() {
    if (!folderOverride().empty()) return folderOverride();
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path().string();
    return exe.parent_path().string();
}

void setProgramFolder(const std::string& folder) {
    std::string f = folder;
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    folderOverride() = f;
}

std::string inProgramFolder(const std::string& name) { return programFolder() + "/" + name; }

bool fileExists(const std::string& path) {
    if (path.empty()) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool deleteFile(const std::string& path) { return !path.empty() && ::unlink(path.c_str()) == 0; }

ByteReader::ByteReader(const std::string& path) {
    if (path.empty()) throw Failure(kErrFileNotFound, "File not found");
    // O_NONBLOCK: a named pipe would otherwise hold open() until a writer
    // came. Only a regular file is read; for one the flag changes nothing.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) throw errnoFailure(errno);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        int err = errno;
        close();
        throw errnoFailure(err);
    }
    if (!S_ISREG(st.st_mode)) {
        close();
        throw errnoFailure(EISDIR);
    }
    length_ = st.st_size;
}

ByteReader::~ByteReader() { close(); }

void ByteReader::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

size_t ByteReader::readAt(int64_t pos, void* dst, size_t n) {
    if (fd_ < 0) throw Failure(kErrBadFileMode, "Bad file mode");
    if (pos < 1 || pos > length_ || n == 0) return 0;
    size_t done = 0;
    auto* out = static_cast<unsigned char*>(dst);
    while (done < n) {
        ssize_t r = ::pread(fd_, out + done, n - done, static_cast<off_t>(pos - 1 + static_cast<int64_t>(done)));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw errnoFailure(errno);
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return done;
}

namespace {

// Writes the whole of data at fd's position: 0, or the errno of the write
// that failed. done gets the bytes written.
int writeAll(int fd, const void* data, size_t n, size_t& done) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (done = 0; done < n;) {
        const ssize_t w = ::write(fd, p + done, n - done);
        if (w >= 0)
            done += static_cast<size_t>(w);
        else if (errno != EINTR)
            return errno;
    }
    return 0;
}

// Writes the whole of data over the file open at fd, whose state before the
// write st holds, and cuts it to the new length; closes fd on every path.
void writeOver(int fd, const struct stat& st, const std::string& path, const void* data, size_t n) {
    size_t done = 0;
    int err = writeAll(fd, data, n, done);
    if (err != 0) {
        // A write that stops part-way must not leave the new first bytes in
        // front of the old file's tail, which a reader could take for a
        // whole file: the file is cut to what was written.
        ::ftruncate(fd, static_cast<off_t>(done));
    } else if (st.st_size > static_cast<off_t>(n) && ::ftruncate(fd, static_cast<off_t>(n)) != 0) {
        // Only an old file longer than the new one needs cutting. The old
        // tail stays behind the new bytes: better no file than that.
        err = errno;
        ::unlink(path.c_str());
    }
    // A close that fails (a network file system writing back late) may have
    // lost data that write() took.
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) throw errnoFailure(err);
}

}  // namespace

void writeWholeFile(const std::string& path, const void* data, size_t n) {
    // The frame is written beside the target and takes its name only when
    // whole: a write that fails leaves the old file, or nothing.
    platform::ReplacementFile out;
    const int fd = out.Open(path.c_str());
    if (fd < 0) throw errnoFailure(errno);
    size_t done = 0;
    int err = writeAll(fd, data, n, done);
    if (::close(fd) != 0 && err == 0) err = errno;
    if (out.Finish(err == 0) != 0 && err == 0) err = errno;
    if (err != 0) throw errnoFailure(err);
}

int openOwnFile(const std::string& path, bool create, struct stat& st) {
    // O_NOFOLLOW: a symbolic link is refused instead of followed. O_NONBLOCK:
    // a FIFO without a reader fails at once instead of hanging. The one
    // fstat then tells what was opened: only a regular file of this user's
    // that no other name shares is written in place. Another user's file that
    // this process may write (left world-writable, or any file to root) would
    // stay theirs and as open to others as they left it. A file this call
    // made itself (O_EXCL) is its own whatever owner the file system gives it
    // (root's files on an NFS share that squashes root belong to nobody).
    const int flags = O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | (create ? O_CREAT : 0);
    for (int attempt = 0;; ++attempt) {
        int err = 0;
        const bool made = attempt > 0 && create;
        const int fd = ::open(path.c_str(), flags | (made ? O_EXCL : 0), 0644);
        if (fd < 0) {
            err = errno;
        } else {
            if (::fstat(fd, &st) != 0)
                err = errno;
            else if (S_ISREG(st.st_mode) && st.st_nlink == 1 && (made || st.st_uid == ::geteuid()))
                return fd;
            else
                err = EEXIST;  // a file that is not the program's alone
            ::close(fd);
        }
        if (err == ENOENT && !create) return -1;
        // Once freed, the name is the program's: whatever holds it again was
        // put there since, and is left to whoever did.
        if (err == ENOENT || attempt > 0) throw errnoFailure(err);
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw errnoFailure(errno);
    }
}

void writeOwnFile(const std::string& path, const void* data, size_t n) {
    struct stat st {};
    writeOver(openOwnFile(path, true, st), st, path, data, n);
}

}  // namespace qtk
