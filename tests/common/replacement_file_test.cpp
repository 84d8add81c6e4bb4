// The file that replaces an export's target only once it is whole: where it
// is made, what it takes from the file it replaces, and what a write that
// does not come out whole leaves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include "closed_folder.h"
#include "named_pipe.h"
#include "replacement_file.h"

namespace {

namespace fs = std::filesystem;

// Makes a new, uniquely named folder under the system temporary folder, aborting the test process
// if it cannot, and removes the whole tree on destruction, ignoring errors.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "replacement-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::string& path, const std::string& bytes, mode_t mode) {
    std::ofstream(path, std::ios::binary) << bytes;
    // The mode is set after writing, so the umask does not decide it.
    fs::permissions(path, static_cast<fs::perms>(mode));
}

// What a folder holds: each name, a link's with what it names.
std::map<std::string, std::string> listing(const std::string& folder) {
    std::map<std::string, std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names[e.path().filename().string()] = e.is_symlink() ? "-> " + fs::read_symlink(e.path()).string() : "";
    return names;
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    // Only permission and special bits are kept; 0 also means the path could not be stat-ed, for
    // example because nothing is there.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

mode_t newFileMode() {
    // The umask can only be read by setting it, so it is set to 0 and put back at once; the result
    // is what a newly made 0644 file gets, such as 0644 under umask 022 or 0640 under 027.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0644 & ~mask;
}

const std::string kOld(3000, 'o');
const std::string kNew = "the new file's bytes";

// Each target in a folder "t" of its own; a link there leads into "d".
struct Target {
    const char* name;
    std::function<void(const TempDir&)> arrange;
    const char* replaced;  // the file a whole write replaces or makes
    mode_t oldMode;        // 0: nothing was there
};

TEST(ReplacementFile, TakesTheTargetsPlaceOnlyWhenWhole) {
    // The link cases cover a relative link, a chain whose first link is an absolute path to a
    // relative one, and a link to nothing, where a whole write has to make d/real itself.
    const Target targets[] = {
        {"nothing there", [](const TempDir&) {}, "t/out", 0},
        {"a file", [](const TempDir& d) { writeAll(d.file("t/out"), kOld, 0640); }, "t/out", 0640},
        {"a file with a second name",
         [](const TempDir& d) {
             writeAll(d.file("t/out"), kOld, 0600);
             fs::create_hard_link(d.file("t/out"), d.file("t/second"));
         },
         "t/out", 0600},
        {"a link to a file",
         [](const TempDir& d) {
             writeAll(d.file("d/real"), kOld, 0604);
             fs::create_symlink("../d/real", d.file("t/out"));
         },
         "d/real", 0604},
        {"a link to a link to a file",
         [](const TempDir& d) {
             writeAll(d.file("d/real"), kOld, 0640);
             fs::create_symlink("real", d.file("d/link"));
             fs::create_symlink(d.file("d/link"), d.file("t/out"));
         },
         "d/real", 0640},
        {"a link to nothing", [](const TempDir& d) { fs::create_symlink("../d/real", d.file("t/out")); }, "d/real",
         0},
    };
    for (const Target& t : targets) {
        for (const bool whole : {true, false}) {
            SCOPED_TRACE(std::string(t.name) + (whole ? ", whole" : ", not whole"));
            // Each target and outcome gets a fresh folder, so no run sees another's leftovers.
            TempDir dir;
            fs::create_directory(dir.file("t"));
            fs::create_directory(dir.file("d"));
            t.arrange(dir);
            const auto before = std::make_pair(listing(dir.file("t")), listing(dir.file("d")));
            const std::string replaced = dir.file(t.replaced);

            platform::ReplacementFile out;
            const int fd = out.Open(dir.file("t/out").c_str());
            ASSERT_GE(fd, 0) << std::strerror(errno);
            ASSERT_EQ(::write(fd, kNew.data(), kNew.size()), static_cast<ssize_t>(kNew.size()));
            ASSERT_EQ(::close(fd), 0);
            // Until Finish, the written bytes are kept apart from the target: the old file still
            // reads as before and a missing one is still missing.
            EXPECT_EQ(fs::exists(replaced), t.oldMode != 0) << "nothing is put in place before the end";
            if (t.oldMode != 0) {
                EXPECT_EQ(readAll(replaced), kOld);
            }

            // Finish(false) must leave errno as the caller's failed write set it, so a value is
            // planted to see that it survives.
            errno = ENOSPC;  // as the write that failed left it
            const int finished = out.Finish(whole);
            auto after = before;
            if (whole) {
                EXPECT_EQ(finished, 0);
                EXPECT_EQ(readAll(replaced), kNew);
                EXPECT_EQ(modeOf(replaced), t.oldMode != 0 ? t.oldMode : newFileMode());
                (fs::path(t.replaced).parent_path() == "t" ? after.first : after.second)
                    [fs::path(t.replaced).filename().string()] = "";
            } else {
                EXPECT_EQ(finished, -1);
                EXPECT_EQ(errno, ENOSPC) << "the write's own error is kept";
                EXPECT_EQ(fs::exists(replaced), t.oldMode != 0);
                if (t.oldMode != 0) {
                    EXPECT_EQ(readAll(replaced), kOld);
                    EXPECT_EQ(modeOf(replaced), t.oldMode);
                }
            }
            // Links stay links; nothing else is left beside either file.
            EXPECT_EQ(listing(dir.file("t")), after.first);
            EXPECT_EQ(listing(dir.file("d")), after.second);
            // Only the hard-link case makes "t/second"; that it keeps the old bytes shows the
            // target is replaced by a new file, not rewritten.
            if (fs::exists(dir.file("t/second"))) {
                EXPECT_EQ(readAll(dir.file("t/second")), kOld) << "another name keeps the old file";
            }
        }
    }
}

TEST(ReplacementFile, WhatIsNoFileToWriteIsRefusedAndNothingIsMade) {
    TempDir dir;
    fs::create_directory(dir.file("folder"));
    fs::create_symlink("loop", dir.file("loop"));
    quarrow_test::NamedPipe pipe(dir.file("pipe"));
    ASSERT_TRUE(pipe.made());
    struct Case {
        std::string target;
        int error;
    };
    // A device such as /dev/null is refused with EISDIR just like a folder, a missing parent
    // folder gives ENOENT, and a link that names itself gives ELOOP.
    const Case cases[] = {
        {dir.file("folder"), EISDIR},
        {dir.file("pipe"), ENXIO},  // no reader: refused at once
        {"/dev/null", EISDIR},
        {dir.file("none/out"), ENOENT},
        {dir.file("loop"), ELOOP},
    };
    const auto before = listing(dir.file(""));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        platform::ReplacementFile out;
        int fd = 0;
        // returnsWithoutAReader checks that Open does not wait for a reader at the pipe.
        EXPECT_TRUE(quarrow_test::returnsWithoutAReader(pipe, [&] { fd = out.Open(c.target.c_str()); }));
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(errno, c.error);
        // The folder's listing stays unchanged after each refusal, so no half-made file is left
        // behind.
        EXPECT_EQ(listing(dir.file("")), before);
    }
    // A reader at the pipe makes it no file either.
    const int reader = ::open(pipe.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    platform::ReplacementFile out;
    EXPECT_EQ(out.Open(pipe.path().c_str()), -1);
    EXPECT_EQ(errno, EISDIR);
    char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing was written into the pipe";
    ::close(reader);
}

// A folder that takes no new file while its file may be written: the file
// is written in place, the only way left, and keeps what was written.
TEST(ReplacementFile, InAFolderThatTakesNoNewFileTheFileIsWrittenInPlace) {
    TempDir dir;
    fs::create_directory(dir.file("t"));
    writeAll(dir.file("t/out"), kOld, 0640);
    struct stat old {};
    // The old inode is kept to show that Open hands back the same file and not a new one.
    ASSERT_EQ(::stat(dir.file("t/out").c_str(), &old), 0);
    quarrow_test::ClosedFolder closed(dir.file("t"));
    if (!closed.made()) GTEST_SKIP() << "this process may not close a folder here";

    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "whole" : "not whole");
        const std::string bytes = whole ? kNew : kNew.substr(0, 5);
        platform::ReplacementFile out;
        const int fd = out.Open(dir.file("t/out").c_str());
        ASSERT_GE(fd, 0) << std::strerror(errno);
        struct stat opened {};
        ASSERT_EQ(::fstat(fd, &opened), 0);
        EXPECT_EQ(opened.st_ino, old.st_ino) << "the file itself, not a new one";
        EXPECT_EQ(opened.st_size, 0) << "cut before it is written";
        // Only the first 5 bytes are written when the write is not whole, and they remain after
        // Finish(false), since in place there is no old copy to go back to.
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ASSERT_EQ(::close(fd), 0);
        EXPECT_EQ(out.Finish(whole), whole ? 0 : -1);
        EXPECT_EQ(readAll(dir.file("t/out")), bytes);
        EXPECT_EQ(modeOf(dir.file("t/out")), 0640u);
        EXPECT_EQ(listing(dir.file("t")).size(), 1u);
    }
    // Where nothing is, nothing can be written.
    platform::ReplacementFile out;
    // A name that does not exist yet cannot be made in the closed folder, and the error is EACCES
    // or EPERM.
    EXPECT_EQ(out.Open(dir.file("t/new").c_str()), -1);
    EXPECT_TRUE(errno == EACCES || errno == EPERM) << std::strerror(errno);
}

}  // namespace
