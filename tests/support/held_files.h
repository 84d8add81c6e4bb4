// What this process still holds of the files in a folder: its descriptors
// that lead there (the links in /proc/self/fd) and its mappings of files
// there (/proc/self/maps). A library call that has returned must leave both
// empty for its files: a file still held stays busy for the user (its
// filesystem cannot be unmounted, its space is not given back when it is
// deleted).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace quarrow_test {

// One line per descriptor ("fd N -> path") and per mapping ("map " and the
// line of /proc/self/maps) that names a file in `folder`; a file deleted
// while held shows with " (deleted)" after it.
inline std::vector<std::string> heldIn(const std::string& folder)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // /proc names files without any link on the way.
    const fs::path real = fs::canonical(folder, ec);
    const std::string where = ec ? folder : real.string();
    std::vector<std::string> held;
    for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code e2;
        const std::string target = fs::read_symlink(e.path(), e2).string();
        if (!e2 && target.find(where) != std::string::npos)
            held.push_back("fd " + e.path().filename().string() + " -> " + target);
    }
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(where) != std::string::npos)
            held.push_back("map " + line);
    return held;
}

// The lines of heldIn, one under the other, for a failure message.
inline std::string listed(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& l : lines)
        all += l + "\n";
    return all;
}

}  // namespace quarrow_test
