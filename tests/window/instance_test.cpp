// The single-instance rule, with the real program: a second copy started while
// one runs ends at once by itself and leaves the first one's files alone.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <filesystem>
#include <thread>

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

TEST(SingleInstance, ASecondCopyEndsAtOnceAndTheFirstRunsOn) {
    char pattern[] = "/tmp/quarrow-instance-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    const fs::path runtime = dir / "run";
    const fs::path program = dir / "bin" / "quarrow-tamsel";
    fs::create_directories(runtime);
    fs::create_directories(program.parent_path());
    fs::copy_file(QUARROW_VIEWER_EXE, program);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));

    QProcess first;
    first.setProcessEnvironment(env);
    first.start(QString::fromStdString(program.string()), {});
    ASSERT_TRUE(first.waitForStarted(10000));
    const fs::path lock = runtime / "quarrow-tamsel.lock";
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
        up = holdsFile(first.processId(), lock);
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(up) << "the first copy never took the lock";

    // The first copy's working files.
    kvrfix::writeFile((program.parent_path() / "1.bmp").string(), {1});
    kvrfix::writeFile((program.parent_path() / "temp.bmp").string(), {2});

    QProcess second;
    second.setProcessEnvironment(env);
    const auto t0 = std::chrono::steady_clock::now();
    second.start(QString::fromStdString(program.string()), {});
    ASSERT_TRUE(second.waitForStarted(10000));
    // A copy that showed its window would run its event loop and not end.
    EXPECT_TRUE(second.waitForFinished(10000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);

    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(holdsFile(first.processId(), lock));
    EXPECT_TRUE(fs::exists(program.parent_path() / "1.bmp"));
    EXPECT_TRUE(fs::exists(program.parent_path() / "temp.bmp"));

    first.kill();
    first.waitForFinished(10000);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
