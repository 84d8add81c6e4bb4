// Closing the viewer: other windows unloaded, exactly the temporary files gone.
#include <QWidget>

#include "window_fixture.h"

namespace quarrow_test {
namespace {

using CloseTest = WindowTest;

// Writes a three-byte file; the tests below only check whether it exists.
void touch(const std::string& path) { kvrfix::writeFile(path, {1, 2, 3}); }

// The frame file comes first, then the two bitmaps in the test folder.
TEST_F(CloseTest, TheTemporaryFilesAreNamedInTheirOrder) {
    st().window.FramePicFile = folder.file("Temp.jpg");
    EXPECT_EQ(form->TemporaryFiles(),
              (std::vector<std::string>{folder.file("Temp.jpg"), folder.file("1.bmp"), folder.file("temp.bmp")}));
}

// The list of temporary files decides what goes, so keep.txt, which is not on it, must survive.
TEST_F(CloseTest, ClosingRightAfterStartUpDeletesOnlyTheBitmaps) {
    for (const char* name : {"1.bmp", "temp.bmp", "Temp.jpg", "keep.txt"}) touch(folder.file(name));
    form->widget()->close();  // as the user closes the window
    EXPECT_FALSE(form->loaded());
    EXPECT_FALSE(qtk::fileExists(folder.file("1.bmp")));
    EXPECT_FALSE(qtk::fileExists(folder.file("temp.bmp")));
    // FramePicFile names nothing yet.
    EXPECT_TRUE(qtk::fileExists(folder.file("Temp.jpg")));
    EXPECT_TRUE(qtk::fileExists(folder.file("keep.txt")));
    // Closing shows no message box.
    EXPECT_TRUE(modal->boxes().empty());
}

// Stepping one picture writes Temp.jpg, which then becomes the frame file; the opened clip is not
// on the list and stays.
TEST_F(CloseTest, ClosingAfterViewingDeletesTheFrameFileAndLeavesTheClip) {
    const std::string clip = makeClip("ten.kvr", 10, 160, 120);
    open(clip);
    form->imgRightStep_Click();
    ASSERT_TRUE(qtk::fileExists(folder.file("Temp.jpg")));
    touch(folder.file("1.bmp"));
    form->widget()->close();
    EXPECT_FALSE(qtk::fileExists(folder.file("Temp.jpg")));
    EXPECT_FALSE(qtk::fileExists(folder.file("1.bmp")));
    EXPECT_TRUE(qtk::fileExists(clip));
}

// With FramePicFile set to temp.bmp, temp.bmp is on the list twice and Temp.jpg not at all, so
// unloading leaves Temp.jpg.
TEST_F(CloseTest, WithTheMarkedPictureNamedTheFrameFileStays) {
    open(makeClip("ten.kvr", 10, 160, 120));
    touch(folder.file("temp.bmp"));
    st().window.FramePicFile = folder.file("temp.bmp");
    form->unload();
    EXPECT_FALSE(qtk::fileExists(folder.file("temp.bmp")));
    EXPECT_TRUE(qtk::fileExists(folder.file("Temp.jpg")));
}

TEST_F(CloseTest, ClosingDuringASearchOnlyMarksTheClosePending) {
    open(makeClip("ten.kvr", 10, 160, 120));
    touch(folder.file("1.bmp"));
    for (bool forward : {true, false}) {
        // The previous pass's close hid the window, so it is shown again and the flag reset before
        // each search direction.
        form->show();
        st().form.ClosePending = false;
        st().form.SearchingForward = forward;
        st().form.SearchingBackward = !forward;
        form->widget()->close();
        EXPECT_TRUE(st().form.ClosePending);
        EXPECT_FALSE(form->widget()->isVisible());  // the close is not refused
        EXPECT_TRUE(qtk::fileExists(folder.file("Temp.jpg")));
        EXPECT_TRUE(qtk::fileExists(folder.file("1.bmp")));
    }
}

// The dialog's query-unload handler records whether 1.bmp still exists, which shows the other
// window was unloaded before the main window deleted its files.
TEST_F(CloseTest, OtherWindowsAreUnloadedWithTheirOwnHandlersFirst) {
    touch(folder.file("1.bmp"));
    qtk::Form dialog;
    std::vector<std::string> events;
    dialog.onQueryUnload = [&](int16_t&, int16_t) {
        events.push_back(qtk::fileExists(folder.file("1.bmp")) ? "dialog closed before cleanup" : "too late");
    };
    dialog.show();
    form->widget()->close();
    EXPECT_FALSE(dialog.loaded());
    EXPECT_EQ(events, std::vector<std::string>{"dialog closed before cleanup"});
    EXPECT_FALSE(qtk::fileExists(folder.file("1.bmp")));
}

}  // namespace
}  // namespace quarrow_test
