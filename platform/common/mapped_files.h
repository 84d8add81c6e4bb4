// Whether a file is mapped into this process: the program itself, a library it
// loaded, or any other file mapping. Cutting or rewriting such a file in place
// takes the mapped pages from under the process (SIGBUS, or code that
// changes while it runs), so nothing that writes a file the user named may
// write one of these.
#pragma once

#include <sys/types.h>

namespace platform {

// True when the file with this device and inode is mapped into this process.
bool IsMappedIntoThisProcess(dev_t device, ino_t inode);

// True when `path` names, through any link, a file mapped into this process.
// A path that names nothing (or cannot be looked up) is not mapped.
bool PathIsMappedIntoThisProcess(const char* path);

}  // namespace platform
