// Whether another copy of the program already runs for this user. The first
// copy takes an exclusive lock on a lock file in every folder private to the
// user that it is offered, and keeps them all for its whole life; a later copy
// finds one of them taken. Locking every place, not just the first, is what
// makes copies started in different environments meet: one started without
// XDG_RUNTIME_DIR, or while the runtime folder was open to others, still
// shares the place in the temporary folder with one that had it.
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
        Held,           // this object holds the lock at every usable place
        HeldElsewhere,  // another open of one of the lock files holds it
        Unavailable,    // no lock could be made at any of the paths
    };

    // Tries to take the lock on the file at path. The file's folder is
    // created (mode 0700) when missing and must be a real folder, not a
    // symbolic link, owned by this user and closed to everyone else; the
    // file itself must be a regular file of this user, never reached
    // through a symbolic link.
    explicit InstanceLock(const std::string& path);
    // Tries to take the lock at every usable one of paths, each as above,
    // and holds them together or none: when one is held elsewhere, the ones
    // taken are let go. Two paths to one file lock it once. The files are
    // locked in an order of their own (device and inode), not the order
    // given, so that of two copies starting at once, whatever order each
    // was given, at least one gets all its locks.
    explicit InstanceLock(const std::vector<std::string>& paths);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    State state() const { return state_; }
    // True when this object holds its locks.
    bool held() const { return state_ == State::Held; }
    void release();

private:
    std::vector<int> fds_;
    State state_ = State::Unavailable;
};

// The places for the program's lock file, all of which are locked: in
// XDG_RUNTIME_DIR when it is set, and in a folder of this user's own in the
// temporary folder (TMPDIR, else /tmp) with the user id in its name, made
// (mode 0700) when missing.
std::vector<std::string> instanceLockPaths();

// Qt's start-up asks for the runtime folder (to look for "flatpak-info" in
// it), and without XDG_RUNTIME_DIR makes one of its own, runtime-<user>, in
// the temporary folder. Where XDG_RUNTIME_DIR is unset or empty, this points
// it at the folder of this user's own in the temporary folder that the lock
// uses (made when missing), if that folder is a real one of this user's with
// mode 0700; otherwise it changes nothing. Call it before the application
// object is made. The lock then finds the same folder twice and locks its
// file once.
void lendRuntimeFolder();

// True when another copy holds the program's lock at any of
// instanceLockPaths(); this copy then holds none of them. Otherwise the first
// call takes the lock at every usable place and keeps them for the rest of the
// run, so later calls in the same copy give false. When no lock can be made
// anywhere this is false: the program then runs without the test.
bool anotherInstanceRuns();

}  // namespace qtk
