// Writing a file that replaces what holds its name only once it is whole: an
// export's target. The new file is written beside the target and renamed
// over it at the end, so a write that fails (a full disk, a file size limit,
// an I/O error) leaves the old file as it was, or nothing where nothing was.
#pragma once

#include <string>

namespace platform {

class ReplacementFile {
public:
    ReplacementFile() = default;
    ~ReplacementFile() { Finish(false); }
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // A descriptor (O_CLOEXEC) to write the new contents of `target` through,
    // which the caller closes before Finish; -1 with errno set when the target
    // may not be replaced.
    //
    // A symbolic link at the target is followed, to a name that holds nothing
    // too: the file it leads to is replaced, in that file's folder, and the
    // link stays. The file there is tested as a writer opening it in place
    // tests it: one this process may not write is refused, and so is a named
    // pipe, a folder or a device (EISDIR), at once, and a file with bytes that
    // is mapped into this process (ETXTBSY), which is never taken for a target.
    //
    // The new file is made with O_EXCL under a fresh name in the same folder,
    // with the permission bits of the file it replaces (a new name: 0644 under
    // the umask). In a folder that takes no new file while the file there may
    // be written, the file is cut and written in place instead.
    int Open(const char* target);

    // After the caller has closed the descriptor. whole: every byte was
    // written and the close succeeded; then the new file takes the target's
    // name. Otherwise it is removed, the target left as it was, and errno is
    // kept. 0, or -1 when not whole or the new file could not be put in place
    // (errno set, and the new file removed). A file written in place has
    // nothing left to do: what was written stays.
    int Finish(bool whole);

private:
    std::string written_;  // the new file beside the target; empty when written in place
    std::string target_;   // the name it is to take, links followed
};

}  // namespace platform
