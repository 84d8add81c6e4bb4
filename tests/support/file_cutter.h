// Another process that keeps cutting a file to nothing and growing it back,
// for as long as this object lives (and never past this process): what a
// user's other program may do to a file at any moment. A file of ours that
// were mapped would fault the process touching it.
#pragma once

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace quarrow_test {

class FileCutter {
public:
    // Cuts `path` to 0 bytes and grows it back to `size`, over and over;
    // creates it when missing.
    FileCutter(const std::string& path, off_t size) : pid_(::fork()) {
        if (pid_ != 0) return;
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (;;) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
            if (fd < 0) continue;
            if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, size) != 0) ::_exit(2);
            ::close(fd);
        }
    }
    ~FileCutter() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    FileCutter(const FileCutter&) = delete;
    FileCutter& operator=(const FileCutter&) = delete;

    // False when the other process could not be started.
    bool running() const { return pid_ > 0; }

private:
    pid_t pid_;
};

}  // namespace quarrow_test
