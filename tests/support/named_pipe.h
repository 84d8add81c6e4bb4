// A named pipe in a test's folder, and a guard for code that must refuse it:
// open() of a pipe for reading waits for a writer, so a fault there would hang
// the test instead of failing it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace quarrow_test {

// A FIFO made at `path` and removed with the object.
class NamedPipe {
public:
    explicit NamedPipe(std::string path) : path_(std::move(path)) { made_ = ::mkfifo(path_.c_str(), 0600) == 0; }
    ~NamedPipe() { ::unlink(path_.c_str()); }
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    bool made() const { return made_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool made_ = false;
};

// Runs fn on this thread and says whether it returned without anyone writing
// to the pipe. Should fn still run when `limit` has passed, a watchdog opens
// and closes the pipe's write end until fn returns: an open() waiting for a
// writer then goes on (and reads an empty pipe), and the result is false.
inline bool returnsWithoutAWriter(const NamedPipe& pipe, const std::function<void()>& fn,
                                  std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool released = false;
    std::thread watchdog([&] {
        std::unique_lock lock(m);
        if (cv.wait_for(lock, limit, [&] { return done; })) return;
        released = true;
        while (!done) {
            lock.unlock();
            // Succeeds only while a reader has the pipe open, which wakes it.
            const int fd = ::open(pipe.path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            lock.lock();
            cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; });
        }
    });
    auto finish = [&] {
        {
            std::lock_guard lock(m);
            done = true;
        }
        cv.notify_all();
        watchdog.join();
    };
    try {
        fn();
    } catch (...) {
        finish();
        throw;
    }
    finish();
    return !released;
}

}  // namespace quarrow_test
