// The toolkit's non-visual services: byte access, file tests, the scripted
// and the real modal boxes and dialogs, the single-instance test and lazy
// library binding.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <vector>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>

#include "closed_folder.h"
#include "common_dialog.h"
#include "instance.h"
#include "lazy_library.h"
#include "scripted_modal.h"
#include "test_support.h"
#include "toolkit.h"

using qtk_test::TempDir;

namespace {

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

// ---------------------------------------------------------------- files

TEST(ByteAccess, ReadsByOneBasedPositionWithShortReadAtTheEnd) {
    TempDir dir;
    std::string p = dir.file("bytes.bin");
    writeBytes(p, "ABCDEFGH");
    qtk::ByteReader r(p);
    EXPECT_EQ(r.length(), 8);
    struct Case {
        int64_t pos;
        size_t n;
        std::string want;
    } cases[] = {
        {1, 3, "ABC"},   // position 1 is the first byte
        {4, 2, "DE"},
        {7, 5, "GH"},    // short read at the end
        {8, 1, "H"},
        {9, 4, ""},      // past the end
        {0, 2, ""},      // before the first byte
    };
    for (const auto& c : cases) {
        std::string buf(c.n, '\0');
        size_t got = r.readAt(c.pos, buf.data(), c.n);
        EXPECT_EQ(buf.substr(0, got), c.want) << "pos " << c.pos;
    }
    r.close();
    char b;
    EXPECT_THROW(r.readAt(1, &b, 1), qtk::Failure);
}

TEST(ByteAccess, MissingFileIsFileNotFound) {
    TempDir dir;
    try {
        qtk::ByteReader r(dir.file("none.kvr"));
        FAIL() << "opened a missing file";
    } catch (const qtk::Failure& f) {
        EXPECT_EQ(f.number(), 53);
    }
}

TEST(FileTests, ExistsIsFalseForEmptyNameAndFoldersAndTrueForFiles) {
    TempDir dir;
    std::string p = dir.file("a.txt");
    writeBytes(p, "x");
    EXPECT_FALSE(qtk::fileExists(""));
    EXPECT_FALSE(qtk::fileExists(dir.path()));
    EXPECT_FALSE(qtk::fileExists(dir.file("b.txt")));
    EXPECT_TRUE(qtk::fileExists(p));
    EXPECT_TRUE(qtk::deleteFile(p));
    EXPECT_FALSE(qtk::fileExists(p));
    EXPECT_FALSE(qtk::deleteFile(p));
}

TEST(FileTests, WholeFileWriteReplacesContentAndRefusesWhatIsNotAFile) {
    TempDir dir;
    std::string p = dir.file("frame.jpg");
    writeBytes(p, std::string(5000, 'L'));
    qtk::writeWholeFile(p, "short", 5);  // a shorter write leaves nothing of the old file
    std::ifstream in(p, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(got, "short");
    qtk::writeWholeFile(p, "", 0);
    EXPECT_EQ(std::filesystem::file_size(p), 0u);

    EXPECT_THROW(qtk::writeWholeFile(dir.path(), "x", 1), qtk::Failure);
    EXPECT_THROW(qtk::writeWholeFile(dir.file("no/such/folder.jpg"), "x", 1), qtk::Failure);
    std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(qtk::writeWholeFile(fifo, "x", 1), qtk::Failure);  // must not wait for a reader
}

// A write that the file-size limit stops part-way, as a full disk would. The
// export's whole-file write keeps the older file as it was, and nothing is
// left beside it; written in place (only in a folder that takes no new file),
// it leaves a short file of new bytes, nothing of the old file's tail. The
// program's own temporary file is always written in place, and left so.
TEST(FileTests, AWriteThatFailsPartWayKeepsTheOldFileOrOnlyWhatItWrote) {
    struct Case {
        const char* name;
        void (*write)(const std::string&, const void*, size_t);
        bool closedFolder;
        bool keepsTheOldFile;
    };
    const Case cases[] = {
        {"whole-file write", qtk::writeWholeFile, false, true},
        {"whole-file write in a folder that takes no new file", qtk::writeWholeFile, true, false},
        {"the program's own file", qtk::writeOwnFile, false, false},
    };
    const std::string old(50000, 'O');
    const std::string fresh(30000, 'N');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string p = dir.file("Temp.jpg");
        writeBytes(p, old);
        std::optional<quarrow_test::ClosedFolder> closed;
        if (c.closedFolder && !closed.emplace(dir.path()).made()) {
            std::printf("skipped \"%s\": this process may not close a folder here\n", c.name);
            continue;
        }
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{12345, 12345};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            try {
                c.write(p, fresh.data(), fresh.size());
            } catch (const qtk::Failure&) {
                ::_exit(0);
            }
            ::_exit(1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write is reported";
        std::ifstream in(p, std::ios::binary);
        const std::string got((std::istreambuf_iterator<char>(in)), {});
        if (c.keepsTheOldFile) {
            EXPECT_EQ(got, old);
        } else {
            EXPECT_EQ(got.size(), 12345u);
            EXPECT_EQ(got, fresh.substr(0, got.size()));
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    }
}

TEST(ProgramFolder, GivenFolderHasNoTrailingSeparator) {
    std::string before = qtk::programFolder();
    qtk::setProgramFolder("/tmp/some/folder/");
    EXPECT_EQ(qtk::programFolder(), "/tmp/some/folder");
    EXPECT_EQ(qtk::inProgramFolder("Temp.jpg"), "/tmp/some/folder/Temp.jpg");
    qtk::setProgramFolder(before);
    EXPECT_NE(qtk::programFolder().back(), '/');
}

// ---------------------------------------------------------------- scripted modal

TEST(ScriptedModal, RecordsBoxesWithTheProgramTitleByDefault) {
    qtk::ScriptedModalScope modal;
    qtk::msgBox("first");
    qtk::msgBox("Form1 | imgFile_Click\r\nError:53\r\nFile not found", qtk::MsgIcon::Critical);
    qtk::msgBox("Image File Successfully Created", qtk::MsgIcon::None, "Save");
    ASSERT_EQ(modal->boxes().size(), 3u);
    EXPECT_EQ(modal->boxes()[0].title, "Quarrow Tamsel");
    EXPECT_EQ(modal->boxes()[0].icon, qtk::MsgIcon::None);
    EXPECT_EQ(modal->boxes()[1].text, "Form1 | imgFile_Click\r\nError:53\r\nFile not found");
    EXPECT_EQ(modal->boxes()[1].icon, qtk::MsgIcon::Critical);
    EXPECT_EQ(modal->boxes()[2].title, "Save");
}

TEST(ScriptedModal, DialogsTakeQueuedAnswersAndCancelLeavesEmptyName) {
    qtk::ScriptedModalScope modal;
    modal->answerOpen("/clips/a.KVR");
    modal->answerOpen("");
    modal->answerSave("/out/b.kvr");

    qtk::CommonDialog dlg;
    dlg.filter = "Brevandt KVR File(*.KVR) | *.KVR";
    dlg.flags = 1;
    dlg.maxFileSize = 1000;
    dlg.showOpen();
    EXPECT_EQ(dlg.fileName, "/clips/a.KVR");
    dlg.showOpen();
    EXPECT_EQ(dlg.fileName, "");
    dlg.filter = "KVR File(*.kvr)|*.kvr";
    dlg.showSave();
    EXPECT_EQ(dlg.fileName, "/out/b.kvr");

    ASSERT_EQ(modal->dialogs().size(), 3u);
    EXPECT_FALSE(modal->dialogs()[0].save);
    EXPECT_EQ(modal->dialogs()[0].request.filter, "Brevandt KVR File(*.KVR) | *.KVR");
    EXPECT_EQ(modal->dialogs()[0].request.flags, 1);
    EXPECT_EQ(modal->dialogs()[0].request.maxFileSize, 1000);
    EXPECT_EQ(modal->dialogs()[1].request.fileName, "/clips/a.KVR");  // the name it was shown with
    EXPECT_TRUE(modal->dialogs()[2].save);
    EXPECT_EQ(modal->pendingAnswers(), 0u);
}

TEST(ScriptedModal, UnscriptedDialogFailsLoudly) {
    qtk::ScriptedModalScope modal;
    modal->answerSave("/x.jpg");  // a Save answer does not serve an Open dialog
    qtk::CommonDialog dlg;
    EXPECT_THROW(dlg.showOpen(), qtk::UnscriptedDialog);
    EXPECT_EQ(modal->unscripted(), 1);
    EXPECT_EQ(modal->pendingAnswers(), 1u);
}

TEST(ScriptedModal, ScopeRestoresThePreviousModal) {
    qtk::ScriptedModalScope outer;
    {
        qtk::ScriptedModalScope inner;
        qtk::msgBox("inner");
        EXPECT_EQ(inner->boxes().size(), 1u);
    }
    qtk::msgBox("outer");
    ASSERT_EQ(outer->boxes().size(), 1u);
    EXPECT_EQ(outer->boxes()[0].text, "outer");
}

// ---------------------------------------------------------------- the Qt modal

TEST(NameFilters, PatternsBecomeCaseInsensitive) {
    struct Case {
        std::string filter;
        std::vector<std::string> want;
    } cases[] = {
        {"Brevandt KVR File(*.KVR) | *.KVR", {"Brevandt KVR File(*.KVR) (*.[kK][vV][rR])"}},
        {"Jpg File(*.jpg)|*.jpg", {"Jpg File(*.jpg) (*.[jJ][pP][gG])"}},
        {"Pictures|*.jpg;*.bmp|All|*.*", {"Pictures (*.[jJ][pP][gG] *.[bB][mM][pP])", "All (*.*)"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(qtk::nameFilters(c.filter), c.want) << c.filter;

    QString pattern = "*.[kK][vV][rR]";
    auto re = QRegularExpression::fromWildcard(pattern, Qt::CaseSensitive);
    EXPECT_TRUE(re.match("clip.kvr").hasMatch());
    EXPECT_TRUE(re.match("CLIP.KVR").hasMatch());
    EXPECT_FALSE(re.match("clip.kvx").hasMatch());
}

namespace {

// Acts on the modal window that the next exec() opens, once it is the active
// window with its keyboard focus in place, as a user finds it. How soon that
// happens after exec() depends on the machine, so the action waits for it. A
// window that never becomes active, or that the action leaves open, is closed
// so that the test fails instead of waiting for ever.
void whenModalOpens(std::function<void(QWidget*)> act) {
    auto* timer = new QTimer;
    auto waited = std::make_shared<QElapsedTimer>();
    waited->start();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, waited] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w) return;
        const bool active = w->isActiveWindow();
        if (!active && waited->elapsed() < 60000) return;
        timer->stop();
        timer->deleteLater();
        QPointer<QWidget> still(w);
        if (active)
            act(w);
        else
            ADD_FAILURE() << "the modal window never became active";
        if (still && still->isVisible()) {
            ADD_FAILURE() << "the modal window stayed open";
            QMetaObject::invokeMethod(still, "reject");
        }
    });
    timer->start(10);
}

}  // namespace

TEST(QtModal, MessageBoxHasOkOnlyTheIconAndTheDefaultTitle) {
    auto previous = qtk::setModal(nullptr);
    qtk::installQtModal();
    QString title, text;
    bool critical = false;
    int buttons = 0;
    whenModalOpens([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        critical = box->icon() == QMessageBox::Critical;
        buttons = static_cast<int>(box->buttons().size());
        box->button(QMessageBox::Ok)->click();
    });
    qtk::msgBox("Name\r\nError:53\r\nFile not found", qtk::MsgIcon::Critical);
    qtk::setModal(std::move(previous));
    EXPECT_EQ(title, "Quarrow Tamsel");
    EXPECT_EQ(text, "Name\nError:53\nFile not found");
    EXPECT_TRUE(critical);
    EXPECT_EQ(buttons, 1);
}

TEST(QtModal, CancelledOpenDialogGivesEmptyNameAndChosenFileComesBack) {
    TempDir dir;
    std::string clip = dir.file("clip.KVR");
    writeBytes(clip, "RIFF");
    auto previous = qtk::setModal(nullptr);
    qtk::installQtModal();

    QStringList filters;
    whenModalOpens([&](QWidget* w) {
        auto* dlg = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dlg, nullptr);
        filters = dlg->nameFilters();
        dlg->reject();
    });
    qtk::CommonDialog open;
    open.filter = "Brevandt KVR File(*.KVR) | *.KVR";
    open.fileName = "";
    open.showOpen();
    EXPECT_EQ(open.fileName, "");
    EXPECT_EQ(filters, QStringList{"Brevandt KVR File(*.KVR) (*.[kK][vV][rR])"});

    whenModalOpens([&](QWidget* w) {
        auto* dlg = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dlg, nullptr);
        // Chosen as a user chooses: the name typed into the name box, which
        // has the focus, then Open. (selectFile() leaves a focused name box
        // alone, so it cannot stand in for the user here.)
        auto* name = qobject_cast<QLineEdit*>(dlg->focusWidget());
        ASSERT_NE(name, nullptr);
        QTest::keyClicks(name, QString::fromStdString(clip));
        auto* buttons = dlg->findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        QPushButton* ok = buttons->button(QDialogButtonBox::Open);
        ASSERT_NE(ok, nullptr);
        ASSERT_TRUE(ok->isEnabled());
        ok->click();
    });
    open.showOpen();
    qtk::setModal(std::move(previous));
    EXPECT_EQ(open.fileName, clip);
}

namespace {

// Every file and folder under the user's home and the folders where programs
// keep settings, caches, data, state and runtime files, with what would show
// a write: its size and its last change.
std::map<std::string, std::pair<uintmax_t, std::filesystem::file_time_type>> userFiles() {
    std::map<std::string, std::pair<uintmax_t, std::filesystem::file_time_type>> found;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                             "XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* root = std::getenv(name);
        if (!root || !*root) continue;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            const auto& path = it->path();
            const uintmax_t size = it->is_regular_file() ? it->file_size() : 0;
            found[path.string()] = {size, std::filesystem::last_write_time(path)};
        }
    }
    return found;
}

}  // namespace

// The program keeps nothing between runs: the real dialogs and boxes, shown,
// cancelled or taken, leave the user's home, settings, cache, data, state,
// runtime and temporary folders as they were.
TEST(QtModal, DialogsAndBoxesWriteNothingOutsideTheProgram) {
    TempDir dir;
    const std::string clip = dir.file("clip.KVR");
    writeBytes(clip, "RIFF");
    const auto before = userFiles();
    auto previous = qtk::setModal(nullptr);
    qtk::installQtModal();
    const auto accept = [](QWidget* w) {
        auto* dlg = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dlg, nullptr);
        QMetaObject::invokeMethod(dlg, "accept");
    };
    const auto reject = [](QWidget* w) { QMetaObject::invokeMethod(w, "reject"); };
    qtk::CommonDialog dialog;
    dialog.filter = "Brevandt KVR File(*.KVR) | *.KVR";
    whenModalOpens(reject);
    dialog.showOpen();
    dialog.fileName = clip;
    whenModalOpens(accept);
    dialog.showOpen();
    EXPECT_EQ(dialog.fileName, clip);
    dialog.fileName = dir.file("export.KVR");
    whenModalOpens(accept);
    dialog.showSave();
    EXPECT_EQ(dialog.fileName, dir.file("export.KVR"));
    whenModalOpens([](QWidget* w) { qobject_cast<QMessageBox*>(w)->button(QMessageBox::Ok)->click(); });
    qtk::msgBox("Saved", qtk::MsgIcon::Critical);
    qtk::setModal(std::move(previous));

    const auto after = userFiles();
    for (const auto& [path, stamp] : after) {
        const auto was = before.find(path);
        EXPECT_TRUE(was != before.end()) << "made " << path;
        if (was != before.end()) {
            EXPECT_TRUE(was->second == stamp) << "changed " << path;
        }
    }
}

// ---------------------------------------------------------------- single instance

namespace {

// Puts the named variables back as they were when the test ends: later tests
// in this process must not find them pointing at a removed folder.
class KeepEnv {
public:
    KeepEnv(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const char* v = std::getenv(name);
            was_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    ~KeepEnv() {
        for (const auto& [name, value] : was_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    KeepEnv(const KeepEnv&) = delete;
    KeepEnv& operator=(const KeepEnv&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> was_;
};

// Locks held on lock files for a case, as another copy would hold them;
// let go when the case ends.
class HeldLocks {
public:
    ~HeldLocks() { releaseAll(); }
    void hold(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << path;
        fds_.push_back(fd);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << path;
    }
    void releaseAll() {
        for (int fd : fds_) ::close(fd);
        fds_.clear();
    }

private:
    std::vector<int> fds_;
};

void makeFolder(const std::string& path, mode_t mode) {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

}  // namespace

TEST(SingleInstance, SecondHolderOfOneLockFileIsRefusedUntilTheFirstLetsGo) {
    TempDir dir;
    std::string p = dir.file("app.lock");
    qtk::InstanceLock first(p);
    EXPECT_TRUE(first.held());
    qtk::InstanceLock second(p);
    EXPECT_FALSE(second.held());
    first.release();
    qtk::InstanceLock third(p);
    EXPECT_TRUE(third.held());
}

// Only a lock that another open of the same file holds means another copy;
// a place where no lock can be made, or one that someone else could have
// made, says nothing. Another user is a folder or file given to another uid.
TEST(SingleInstance, OnlyALockInAPrivateFolderCounts) {
    using State = qtk::InstanceLock::State;
    constexpr uid_t kOtherUser = 54321;
    struct Case {
        const char* name;
        // Prepares the folder `dir` and returns the lock path to try.
        std::function<std::string(const std::string& dir)> arrange;
        State expected;
        bool needsRoot = false;  // gives a file to another user
    };
    // Locks held for the rest of the case, as another copy would hold them.
    HeldLocks held;
    const auto holdLock = [&](const std::string& path) { held.hold(path); };
    const std::vector<Case> cases{
        {"private folder, lock free", [&](const std::string& d) {
             makeFolder(d + "/run", 0700);
             return d + "/run/app.lock";
         }, State::Held},
        {"private folder, lock held", [&](const std::string& d) {
             makeFolder(d + "/run", 0700);
             holdLock(d + "/run/app.lock");
             return d + "/run/app.lock";
         }, State::HeldElsewhere},
        {"folder missing", [](const std::string& d) { return d + "/new/app.lock"; }, State::Held},
        {"folder is a plain file", [](const std::string& d) {
             writeBytes(d + "/run", "x");
             return d + "/run/app.lock";
         }, State::Unavailable},
        {"folder is a symbolic link to a private folder", [&](const std::string& d) {
             makeFolder(d + "/real", 0700);
             std::filesystem::create_directory_symlink(d + "/real", d + "/run");
             holdLock(d + "/real/app.lock");
             return d + "/run/app.lock";
         }, State::Unavailable},
        {"symbolic link at the lock path", [&](const std::string& d) {
             makeFolder(d + "/run", 0700);
             writeBytes(d + "/victim", "keep");
             holdLock(d + "/victim");
             std::filesystem::create_symlink(d + "/victim", d + "/run/app.lock");
             return d + "/run/app.lock";
         }, State::Unavailable},
        {"dangling symbolic link at the lock path", [&](const std::string& d) {
             makeFolder(d + "/run", 0700);
             std::filesystem::create_symlink(d + "/nowhere", d + "/run/app.lock");
             return d + "/run/app.lock";
         }, State::Unavailable},
        {"folder at the lock path", [&](const std::string& d) {
             makeFolder(d + "/run", 0700);
             makeFolder(d + "/run/app.lock", 0700);
             return d + "/run/app.lock";
         }, State::Unavailable},
        {"FIFO at the lock path", [&](const std::string& d) {
             makeFolder(d + "/run", 0700);
             EXPECT_EQ(::mkfifo((d + "/run/app.lock").c_str(), 0600), 0);
             return d + "/run/app.lock";
         }, State::Unavailable},
        {"folder of another user, lock held", [&](const std::string& d) {
             makeFolder(d + "/run", 0700);
             holdLock(d + "/run/app.lock");
             EXPECT_EQ(::chown((d + "/run").c_str(), kOtherUser, kOtherUser), 0);
             return d + "/run/app.lock";
         }, State::Unavailable, true},
        {"lock file of another user", [&](const std::string& d) {
             makeFolder(d + "/run", 0700);
             holdLock(d + "/run/app.lock");
             EXPECT_EQ(::chown((d + "/run/app.lock").c_str(), kOtherUser, kOtherUser), 0);
             return d + "/run/app.lock";
         }, State::Unavailable, true},
        {"folder open to everyone, lock held", [&](const std::string& d) {
             makeFolder(d + "/run", 01777);
             holdLock(d + "/run/app.lock");
             return d + "/run/app.lock";
         }, State::Unavailable},
        {"folder readable by its group", [&](const std::string& d) {
             makeFolder(d + "/run", 0750);
             return d + "/run/app.lock";
         }, State::Unavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) continue;
        TempDir dir;
        const std::string path = c.arrange(dir.path());
        {
            qtk::InstanceLock lock(path);
            EXPECT_EQ(lock.state(), c.expected);
            EXPECT_EQ(lock.held(), c.expected == State::Held);
        }
        if (c.expected == State::Held) {
            // A folder the lock made is this user's alone.
            struct stat st {};
            ASSERT_EQ(::stat(std::filesystem::path(path).parent_path().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            EXPECT_EQ(st.st_uid, ::geteuid());
        }
        if (std::filesystem::exists(dir.file("victim"))) {
            std::ifstream in(dir.file("victim"));
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
        }
        held.releaseAll();
    }
}

TEST(SingleInstance, TheLockIsTakenInTheRuntimeFolderAndInAFolderOfTheUsersOwn) {
    KeepEnv keep{"TMPDIR", "XDG_RUNTIME_DIR"};
    const std::string own = "/quarrow-tamsel-" + std::to_string(::geteuid()) + "/quarrow-tamsel.lock";
    ::setenv("TMPDIR", "/some/tmp", 1);
    ::setenv("XDG_RUNTIME_DIR", "/run/user/7", 1);
    EXPECT_EQ(qtk::instanceLockPaths(),
              (std::vector<std::string>{"/run/user/7/quarrow-tamsel.lock", "/some/tmp" + own}));
    ::setenv("XDG_RUNTIME_DIR", "relative", 1);
    EXPECT_EQ(qtk::instanceLockPaths(), std::vector<std::string>{"/some/tmp" + own});
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(qtk::instanceLockPaths(), std::vector<std::string>{"/tmp" + own});
}

// Without a runtime folder Qt would make one of its own in the temporary
// folder; it is lent the program's own folder there instead, but only one Qt
// takes as a runtime folder (this user's alone, mode 0700, no link), and
// never in place of a runtime folder the user has.
TEST(SingleInstance, QtIsLentTheProgramsOwnFolderAsItsRuntimeFolderOnlyWhenItIsPrivate) {
    KeepEnv keep{"TMPDIR", "XDG_RUNTIME_DIR"};
    const std::string own = "quarrow-tamsel-" + std::to_string(::geteuid());
    struct Case {
        const char* name;
        std::optional<std::string> runtime;  // XDG_RUNTIME_DIR; nullopt: unset
        // Prepares the temporary folder `dir`.
        std::function<void(const std::string& dir)> arrange;
        bool lent;
        bool needsRoot = false;  // gives the folder to another user
    };
    const auto nothing = [](const std::string&) {};
    const std::vector<Case> cases{
        {"no runtime folder, no own folder yet", std::nullopt, nothing, true},
        {"an empty runtime folder name", "", nothing, true},
        {"own folder already there", std::nullopt, [&](const std::string& d) { makeFolder(d + "/" + own, 0700); },
         true},
        {"a runtime folder of the user's", "/run/user/7", nothing, false},
        {"own folder readable by others", std::nullopt,
         [&](const std::string& d) { makeFolder(d + "/" + own, 0755); }, false},
        {"own folder closed to its owner too", std::nullopt,
         [&](const std::string& d) { makeFolder(d + "/" + own, 0500); }, false},
        {"own folder a link to a private folder", std::nullopt,
         [&](const std::string& d) {
             makeFolder(d + "/private", 0700);
             std::filesystem::create_directory_symlink(d + "/private", d + "/" + own);
         },
         false},
        {"own folder of another user", std::nullopt,
         [&](const std::string& d) {
             makeFolder(d + "/" + own, 0700);
             EXPECT_EQ(::chown((d + "/" + own).c_str(), 54321, 54321), 0);
         },
         false, true},
    };
    TempDir base;  // made before TMPDIR changes
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) continue;
        const std::string dir = base.file(std::to_string(n++));
        std::filesystem::create_directory(dir);
        c.arrange(dir);
        ::setenv("TMPDIR", dir.c_str(), 1);
        if (c.runtime)
            ::setenv("XDG_RUNTIME_DIR", c.runtime->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        qtk::lendRuntimeFolder();
        const char* now = std::getenv("XDG_RUNTIME_DIR");
        if (c.lent) {
            EXPECT_EQ(std::string(now ? now : "(unset)"), dir + "/" + own);
            struct stat st {};
            ASSERT_EQ(::lstat((dir + "/" + own).c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        } else {
            EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt, c.runtime);
        }
    }
}

// A lock is taken at every place that can hold one, or at none: a lock held
// at any of them is another copy, and then this one keeps nothing. One file
// reached by two paths is one place, not a lock this copy holds against
// itself.
TEST(SingleInstance, EveryUsablePlaceIsLockedAndALockHeldAtAnyOfThemMeansAnotherCopy) {
    using State = qtk::InstanceLock::State;
    const std::string own = "quarrow-tamsel-" + std::to_string(::geteuid());
    struct Case {
        const char* name;
        // Prepares the folder `dir` and returns the lock paths to try.
        std::function<std::vector<std::string>(const std::string& dir)> arrange;
        State expected;
        // Lock files, under `dir`, this lock holds (when Held) or has left free.
        std::vector<std::string> files;
    };
    HeldLocks held;
    const auto holdLock = [&](const std::string& path) { held.hold(path); };
    // Two private places whose lock files are taken in the order a, b: by
    // device and inode, whatever order they are named in.
    const auto lockOrder = [&](const std::string& d) {
        makeFolder(d + "/a", 0700);
        makeFolder(d + "/b", 0700);
        writeBytes(d + "/a/l", "");
        writeBytes(d + "/b/l", "");
        struct stat a {}, b {};
        ASSERT_EQ(::stat((d + "/a/l").c_str(), &a), 0);
        ASSERT_EQ(::stat((d + "/b/l").c_str(), &b), 0);
        if (std::tie(a.st_dev, a.st_ino) > std::tie(b.st_dev, b.st_ino)) {
            std::filesystem::rename(d + "/a", d + "/c");
            std::filesystem::rename(d + "/b", d + "/a");
            std::filesystem::rename(d + "/c", d + "/b");
        }
    };
    const std::vector<Case> cases{
        {"two private places, both free", [&](const std::string& d) {
             makeFolder(d + "/a", 0700);
             makeFolder(d + "/b", 0700);
             return std::vector<std::string>{d + "/a/l", d + "/b/l"};
         }, State::Held, {"a/l", "b/l"}},
        {"lock held at the place locked first", [&](const std::string& d) {
             lockOrder(d);
             holdLock(d + "/a/l");
             return std::vector<std::string>{d + "/b/l", d + "/a/l"};
         }, State::HeldElsewhere, {"b/l"}},
        {"lock held at the place locked last, after the other was taken", [&](const std::string& d) {
             lockOrder(d);
             holdLock(d + "/b/l");
             return std::vector<std::string>{d + "/b/l", d + "/a/l"};
         }, State::HeldElsewhere, {"a/l"}},
        {"first place open to everyone and held there, second free", [&](const std::string& d) {
             makeFolder(d + "/a", 01777);
             makeFolder(d + "/b", 0700);
             holdLock(d + "/a/l");
             return std::vector<std::string>{d + "/a/l", d + "/b/l"};
         }, State::Held, {"b/l"}},
        {"runtime folder is the user's own folder in the temporary folder", [&](const std::string& d) {
             ::setenv("TMPDIR", d.c_str(), 1);
             ::setenv("XDG_RUNTIME_DIR", (d + "/" + own).c_str(), 1);
             return qtk::instanceLockPaths();
         }, State::Held, {own + "/quarrow-tamsel.lock"}},
        {"runtime folder reaches that folder through a link to its parent", [&](const std::string& d) {
             std::filesystem::create_directory_symlink(d, d + "/link");
             ::setenv("TMPDIR", d.c_str(), 1);
             ::setenv("XDG_RUNTIME_DIR", (d + "/link/" + own).c_str(), 1);
             return qtk::instanceLockPaths();
         }, State::Held, {own + "/quarrow-tamsel.lock"}},
        {"no usable place", [&](const std::string& d) {
             writeBytes(d + "/a", "x");
             makeFolder(d + "/b", 0777);
             return std::vector<std::string>{d + "/a/l", d + "/b/l"};
         }, State::Unavailable, {}},
    };
    // Whether someone holds the lock on `path`, tried as another copy would.
    const auto lockedNow = [](const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << path << " was never made";
        const bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (fd >= 0) ::close(fd);
        return locked;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeepEnv keep{"TMPDIR", "XDG_RUNTIME_DIR"};  // a row may point them into its folder
        TempDir dir;
        const std::vector<std::string> paths = c.arrange(dir.path());
        {
            qtk::InstanceLock lock(paths);
            EXPECT_EQ(lock.state(), c.expected);
            for (const std::string& f : c.files)
                EXPECT_EQ(lockedNow(dir.file(f)), c.expected == State::Held) << f;
        }
        for (const std::string& f : c.files) EXPECT_FALSE(lockedNow(dir.file(f))) << f << " kept after the end";
        held.releaseAll();
    }
}

// Two copies starting at the same moment, each given the places in its own
// order: one always runs, never both and never neither. flock works per open
// file, so two threads of this process stand in for the two copies.
TEST(SingleInstance, OfTwoCopiesStartingTogetherExactlyOneRuns) {
    TempDir dir;
    for (const char* folder : {"a", "b"}) ASSERT_EQ(::mkdir(dir.file(folder).c_str(), 0700), 0);
    const std::vector<std::string> forward{dir.file("a/l"), dir.file("b/l")};
    const std::vector<std::string> backward{forward.rbegin(), forward.rend()};
    for (int round = 0; round < 500; ++round) {
        std::atomic<int> ready{0};
        std::unique_ptr<qtk::InstanceLock> one, two;
        const auto start = [&](std::unique_ptr<qtk::InstanceLock>& lock, const std::vector<std::string>& paths) {
            ready.fetch_add(1);
            while (ready.load() < 2) std::this_thread::yield();
            lock = std::make_unique<qtk::InstanceLock>(paths);
        };
        std::thread a(start, std::ref(one), std::cref(forward));
        std::thread b(start, std::ref(two), std::cref(backward));
        a.join();
        b.join();
        ASSERT_NE(one->held(), two->held()) << "round " << round << ": " << (one->held() ? "both ran" : "neither ran");
    }
}

// Nowhere to make a lock: the runtime folder is a plain file and the user's
// own folder is open to everyone, and someone holds a lock in it. The program
// starts anyway.
TEST(SingleInstance, WithNoPlaceForALockTheProgramStartsAnyway) {
    KeepEnv keep{"TMPDIR", "XDG_RUNTIME_DIR"};
    TempDir dir;
    writeBytes(dir.file("run"), "x");
    const std::string own = dir.file("quarrow-tamsel-" + std::to_string(::geteuid()));
    ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
    const int fd = ::open((own + "/quarrow-tamsel.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(::chmod(own.c_str(), 01777), 0);
    ::setenv("XDG_RUNTIME_DIR", dir.file("run").c_str(), 1);
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    EXPECT_FALSE(qtk::anotherInstanceRuns());
    ::close(fd);
}

TEST(SingleInstance, AnotherCopyOfTheProgramSeesTheFirst) {
    KeepEnv keep{"TMPDIR", "XDG_RUNTIME_DIR"};
    TempDir dir;
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    const std::string runtimeLock = dir.path() + "/quarrow-tamsel.lock";
    const std::string ownLock = dir.file("quarrow-tamsel-" + std::to_string(::geteuid()) + "/quarrow-tamsel.lock");
    ASSERT_EQ(qtk::instanceLockPaths(), (std::vector<std::string>{runtimeLock, ownLock}));
    // A first copy that holds only one of the places: one started without
    // the runtime folder, or one started with it that found the other place
    // unusable.
    for (const std::string& firstCopysLock : {ownLock, runtimeLock}) {
        SCOPED_TRACE(firstCopysLock);
        qtk::InstanceLock firstCopy(firstCopysLock);
        ASSERT_TRUE(firstCopy.held());
        EXPECT_TRUE(qtk::anotherInstanceRuns());
    }
    // Had either refusal kept a lock it took, this copy would now meet it.
    EXPECT_FALSE(qtk::anotherInstanceRuns());  // now this copy is the first and keeps the locks
    EXPECT_FALSE(qtk::anotherInstanceRuns());  // asking again does not find itself

    // A separate process sees the lock taken at every place.
    for (const std::string& lockPath : {runtimeLock, ownLock}) {
        SCOPED_TRACE(lockPath);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::execlp("flock", "flock", "-n", lockPath.c_str(), "true", static_cast<char*>(nullptr));
            ::_exit(99);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);  // flock -n: could not take the lock
    }
}

// ---------------------------------------------------------------- lazy binding

class LazyBinding : public ::testing::Test {
protected:
    void SetUp() override {
        before_ = qtk::programFolder();
        qtk::setProgramFolder(QTK_PROBE_DIR);
    }
    void TearDown() override { qtk::setProgramFolder(before_); }
    std::string before_;
};

TEST_F(LazyBinding, LibraryOpensAtTheFirstCallAndFunctionsStayBound) {
    qtk::LazyLibrary lib(QTK_PROBE_FILE);
    qtk::LazyFunction<int(int, int)> add(lib, "probe_add");
    qtk::LazyFunction<int(const char*)> len(lib, "probe_echo_length");
    EXPECT_FALSE(lib.loaded());
    EXPECT_EQ(add(2, 40), 42);
    EXPECT_TRUE(lib.loaded());
    EXPECT_TRUE(add.bound());
    EXPECT_FALSE(len.bound());  // each function is looked up at its own first call
    EXPECT_EQ(lib.path(), std::string(QTK_PROBE_DIR) + "/" + QTK_PROBE_FILE);

    // Bound for the run: another program folder no longer matters.
    TempDir empty;
    qtk::setProgramFolder(empty.path());
    EXPECT_EQ(add(-5, 3), -2);
    EXPECT_EQ(len("frames"), 6);
}

TEST_F(LazyBinding, MissingLibraryIsFileNotFoundNamingTheFile) {
    qtk::LazyLibrary lib("libnothere.so");
    qtk::LazyFunction<int(int, int)> fn(lib, "probe_add");
    try {
        fn(1, 2);
        FAIL() << "called into a missing library";
    } catch (const qtk::Failure& f) {
        EXPECT_EQ(f.number(), 53);
        EXPECT_NE(f.description().find("libnothere.so"), std::string::npos) << f.description();
    }
    EXPECT_FALSE(lib.loaded());
}

TEST_F(LazyBinding, LibraryIsNeverTakenFromTheSearchPath) {
    // The C library is on every search path, but not in the program's folder.
    qtk::LazyLibrary lib("libc.so.6");
    qtk::LazyFunction<size_t(const char*)> strlenFn(lib, "strlen");
    EXPECT_THROW(strlenFn("abc"), qtk::Failure);
}

TEST_F(LazyBinding, MissingExportNamesTheEntryPointAndTheFile) {
    qtk::LazyLibrary lib(QTK_PROBE_FILE);
    qtk::LazyFunction<int(int)> fn(lib, "TOAVI");
    try {
        fn(1);
        FAIL() << "called a missing export";
    } catch (const qtk::Failure& f) {
        EXPECT_EQ(f.number(), 453);
        EXPECT_EQ(f.description(), std::string("Can't find DLL entry point TOAVI in ") + QTK_PROBE_FILE);
    }
    EXPECT_FALSE(fn.bound());
}
