// The main window's export button and the export from the real main window:
// the guard, stopping playback, the disabled main window, and an export after
// playback ran off the end of the clip.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <filesystem>
#include <functional>

#include "export_fixture.h"
#include "form1.h"

namespace exptest {
namespace {

// This fixture drives the real main window. REELKIT is linked into the program folder before Form1
// is built, and forms are unloaded before Form1 is destroyed.
class Form1ExportTest : public ::testing::Test {
protected:
    Form1ExportTest() {
        qtk::setQuitWhenLastFormUnloads(false);
        std::filesystem::create_symlink(REELKIT_LIBRARY, folder.file(quarrow::kReelkitFile));
        form = std::make_unique<quarrow::Form1>();
        form->show();
    }
    ~Form1ExportTest() override {
        qtk::unloadAllForms();
        form.reset();
    }

    // Writes a clip of `n` frames and opens it with the open button.
    void openClip(int n) {
        kvrfix::SceneOptions s;
        s.width = 96;
        s.height = 64;
        s.frames = n;
        frames = kvrfix::renderFrames(s);
        kvrfix::ClipOptions o;
        o.width = 96;
        o.height = 64;
        clipPath = folder.file("clip.kvr");
        kvrfix::writeFile(clipPath, kvrfix::buildClip(frames, o).bytes);
        modal->answerOpen(clipPath);
        form->imgFile_Click();
        ASSERT_TRUE(form->st.window.AviLoaded);
    }

    // Playback counts as running while imgCplay is hidden.
    bool playing() const { return !form->imgCplay.visible(); }
    quarrow::frmExportVideo& dialog() { return form->Export.exportVideo; }

    quarrow_test::TempProgramFolder folder;
    qtk::ScriptedModalScope modal;
    std::unique_ptr<quarrow::Form1> form;
    std::vector<Bytes> frames;
    std::string clipPath;
};

// Each arranged state must block the button: no dialog opens, the main window stays enabled, and
// playback goes on exactly when it was started. The "no clip" case must come first, before any
// clip is open. After each case the flags are cleared and playback stopped, so the next case
// starts clean.
TEST_F(Form1ExportTest, TheButtonRefusesWithoutAClipWhileDrawingAndWhileASearchRuns) {
    struct Case {
        const char* name;
        bool openFirst;
        std::function<void(quarrow::ViewerState&)> arrange;
    };
    const std::vector<Case> cases{
        {"no clip", false, [](quarrow::ViewerState&) {}},
        {"drawing the search area", true, [](quarrow::ViewerState& s) { s.area.DrawingSearchArea = true; }},
        {"forward search", true, [](quarrow::ViewerState& s) { s.form.SearchingForward = true; }},
        {"backward search", true, [](quarrow::ViewerState& s) { s.form.SearchingBackward = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.openFirst) {
            openClip(12);
            form->imgRightPlay_Click();
            ASSERT_TRUE(playing());
        }
        c.arrange(form->st);
        form->imgSave.onClick();
        EXPECT_FALSE(dialog().loaded());
        EXPECT_TRUE(form->enabled());
        EXPECT_EQ(playing(), c.openFirst) << "playback goes on";
        form->st.area.DrawingSearchArea = false;
        form->st.form.SearchingForward = false;
        form->st.form.SearchingBackward = false;
        form->StopPlayback();
    }
}

// The button stops playback, turns off its timer and forward flag, clears MarkedImagePath,
// disables the main window and shows the dialog with JPG set.
TEST_F(Form1ExportTest, TheButtonStopsPlaybackForgetsTheMarkedPictureAndOpensTheDialog) {
    openClip(12);
    form->imgRightPlay_Click();
    ASSERT_TRUE(playing());
    form->st.form.MarkedImagePath = folder.file("temp.bmp");
    form->imgSave.onClick();
    EXPECT_FALSE(playing());
    EXPECT_FALSE(form->tmrControlDisplay.enabled());
    EXPECT_FALSE(form->st.form.PlayingForward);
    EXPECT_EQ(form->st.form.MarkedImagePath, "");
    EXPECT_FALSE(form->enabled());
    EXPECT_TRUE(dialog().visible());
    EXPECT_TRUE(dialog().optJPG.value());
    // The close box gives the main window and its picture back.
    dialog().requestUnload(qtk::kUnloadControlMenu);
    EXPECT_TRUE(form->enabled());
    EXPECT_TRUE(form->picShowAVI.enabled());
}

// With 6 frames, the first click starts playback and four more raise the speed. The loop waits up
// to 60 s for playback to stop at the end.
TEST_F(Form1ExportTest, AfterPlaybackRanOffTheEndTheExportWritesTheLastFrame) {
    openClip(6);
    form->imgRightPlay_Click();
    for (int i = 0; i < 4; ++i) form->imgRightPlay_Click();  // the fastest speed
    QElapsedTimer t;
    t.start();
    while (playing() && t.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(playing());
    // CurFrame is -1 at the end, while ExtractedFrameIndex still holds 5, the last frame.
    ASSERT_EQ(form->st.window.CurFrame, -1) << "the end marker";
    ASSERT_EQ(form->st.clip.ExtractedFrameIndex, 5);

    form->imgSave.onClick();
    dialog().optSave200KVR.setValue(true);
    modal->answerSave(folder.file("end.kvr"));
    dialog().cmdChageSaveAddr.click();
    dialog().cmdExportFile.click();
    // Exporting from the last frame leaves exactly one frame to write, frames[5]. A finished
    // export unloads the dialog and gives back the main window.
    const std::vector<Bytes> written = clipFrames(folder.file("end.kvr"));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], frames[5]);
    EXPECT_FALSE(dialog().loaded());
    EXPECT_TRUE(form->enabled());
}

// Unloading the main window must also unload the dialog it opened.
TEST_F(Form1ExportTest, ClosingTheMainWindowClosesAnOpenDialog) {
    openClip(4);
    form->imgSave.onClick();
    ASSERT_TRUE(dialog().loaded());
    form->requestUnload(qtk::kUnloadControlMenu);
    EXPECT_FALSE(form->loaded());
    EXPECT_FALSE(dialog().loaded());
}

}  // namespace
}  // namespace exptest
