// The Windows Media export: the dialog hands over to the wait window, whose
// one-shot timer runs TOWMV with the window on screen, then closes both.
#include <dlfcn.h>

#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>

#include "closed_folder.h"
#include "export_fixture.h"
#include "export_outcome.h"
#include "wait_window_look.h"

namespace exptest {
namespace {

// What the stand-in REELKIT saw when TOWMV was called.
struct Seen {
    int calls = 0;
    std::string source, target;
    int32_t profile = -1, first = -1, count = -1, width = -1, height = -1;
    bool waitVisible = false;
    WaitWindowLook look;
    bool dialogLoaded = false, dialogVisible = true;
    bool mainEnabled = true, pictureEnabled = true, timerEnabled = true;
    size_t boxes = 0;
};

class WmvTest : public ExportTest {
protected:
    static Seen seen;
    static WmvTest* current;
    static int32_t result;

    static int32_t Hook(const char* source, const char* target, int32_t profile, int32_t first, int32_t count,
                        int32_t width, int32_t height) {
        Seen& s = seen;
        ++s.calls;
        s.source = source;
        s.target = target;
        s.profile = profile;
        s.first = first;
        s.count = count;
        s.width = width;
        s.height = height;
        quarrow::ClipExport& ex = *current->ex;
        s.waitVisible = ex.wait.visible();
        s.dialogLoaded = ex.exportVideo.loaded();
        s.dialogVisible = ex.exportVideo.visible();
        s.mainEnabled = current->main.enabled();
        s.pictureEnabled = current->main.picShowAVI.enabled();
        s.timerEnabled = ex.wait.tmrWMV.enabled();
        s.boxes = current->modal->boxes().size();
        // What is on screen: the window's flushed pixels, not a fresh rendering.
        QWidget* w = ex.wait.widget();
        const QImage shot = w->screen()->grabWindow(w->winId()).toImage();
        if (!shot.isNull()) s.look = lookOfWaitWindow(shot, shot.rect(), ex.wait.lblWait.widget()->geometry());
        return result;
    }

    // Puts the stand-in REELKIT into the program folder and points it here.
    void useProbe(int32_t answer) {
        installReelkit(PROBE_LIBRARY);
        void* h = ::dlopen(file(quarrow::kReelkitFile).c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_TRUE(h) << ::dlerror();
        probe_ = h;
        using SetHook = void (*)(decltype(&Hook));
        auto set = reinterpret_cast<SetHook>(::dlsym(h, "probe_set_hook"));
        ASSERT_TRUE(set);
        set(&Hook);
        seen = Seen{};
        current = this;
        result = answer;
    }

    // Starts a Windows Media export of `option` to `target` through the dialog.
    void startExport(qtk::OptionButton& option, const std::string& target) {
        openDialog();
        option.setValue(true);
        chooseTarget(target);
        dlg->cmdExportFile.click();
    }

    bool finished() { return !ex->wait.loaded() && !dlg->loaded(); }

    ~WmvTest() override {
        if (probe_) ::dlclose(probe_);
    }

    void* probe_ = nullptr;
};

Seen WmvTest::seen;
WmvTest* WmvTest::current = nullptr;
int32_t WmvTest::result = 1;

TEST_F(WmvTest, TheDialogHandsOverToTheArmedWaitWindow) {
    useProbe(1);
    openClip(40, 25);
    startExport(dlg->optSave50WMV, file("v.wmv"));
    // Armed, not run: the tick comes only from the event loop.
    EXPECT_EQ(seen.calls, 0);
    EXPECT_TRUE(dlg->loaded());
    EXPECT_FALSE(dlg->visible());
    EXPECT_FALSE(dlg->cmdExportFile.enabled());
    EXPECT_TRUE(ex->wait.loaded());
    EXPECT_TRUE(ex->wait.visible());
    EXPECT_FALSE(main.enabled());
    EXPECT_FALSE(main.picShowAVI.enabled());
    EXPECT_TRUE(ex->wait.tmrWMV.enabled());
    EXPECT_EQ(ex->wait.tmrWMV.interval(), 10);
    EXPECT_EQ(st.window.WmvSourceFile, clipPath);
    EXPECT_EQ(st.window.WmvTargetFile, file("v.wmv"));
    EXPECT_EQ(st.window.WmvStartFrame, 25);
    EXPECT_EQ(st.window.WmvFrameCount, 15);
    EXPECT_TRUE(modal->boxes().empty());

    ASSERT_TRUE(pumpUntil([&] { return finished(); }));
    EXPECT_EQ(seen.calls, 1);
    EXPECT_TRUE(main.enabled());
    EXPECT_TRUE(main.picShowAVI.enabled());
    EXPECT_TRUE(modal->boxes().empty()) << "no message after a video export";
    // The job keeps its values.
    EXPECT_EQ(st.window.WmvSourceFile, clipPath);
    EXPECT_EQ(st.window.WmvTargetFile, file("v.wmv"));
    EXPECT_EQ(st.window.WmvStartFrame, 25);
    EXPECT_EQ(st.window.WmvFrameCount, 15);
}

TEST_F(WmvTest, TheWaitWindowIsOnScreenWithItsTextWhileTheLibraryRuns) {
    useProbe(1);
    openClip(30, 3, 160, 120);
    startExport(dlg->optSave200WMV, file("v.wmv"));
    ASSERT_TRUE(pumpUntil([&] { return finished(); }));
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.source, clipPath);
    EXPECT_EQ(seen.target, file("v.wmv"));
    EXPECT_EQ(seen.profile, 1);
    EXPECT_EQ(seen.first, 3);
    EXPECT_EQ(seen.count, 27);
    EXPECT_EQ(seen.width, 160);
    EXPECT_EQ(seen.height, 120);
    EXPECT_TRUE(seen.waitVisible);
    EXPECT_TRUE(seen.look.showsTextOnTeal()) << seen.look;
    EXPECT_TRUE(seen.dialogLoaded);
    EXPECT_FALSE(seen.dialogVisible);
    EXPECT_FALSE(seen.mainEnabled);
    EXPECT_FALSE(seen.pictureEnabled);
    EXPECT_FALSE(seen.timerEnabled) << "the tick happens once";
    EXPECT_EQ(seen.boxes, 0u);
}

// Even a tick that came at once, before the window system had shown and
// painted the window, finds the window on screen with its text.
TEST_F(WmvTest, TheWaitWindowIsPaintedBeforeAnImmediateTickRunsTheLibrary) {
    useProbe(1);
    openClip(30, 29);
    st.window.CurFrame = -1;  // playback ran off the end; the last frame is on screen
    startExport(dlg->optSave50WMV, file("v.wmv"));
    ex->wait.tmrWMV_Timer();
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.first, 29);
    EXPECT_EQ(seen.count, 1);
    EXPECT_TRUE(seen.waitVisible);
    EXPECT_TRUE(seen.look.showsTextOnTeal()) << seen.look;
    EXPECT_TRUE(finished());
    EXPECT_TRUE(main.enabled());
}

TEST_F(WmvTest, WaitWindowDesign) {
    openClip(4, 0);
    ex->wait.show();
    quarrow::frmWait& w = ex->wait;
    EXPECT_EQ(w.scaleWidth(), 3915);
    EXPECT_EQ(w.scaleHeight(), 1290);
    EXPECT_TRUE(w.widget()->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(w.widget()->palette().color(QPalette::Window), QColor(0, 128, 128));
    EXPECT_EQ(w.lblWait.caption(), "Converting ...Please wait!");
    EXPECT_EQ(w.lblWait.left(), 480);
    EXPECT_EQ(w.lblWait.top(), 480);
    EXPECT_EQ(w.lblWait.width(), 2895);
    EXPECT_EQ(w.lblWait.height(), 345);
    EXPECT_EQ(w.lblWait.widget()->palette().color(QPalette::Window), QColor(0, 128, 128));
    const qtk::Font f = w.lblWait.font();
    EXPECT_EQ(f.name, "Arial");
    EXPECT_DOUBLE_EQ(f.size, 12);
    EXPECT_TRUE(f.bold);
    // At design the timer is on with interval 0: it never ticks by itself.
    EXPECT_TRUE(w.tmrWMV.enabled());
    EXPECT_EQ(w.tmrWMV.interval(), 0);
    // Centred on the screen, there being no owner.
    const QRect screen = w.widget()->screen()->availableGeometry();
    EXPECT_NEAR(w.widget()->geometry().center().x(), screen.center().x(), 1);
    EXPECT_NEAR(w.widget()->geometry().center().y(), screen.center().y(), 1);
    w.unload();
}

TEST_F(WmvTest, AVideoTheLibraryCouldNotWriteIsReportedAndBothWindowsClose) {
    useProbe(0);
    openClip(20, 5);
    startExport(dlg->optSave100WMV, file("v.wmv"));
    ASSERT_TRUE(pumpUntil([&] { return finished(); }));
    EXPECT_EQ(seen.calls, 1);
    ASSERT_EQ(modal->boxes().size(), 1u);
    EXPECT_EQ(modal->boxes()[0].text, std::string(quarrow::kVideoNotCreatedText) + "\r\n" + file("v.wmv"));
    EXPECT_EQ(modal->boxes()[0].icon, qtk::MsgIcon::Critical);
    EXPECT_TRUE(main.enabled());
    EXPECT_TRUE(main.picShowAVI.enabled());
}

TEST_F(WmvTest, AMissingLibraryIsReportedOnceAndBothWindowsClose) {
    installReelkit("");
    openClip(20, 5);
    startExport(dlg->optSave50WMV, file("v.wmv"));
    ASSERT_TRUE(pumpUntil([&] { return finished(); }));
    ASSERT_EQ(modal->boxes().size(), 1u);
    EXPECT_EQ(modal->boxes()[0].text, "tmrWMV_Timer\r\nError:53\r\nFile not found: libreelkit.so");
    EXPECT_EQ(modal->boxes()[0].icon, qtk::MsgIcon::Critical);
    EXPECT_TRUE(main.enabled());
    EXPECT_TRUE(main.picShowAVI.enabled());
    EXPECT_FALSE(qtk::fileExists(file("v.wmv")));
}

TEST_F(WmvTest, TheOpenClipIsNeverTheVideosTarget) {
    useProbe(1);
    openClip(20, 5);
    const Bytes before = readFile(clipPath);
    startExport(dlg->optSave50WMV, clipPath);
    ASSERT_TRUE(pumpUntil([&] { return finished(); }));
    EXPECT_EQ(seen.calls, 0);
    ASSERT_EQ(modal->boxes().size(), 1u);
    EXPECT_EQ(modal->boxes()[0].text, quarrow::kTargetIsClipText);
    EXPECT_EQ(readFile(clipPath), before);
    EXPECT_TRUE(main.enabled());
}

// When TOWMV reports a failure, the box tells what is at the target, by the
// same rule as the clip export: a video with frames stays and is called
// incomplete; a video this export wrote without any frame is removed; a
// target the export never wrote keeps what it had. A video that could not be
// written whole (a full disk) never takes the target's name; only in a
// folder that takes no new file is it written in place, and what was written
// of it stays.
TEST_F(WmvTest, AFailedVideoExportSaysWhatItLeftAtTheTarget) {
    openClip(200, 0, 320, 240);
    // A whole video first, for the size of its header.
    const std::string whole = file("whole.wmv");
    startExport(dlg->optSave200WMV, whole);
    ASSERT_TRUE(pumpUntil([&] { return finished(); }, 60000));
    ASSERT_TRUE(modal->boxes().empty());
    const Bytes video = readFile(whole);
    ASSERT_GT(video.size(), 24u);
    uint64_t headerSize = 0;
    for (int i = 7; i >= 0; --i) headerSize = headerSize << 8 | video[16 + static_cast<size_t>(i)];

    enum class Left { Nothing, Frames, Unchanged };
    struct Case {
        const char* name;
        bool removeSource;
        bool olderFile;
        uint64_t sizeLimit;  // 0: none; else the file size at which the disk is full
        bool brokenFrame;    // a frame of the range is no picture
        Left left;
        bool inPlace = false;  // the target's folder takes no new file
    };
    const Case cases[] = {
        {"source gone", true, false, 0, false, Left::Nothing},
        {"source gone, over an older file", true, true, 0, false, Left::Unchanged},
        {"disk full after the header", false, false, headerSize + 50, false, Left::Nothing},
        {"disk full part-way", false, false, 40000, false, Left::Nothing},
        {"disk full part-way, over an older file", false, true, 40000, false, Left::Unchanged},
        {"disk full part-way, written in place", false, true, 40000, false, Left::Frames, true},
        {"a frame that is no picture", false, false, 0, true, Left::Frames},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = file("case" + std::to_string(n++));
        std::filesystem::create_directory(folder);
        const std::string target = folder + "/failed.wmv";
        modal->clearRecord();
        openClip(200, 0, 320, 240);
        if (c.removeSource) std::filesystem::remove(clipPath);
        if (c.brokenFrame) {
            // Frame 7's bytes, in place, replaced by bytes no decoder takes.
            Bytes clip = readFile(clipPath);
            const Bytes& jpeg = frameBytes(7);
            const auto at = std::search(clip.begin(), clip.end(), jpeg.begin(), jpeg.end());
            ASSERT_NE(at, clip.end());
            std::fill(at, at + static_cast<std::ptrdiff_t>(jpeg.size()), uint8_t{0x55});
            writeBytes(clipPath, clip);
        }
        const Bytes older(1000, 7);
        if (c.olderFile) writeBytes(target, older);
        std::optional<quarrow_test::ClosedFolder> closed;
        if (c.inPlace && !closed.emplace(folder).made()) {
            std::printf("skipped \"%s\": this process may not close a folder here\n", c.name);
            continue;
        }
        {
            std::unique_ptr<FileSizeLimit> limit;
            if (c.sizeLimit) limit = std::make_unique<FileSizeLimit>(c.sizeLimit);
            startExport(dlg->optSave200WMV, target);
            ASSERT_TRUE(pumpUntil([&] { return finished(); }, 60000));
        }
        ASSERT_EQ(modal->boxes().size(), 1u);
        const char* text = c.left == Left::Frames ? quarrow::kVideoIncompleteText : quarrow::kVideoNotCreatedText;
        EXPECT_EQ(modal->boxes()[0].text, std::string(text) + "\r\n" + target);
        EXPECT_EQ(modal->boxes()[0].icon, qtk::MsgIcon::Critical);
        EXPECT_TRUE(main.enabled());
        switch (c.left) {
        case Left::Nothing:
            EXPECT_FALSE(std::filesystem::exists(target));
            break;
        case Left::Unchanged:
            EXPECT_EQ(readFile(target), older);
            break;
        case Left::Frames:
            EXPECT_GT(probeFrameCount(target), 0);
            if (c.brokenFrame) {
                EXPECT_EQ(probeFrameCount(target), 200) << "the video keeps its length";
            }
            break;
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), std::filesystem::exists(target))
            << "nothing is left beside the target";
    }
}

// The real library: the video written through the dialog holds the frames
// from the one on screen, cut to the frames left.
TEST_F(WmvTest, TheVideoHoldsTheExportLengthInFfprobe) {
    openClip(120, 0, 160, 120);
    struct Case {
        int onScreen;
        qtk::OptionButton* option;
        int expected;
    };
    const Case cases[] = {
        {90, &dlg->optSave200WMV, 30},
        {10, &dlg->optSave100WMV, 100},
        {119, &dlg->optSave50WMV, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string target = file("out" + std::to_string(n++) + ".wmv");
        SCOPED_TRACE(target);
        showFrame(c.onScreen);
        startExport(*c.option, target);
        ASSERT_TRUE(pumpUntil([&] { return finished(); }, 60000));
        EXPECT_TRUE(modal->boxes().empty());
        EXPECT_TRUE(main.enabled());
        EXPECT_EQ(probeFrameCount(target), c.expected);
    }
}

}  // namespace
}  // namespace exptest
