// The single-instance rule, with the real program: a second copy started while
// one runs ends at once by itself and leaves the first one's files alone.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>
#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kvr_fixture.h"

namespace {

namespace fs = std::filesystem;

// True once the process holds the lock file open: it only keeps it open
// while it holds the lock.
bool holdsFile(qint64 pid, const fs::path& file) {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code e2;
        if (fs::read_symlink(fd.path(), e2) == file) return true;
    }
    return false;
}

// Waits until the process holds `file`, or has ended. However long a loaded
// machine takes to start it; a minute ends a hang.
bool waitUntilHolds(QProcess& p, const fs::path& file) {
    const auto startBy = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < startBy) {
        if (holdsFile(p.processId(), file)) return true;
        if (p.waitForFinished(50)) return false;
    }
    return false;
}

// A copy of the program, ended when it goes, however the test ends.
struct Copy : QProcess {
    ~Copy() override {
        kill();
        waitForFinished(60000);
    }
};

// Starts a copy of the program in env; false when it did not start.
bool startCopy(Copy& copy, const fs::path& program, const QProcessEnvironment& env) {
    copy.setProcessEnvironment(env);
    copy.start(QString::fromStdString(program.string()), {});
    return copy.waitForStarted(60000);
}

// A folder of the test's own with a copy of the program in bin/, removed
// however a test ends; declared before the copies of the program that run in
// it, so it goes after they are gone.
struct ProgramFolder {
    ProgramFolder() {
        std::string pattern = (fs::temp_directory_path() / "quarrow-instance-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no folder for the test");
        dir = pattern;
        program = dir / "bin" / "quarrow-tamsel";
        fs::create_directories(program.parent_path());
        fs::copy_file(QUARROW_VIEWER_EXE, program);
    }
    ~ProgramFolder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;
    fs::path dir, program;
};

TEST(SingleInstance, ASecondCopyEndsAtOnceAndTheFirstRunsOn) {
    const ProgramFolder folder;
    const fs::path& dir = folder.dir;
    const fs::path& program = folder.program;
    const fs::path runtime = dir / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);  // a runtime folder is the user's alone

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    env.insert("TMPDIR", QString::fromStdString(dir.string()));

    Copy first;
    ASSERT_TRUE(startCopy(first, program, env));
    const fs::path lock = runtime / "quarrow-tamsel.lock";
    ASSERT_TRUE(waitUntilHolds(first, lock)) << "the first copy never took the lock";

    // The first copy's working files.
    kvrfix::writeFile((program.parent_path() / "1.bmp").string(), {1});
    kvrfix::writeFile((program.parent_path() / "temp.bmp").string(), {2});

    Copy second;
    ASSERT_TRUE(startCopy(second, program, env));
    // A copy that showed its window would run its event loop and not end.
    EXPECT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);

    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(holdsFile(first.processId(), lock));
    EXPECT_TRUE(fs::exists(program.parent_path() / "1.bmp"));
    EXPECT_TRUE(fs::exists(program.parent_path() / "temp.bmp"));
}

// A runtime folder that cannot hold this user's lock, whatever lies in it,
// does not stop the program: it starts and takes its lock in a folder of its
// own in the temporary folder, where a second copy still finds it.
TEST(SingleInstance, AnUnusableRuntimeFolderNeitherStopsTheProgramNorLetsTwoCopiesRun) {
    struct Case {
        const char* name;
        // Prepares the runtime folder under `dir`; returns XDG_RUNTIME_DIR ("" unsets it).
        std::function<std::string(const fs::path& dir)> arrange;
        bool needsRoot = false;  // gives a folder to another user
    };
    std::vector<int> held;
    // A lock held in the runtime folder, as another user's program could.
    const auto holdLock = [&](const fs::path& file) {
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << file;
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        held.push_back(fd);
    };
    const std::vector<Case> cases{
        {"runtime folder is a plain file",
         [](const fs::path& dir) {
             kvrfix::writeFile((dir / "run").string(), {1});
             return (dir / "run").string();
         }},
        {"symbolic link at the lock path",
         [&](const fs::path& dir) {
             fs::create_directory(dir / "run");
             fs::permissions(dir / "run", fs::perms::owner_all);
             kvrfix::writeFile((dir / "victim").string(), {7, 7});
             holdLock(dir / "victim");
             fs::create_symlink(dir / "victim", dir / "run" / "quarrow-tamsel.lock");
             return (dir / "run").string();
         }},
        {"runtime folder of another user",
         [&](const fs::path& dir) {
             fs::create_directory(dir / "run");
             fs::permissions(dir / "run", fs::perms::owner_all);
             holdLock(dir / "run" / "quarrow-tamsel.lock");
             EXPECT_EQ(::chown((dir / "run").c_str(), 54321, 54321), 0);
             return (dir / "run").string();
         },
         true},
        {"runtime folder open to everyone",
         [&](const fs::path& dir) {
             fs::create_directory(dir / "run");
             fs::permissions(dir / "run", fs::perms::all);
             holdLock(dir / "run" / "quarrow-tamsel.lock");
             return (dir / "run").string();
         }},
        {"no runtime folder", [](const fs::path&) { return std::string(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) continue;
        const ProgramFolder folder;
        const fs::path& dir = folder.dir;
        const fs::path& program = folder.program;

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TMPDIR", QString::fromStdString(dir.string()));
        const std::string runtime = c.arrange(dir);
        if (runtime.empty())
            env.remove("XDG_RUNTIME_DIR");
        else
            env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime));
        const fs::path own = dir / ("quarrow-tamsel-" + std::to_string(::geteuid()));

        Copy first;
        ASSERT_TRUE(startCopy(first, program, env));
        EXPECT_TRUE(waitUntilHolds(first, own / "quarrow-tamsel.lock")) << "the first copy did not start with its lock";
        struct stat st {};
        ASSERT_EQ(::lstat(own.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, ::geteuid());

        Copy second;
        ASSERT_TRUE(startCopy(second, program, env));
        EXPECT_TRUE(second.waitForFinished(60000));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(first.state(), QProcess::Running);
        if (fs::exists(dir / "victim")) {
            std::ifstream in(dir / "victim", std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("\x07\x07"));
        }

        for (int fd : held) ::close(fd);
        held.clear();
    }
}

// Without XDG_RUNTIME_DIR, Qt's start-up would make a runtime folder of its
// own, runtime-<user>, in the temporary folder; the program makes nothing
// there but its lock folder.
TEST(SingleInstance, WithoutARuntimeFolderNoRuntimeFolderIsMadeInTheTemporaryFolder) {
    const ProgramFolder folder;
    const fs::path tmp = folder.dir / "tmp";
    fs::create_directory(tmp);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TMPDIR", QString::fromStdString(tmp.string()));
    env.remove("XDG_RUNTIME_DIR");
    {
        Copy copy;
        ASSERT_TRUE(startCopy(copy, folder.program, env));
        const fs::path lock = tmp / ("quarrow-tamsel-" + std::to_string(::geteuid())) / "quarrow-tamsel.lock";
        ASSERT_TRUE(waitUntilHolds(copy, lock)) << "the program did not start with its lock";
    }
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(tmp)) made.push_back(entry.path().filename().string());
    const auto runtimeFolder = [](const std::string& name) { return name.rfind("runtime-", 0) == 0; };
    EXPECT_TRUE(std::none_of(made.begin(), made.end(), runtimeFolder)) << ::testing::PrintToString(made);
}

// Copies started in different environments still meet: each locks every
// place it can use, and the one in the temporary folder they share.
TEST(SingleInstance, CopiesStartedInDifferentEnvironmentsStillMeet) {
    struct Case {
        const char* name;
        // Prepare the folders under `dir` for the first copy, then (once it
        // runs) for the second; each returns XDG_RUNTIME_DIR ("" unsets it).
        std::function<std::string(const fs::path& dir)> first, second;
        bool firstLocksRuntime;  // the first copy also holds the lock in its runtime folder
    };
    const auto privateRuntime = [](const fs::path& dir) {
        fs::create_directories(dir / "run");
        fs::permissions(dir / "run", fs::perms::owner_all);
        return (dir / "run").string();
    };
    const auto openRuntime = [](const fs::path& dir) {
        fs::create_directories(dir / "run");
        fs::permissions(dir / "run", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
        return (dir / "run").string();
    };
    const auto noRuntime = [](const fs::path&) { return std::string(); };
    const auto ownFolder = [](const fs::path& dir) {
        const fs::path own = dir / ("quarrow-tamsel-" + std::to_string(::geteuid()));
        fs::create_directories(own);
        fs::permissions(own, fs::perms::owner_all);
        return own.string();
    };
    const std::vector<Case> cases{
        {"first with a runtime folder, second without", privateRuntime, noRuntime, true},
        {"first without a runtime folder, second with one", noRuntime, privateRuntime, false},
        {"runtime folder open to others at the first start, private at the second", openRuntime, privateRuntime,
         false},
        {"runtime folder private at the first start, open to others at the second", privateRuntime, openRuntime,
         true},
        {"runtime folder is the user's own folder in the temporary folder", ownFolder, ownFolder, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramFolder folder;
        const fs::path& dir = folder.dir;
        const fs::path& program = folder.program;
        const auto environment = [&](const std::string& runtime) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("QT_QPA_PLATFORM", "offscreen");
            env.insert("TMPDIR", QString::fromStdString(dir.string()));
            if (runtime.empty())
                env.remove("XDG_RUNTIME_DIR");
            else
                env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime));
            return env;
        };

        Copy first;
        const std::string firstRuntime = c.first(dir);
        ASSERT_TRUE(startCopy(first, program, environment(firstRuntime)));
        std::vector<fs::path> locks{dir / ("quarrow-tamsel-" + std::to_string(::geteuid())) / "quarrow-tamsel.lock"};
        if (c.firstLocksRuntime) locks.push_back(fs::path(firstRuntime) / "quarrow-tamsel.lock");
        for (const fs::path& lock : locks)
            ASSERT_TRUE(waitUntilHolds(first, lock)) << "the first copy does not hold " << lock;

        Copy second;
        ASSERT_TRUE(startCopy(second, program, environment(c.second(dir))));
        // A copy that showed its window would run its event loop and not end.
        EXPECT_TRUE(second.waitForFinished(60000)) << "two copies run";
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(first.state(), QProcess::Running);
        for (const fs::path& lock : locks) EXPECT_TRUE(holdsFile(first.processId(), lock)) << lock;
    }
}

}  // namespace
