// Whether another copy of the program already runs for this user. The first
// copy takes an exclusive lock on a per-user lock file and keeps it for its
// whole life; a later copy finds the lock taken.
#pragma once

#include <string>

namespace qtk {

class InstanceLock {
public:
    // Tries to take the lock on the file at path (created if missing).
    explicit InstanceLock(const std::string& path);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when this object holds the lock.
    bool held() const { return fd_ >= 0; }
    void release();

private:
    int fd_ = -1;
};

// The lock file of this program for the current user: in XDG_RUNTIME_DIR when
// it is set, else in /tmp with the user id in its name.
std::string defaultInstanceLockPath();

// True when another copy holds the program's lock. The first call takes the
// lock when it is free and keeps it for the rest of the run, so later calls in
// the same copy give false.
bool anotherInstanceRuns();

}  // namespace qtk
