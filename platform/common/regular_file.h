// Opening a file that the program reads or writes as a whole: a clip, an
// export's target. Only a regular file is taken, and the file tested is the
// file used.
#pragma once

#include <sys/stat.h>

namespace platform {

// Opens path with the open(2) flags given (O_CLOEXEC added); -1 with errno
// set when it cannot be opened or is not a regular file (a named pipe, a
// folder, a device: EISDIR), which is refused without waiting for a pipe's
// other end. st, when given, describes the file as opened.
int OpenRegularFile(const char* path, int flags, struct stat* st = nullptr);

}  // namespace platform
