// Qt shares the work of converting or smoothly scaling a large picture out to
// its global thread pool, so any test program that touches such a picture,
// itself or through the viewer, has pool threads. Those threads are detached:
// QThreadPool::waitForDone() (which ~QCoreApplication calls too) is back as
// soon as each thread has left its work loop, while the thread itself is still
// on its way out. On the way out it gives back its thread record (152 bytes,
// allocated in QThread::QThread) from a thread-exit destructor that QtCore
// unregisters while the process exits. A thread that gets there later keeps
// its record for good. Where LeakSanitizer checks after QtCore's exit handlers
// (in a program that has loaded one of our sanitized libraries, STILLKIT or
// REELKIT) it reports that record as a leak: now and then, when a pool thread
// is slow to be scheduled. A test program calls endQtPoolThreads() once its
// tests have run, so no pool thread is left when the process exits.
#pragma once

#include <QByteArray>
#include <QThreadPool>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace quarrow_test {

// How many threads of this process still carry the name Qt gives the global
// pool's threads: the pool's object name, or "Thread (pooled)" without one, of
// which the kernel keeps the first 15 bytes.
inline int qtPoolThreadsInProcess()
{
    const QThreadPool* pool = QThreadPool::globalInstance();
    std::string name = pool && !pool->objectName().isEmpty() ? pool->objectName().toLocal8Bit().toStdString()
                                                              : std::string("Thread (pooled)");
    name.resize(std::min<size_t>(name.size(), 15));
    int n = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            ++n;
    }
    return n;
}

// Ends the global pool's threads and waits until every one has left the
// process. False, after saying so on stderr, when one is still there after
// `bound`.
inline bool endQtPoolThreads(std::chrono::seconds bound = std::chrono::seconds(60))
{
    if (QThreadPool* pool = QThreadPool::globalInstance())
        pool->waitForDone();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int left = 0;
    while ((left = qtPoolThreadsInProcess()) > 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "%d of Qt's pool threads still running %lld s after the pool ended\n", left,
                         static_cast<long long>(bound.count()));
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace quarrow_test
