// A named pipe in a test's folder, and guards for code that must refuse it:
// open() of a pipe waits for its other end, so a fault there would hang the
// test instead of failing it.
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

namespace detail {

// Runs fn on this thread; should it still run when `limit` has passed, a
// watchdog calls `release` every `every` until fn returns, with a flag that
// tells it whether this is the last call (fn has returned). True when fn
// returned in time.
inline bool returnsInTime(const std::function<void()>& fn, std::chrono::seconds limit,
                          std::chrono::milliseconds every, const std::function<void(bool last)>& release) {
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
            release(false);
            lock.lock();
            cv.wait_for(lock, every, [&] { return done; });
        }
        release(true);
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

}  // namespace detail

// Runs fn on this thread and says whether it returned without anyone writing
// to the pipe. Should fn still run when `limit` has passed, a watchdog opens
// and closes the pipe's write end until fn returns: an open() waiting for a
// writer then goes on (and reads an empty pipe), and the result is false.
inline bool returnsWithoutAWriter(const NamedPipe& pipe, const std::function<void()>& fn,
                                  std::chrono::seconds limit = std::chrono::seconds(20)) {
    return detail::returnsInTime(fn, limit, std::chrono::milliseconds(50), [&](bool last) {
        if (last) return;
        // Succeeds only while a reader has the pipe open, which wakes it.
        const int fd = ::open(pipe.path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    });
}

namespace detail {

// Runs fn under a watchdog that, once `limit` has passed, holds the pipe's read
// end open and drains it until fn returns, and with `wakeReaders` also opens
// and closes its write end each time. The read end stays open until fn has
// returned, so a late write gets no SIGPIPE.
inline bool returnsWhileDrained(const NamedPipe& pipe, const std::function<void()>& fn, std::chrono::seconds limit,
                                bool wakeReaders) {
    int fd = -1;
    return returnsInTime(fn, limit, std::chrono::milliseconds(10), [&](bool last) {
        if (fd < 0 && !last) fd = ::open(pipe.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        char buffer[65536];
        while (fd >= 0 && ::read(fd, buffer, sizeof buffer) > 0) {
        }
        if (wakeReaders && !last) {
            const int writer = ::open(pipe.path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
        }
        if (last && fd >= 0) ::close(fd);
    });
}

}  // namespace detail

// The same guard for code that must refuse to write to the pipe: open() of a
// pipe for writing waits for a reader. Should fn still run when `limit` has
// passed, the watchdog opens the read end and drains it until fn returns, so
// such an open goes on and what is written never fills the pipe; the result is
// false.
inline bool returnsWithoutAReader(const NamedPipe& pipe, const std::function<void()>& fn,
                                  std::chrono::seconds limit = std::chrono::seconds(20)) {
    return detail::returnsWhileDrained(pipe, fn, limit, false);
}

// The same guard for code that must neither write to the pipe nor read from
// it: the watchdog plays both ends, draining what is written and waking an
// open() or a read that waits for a writer.
inline bool returnsWithoutAPeer(const NamedPipe& pipe, const std::function<void()>& fn,
                                std::chrono::seconds limit = std::chrono::seconds(20)) {
    return detail::returnsWhileDrained(pipe, fn, limit, true);
}

}  // namespace quarrow_test
