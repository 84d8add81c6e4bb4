// A folder that takes no new file while the files in it stay writable, for as
// long as this object lives: mode 0555 to an ordinary user; to root, whom no
// mode stops, the immutable flag of the folder (see ImmutableFile). made()
// says whether it worked.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "immutable.h"

namespace quarrow_test {

class ClosedFolder {
public:
    explicit ClosedFolder(const std::string& path) : path_(path) {
        if (::geteuid() == 0)
            made_ = immutable_.emplace(path).made();
        else
            made_ = ::chmod(path.c_str(), 0555) == 0;
    }
    ~ClosedFolder() {
        if (made_ && !immutable_) ::chmod(path_.c_str(), 0755);
    }
    ClosedFolder(const ClosedFolder&) = delete;
    ClosedFolder& operator=(const ClosedFolder&) = delete;

    bool made() const { return made_; }

private:
    std::string path_;
    std::optional<ImmutableFile> immutable_;
    bool made_ = false;
};

}  // namespace quarrow_test
