// Whether another copy of the program already runs for this user. The first
// copy takes an exclusive lock on a lock file in a folder private to the user
// and keeps it for its whole life; a later copy finds the lock taken.
//
// Only a lock that another copy holds counts. A lock file that cannot be
// made (the folder missing and not creatable, a plain file, a symbolic link,
// a folder of another user or one that others may write to) says nothing
// about other copies, so such a place is passed over; with no place left the
// program runs without the lock rather than not at all.
#pragma once

#include <string>
#include <vector>

namespace qtk {

class InstanceLock {
public:
    enum class State {
        Held,         // this object holds the lock
        HeldElsewhere,  // another open of the same lock file holds it
        Unavailable,  // no lock could be made at this path
    };

    // Tries to take the lock on the file at path. The file's folder is
    // created (mode 0700) when missing and must be a real folder, not a
    // symbolic link, owned by this user and closed to everyone else; the
    // file itself must be a regular file of this user, never reached
    // through a symbolic link.
    explicit InstanceLock(const std::string& path);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    State state() const { return state_; }
    // True when this object holds the lock.
    bool held() const { return state_ == State::Held; }
    void release();

private:
    int fd_ = -1;
    State state_ = State::Unavailable;
};

// The places for the program's lock file, in the order they are tried: in
// XDG_RUNTIME_DIR when it is set, then in a folder of this user's own in the
// temporary folder (TMPDIR, else /tmp) with the user id in its name.
std::vector<std::string> instanceLockPaths();

// The first of instanceLockPaths().
std::string defaultInstanceLockPath();

// True when another copy holds the program's lock. The first call takes the
// lock when it is free and keeps it for the rest of the run, so later calls in
// the same copy give false. When no lock can be made anywhere this is false:
// the program then runs without the test.
bool anotherInstanceRuns();

}  // namespace qtk
