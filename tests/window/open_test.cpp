// Opening a clip: the dialog, refusals, the first-open and re-open layouts.
#include <filesystem>

#include "draw_rectangle.h"
#include "named_pipe.h"
#include "window_fixture.h"

namespace quarrow_test {
namespace {

using OpenTest = WindowTest;

// open("") answers the scripted Open dialog with an empty name. The test checks the single
// recorded request (its filter, empty start name, flags and size) and that the cancel leaves no
// clip, picture or box.
TEST_F(OpenTest, DialogAsksForKvrClipsAndACancelChangesNothing) {
    open("");
    ASSERT_EQ(modal->dialogs().size(), 1u);
    const auto& d = modal->dialogs()[0];
    // save is false, so the recorded dialog is an Open dialog, not a Save dialog.
    EXPECT_FALSE(d.save);
    EXPECT_EQ(d.request.filter, "Brevandt KVR File(*.KVR) | *.KVR");
    EXPECT_EQ(d.request.fileName, "");
    EXPECT_EQ(d.request.flags, 1);
    EXPECT_EQ(d.request.maxFileSize, 1000);
    EXPECT_EQ(st().window.OpenFileName, "");
    EXPECT_FALSE(st().window.AviLoaded);
    EXPECT_FALSE(form->picShowAVI.visible());
    EXPECT_TRUE(modal->boxes().empty());
}

TEST_F(OpenTest, NamesShorterThanThreeCharactersAreIgnoredLikeACancel) {
    // Lengths are counted in characters, not bytes. The third name has four bytes but only two
    // characters, so it must be ignored just like "a" and "ab".
    for (const char* name : {"a", "ab", "\xC3\xA9\xC3\xA9"}) {  // two characters in four bytes
        SCOPED_TRACE(name);
        open(name);
        EXPECT_EQ(st().window.OpenFileName, "");
        EXPECT_TRUE(modal->boxes().empty());
    }
}

// First open of a 10-frame 640 x 480 clip: frame 0 is extracted and shown fitted, the seek block
// and frame label sit at the start of the track, the pan bars stay hidden, and the default search
// area is set but not drawn.
TEST_F(OpenTest, FirstOpenShowsFrameZeroFittedWithTheSeekBarAtTheStart) {
    const std::string clip = makeClip("ten.kvr", 10);
    open(clip);
    const auto& s = st();
    EXPECT_TRUE(modal->boxes().empty());
    EXPECT_TRUE(s.window.AviLoaded);
    EXPECT_EQ(s.window.OpenFileName, clip);
    EXPECT_EQ(s.window.FrameCount, 10);
    EXPECT_EQ(s.window.CurFrame, 0);
    EXPECT_EQ(s.window.FramePicFile, folder.file("Temp.jpg"));
    EXPECT_TRUE(showsFrame("ten.kvr", 0));
    EXPECT_TRUE(form->picShowAVI.visible());
    // Travel of the seek block: imgBar's 9000 twips minus picBlock's 750 gives 8250.
    EXPECT_EQ(s.form.SeekTrackLength, 8250);
    EXPECT_FLOAT_EQ(form->picBlock.left(), 0);
    EXPECT_TRUE(form->lblImageID.visible());
    // The frame label counts from 1, so frame 0 reads "1".
    EXPECT_EQ(form->lblImageID.caption(), "1");
    // The label's left moves from its design 2530 to 2500, picBar's left, where the block starts.
    EXPECT_FLOAT_EQ(form->lblImageID.left(), 2500);
    // Picture size is kept in twips: 640 * 15 = 9600 and 480 * 15 = 7200.
    EXPECT_EQ(s.window.PictureWidth, 640 * 15);
    EXPECT_EQ(s.window.PictureHeight, 480 * 15);
    EXPECT_EQ(s.clip.DisplayPictureWidth, 8970);
    EXPECT_EQ(s.clip.DisplayPictureHeight, 5415);
    EXPECT_FALSE(s.form.FirstOpenPending);
    EXPECT_FALSE(form->HS1.visible());
    EXPECT_FALSE(form->VS1.visible());
    // The default search area of a 598 x 361 pixel viewport.
    EXPECT_EQ(s.area.DisplaySearchRect, (quarrow::RECT{50, 80, 548, 281}));
    EXPECT_FALSE(form->ShaRect.visible());
}

// Whatever the frame's size, the picture covers the viewport, stretched in
// each direction by its own factor.
TEST_F(OpenTest, EveryFrameSizeIsStretchedOverTheWholeViewport) {
    struct Case {
        int width, height;
    };
    // The cases cover a larger frame, a smaller one, one wider but flatter than the viewport, and
    // one exactly the viewport's 598 x 361.
    for (Case c : {Case{640, 480}, Case{320, 240}, Case{700, 200}, Case{598, 361}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::string name = std::to_string(c.width) + "-wide.kvr";
        open(makeClip(name, 3, c.width, c.height));
        ASSERT_TRUE(st().window.AviLoaded);
        EXPECT_EQ(st().window.PictureWidth, c.width * 15);
        EXPECT_EQ(st().window.PictureHeight, c.height * 15);
        // framePicture gives the frame as stored in the clip, the reference the shown picture is
        // compared with.
        const QImage pic = framePicture(name, 0);
        const QImage shown = form->picShowAVI.image();
        ASSERT_GE(shown.width(), 598);
        ASSERT_GE(shown.height(), 361);
        // Corners of the viewport carry the frame's corners.
        auto near = [](QRgb a, QRgb b) {
            return std::abs(qRed(a) - qRed(b)) < 40 && std::abs(qGreen(a) - qGreen(b)) < 40 &&
                   std::abs(qBlue(a) - qBlue(b)) < 40;
        };
        EXPECT_TRUE(near(shown.pixel(0, 0), pic.pixel(0, 0)));
        // Pixel (597, 360) is the viewport's last pixel (598 - 1, 361 - 1), so the frame's last
        // pixel must be stretched right into that corner.
        EXPECT_TRUE(near(shown.pixel(597, 360), pic.pixel(c.width - 1, c.height - 1)));
        EXPECT_TRUE(near(shown.pixel(597, 0), pic.pixel(c.width - 1, 0)));
        // The middle of the viewport is the middle of the frame.
        const QImage scaled = pic.scaled(598, 361, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        EXPECT_TRUE(near(shown.pixel(299, 180), scaled.pixel(299, 180)));
    }
    EXPECT_TRUE(modal->boxes().empty());
}

// Four refusals: an empty file, a file that is no clip, a clip without its index, and a missing
// file. Each leaves no clip loaded. All except the clip without an index show exactly one box with
// their own text; that one shows none.
TEST_F(OpenTest, RefusedFilesLeaveNoClipOpenAndTheirOwnMessages) {
    kvrfix::writeFile(folder.file("empty.kvr"), {});
    std::vector<uint8_t> notClip(400, 'x');
    kvrfix::writeFile(folder.file("text.kvr"), notClip);
    kvrfix::ClipOptions noIndex;
    noIndex.writeIndex = false;
    kvrfix::SceneOptions three;
    three.frames = 3;
    makeClip("noindex.kvr", three, noIndex);

    struct Case {
        const char* name;
        size_t boxes;
        const char* text;
    };
    for (Case c : {Case{"empty.kvr", 1, "The file doesn't exist or no content in it."},
                   Case{"text.kvr", 1, "The file type is unvalid!"}, Case{"noindex.kvr", 0, ""},
                   Case{"missing.kvr", 1, "InitialAviInfo\r\nError:53\r\nFile not found"}}) {
        SCOPED_TRACE(c.name);
        modal->clearRecord();
        open(folder.file(c.name));
        EXPECT_FALSE(st().window.AviLoaded);
        // OpenFileName records the chosen path even when the open is refused.
        EXPECT_EQ(st().window.OpenFileName, folder.file(c.name));
        ASSERT_EQ(modal->boxes().size(), c.boxes);
        if (c.boxes) {
            EXPECT_EQ(modal->boxes()[0].text, c.text);
        }
        EXPECT_FALSE(form->picShowAVI.visible());
        // The buttons that need a clip do nothing.
        form->imgRightStep_Click();
        form->imgRightPlay_Click();
        EXPECT_EQ(st().window.CurFrame, 0);
        EXPECT_TRUE(form->imgCplay.visible());
        EXPECT_FALSE(qtk::fileExists(folder.file("Temp.jpg")));
    }
}

// A named pipe chosen in the dialog would have the header test wait for a
// writer for ever; it and anything else that is no regular file is refused
// with the header test's error box, like any file that cannot be read.
TEST_F(OpenTest, WhatIsNotARegularFileGivesTheErrorBoxAtOnce) {
    quarrow_test::NamedPipe pipe(folder.file("pipe.kvr"));
    ASSERT_TRUE(pipe.made());
    std::filesystem::create_directory(folder.file("dir.kvr"));
    for (const std::string& path : {pipe.path(), folder.file("dir.kvr")}) {
        SCOPED_TRACE(path);
        // A good clip is opened and stepped to frame 1 before each refusal, so the test can see
        // the refusal leave that picture in place.
        open(makeClip("ten.kvr", 10));
        ASSERT_TRUE(st().window.AviLoaded);
        form->imgRightStep_Click();
        modal->clearRecord();
        EXPECT_TRUE(quarrow_test::returnsWithoutAWriter(pipe, [&] { open(path); }));
        ASSERT_EQ(modal->boxes().size(), 1u);
        EXPECT_EQ(modal->boxes()[0].text, "InitialAviInfo\r\nError:75\r\nPath/File access error");
        EXPECT_EQ(modal->boxes()[0].icon, qtk::MsgIcon::Critical);
        EXPECT_EQ(modal->boxes()[0].title, "Quarrow Tamsel");
        // The refused path is recorded and AviLoaded goes false, yet clip.AviFileName still names
        // the earlier clip and its frame 1 stays shown.
        EXPECT_EQ(st().window.OpenFileName, path);
        EXPECT_FALSE(st().window.AviLoaded);
        // The earlier clip's picture stays on screen.
        EXPECT_EQ(st().clip.AviFileName, folder.file("ten.kvr"));
        EXPECT_TRUE(showsFrame("ten.kvr", 1));
    }
}

TEST_F(OpenTest, AFirstFrameThatIsNoPictureShowsTheErrorBoxAndOpensNothing) {
    // The last argument places the broken frame at index 0, so the very first extraction fails.
    open(makeClipWithBadFrame("bad.kvr", 3, 0));
    ASSERT_EQ(modal->boxes().size(), 1u);
    EXPECT_EQ(modal->boxes()[0].text, "ModuleName | ProcedureName\r\nError:481\r\nInvalid picture");
    EXPECT_EQ(modal->boxes()[0].icon, qtk::MsgIcon::Critical);
    EXPECT_EQ(modal->boxes()[0].title, "Quarrow Tamsel");
    EXPECT_FALSE(st().window.AviLoaded);
    EXPECT_FALSE(form->picShowAVI.visible());
    // No seek bar arithmetic on a travel that was never set.
    form->imgBar_MouseDown(qtk::kLeftButton, 0, 4000, 100);
    form->imgBar_MouseUp(qtk::kLeftButton, 0, 4000, 100);
    // The count stays at the one box from the open, so the seek bar press and release raised no
    // further error.
    EXPECT_EQ(modal->boxes().size(), 1u);
}

// One step (0 to 1) and one timer tick (1 to 2) leave playback running at frame 2. A second open
// must then reset the frame, the timer, the speed, the seek block and the label for the new clip.
TEST_F(OpenTest, OpeningWhilePlayingShowsTheNewFrameZeroAndStopsPlayback) {
    open(makeClip("a.kvr", 10));
    form->imgRightStep_Click();
    form->imgRightPlay_Click();
    form->tmrControlDisplay_Timer();
    ASSERT_EQ(st().window.CurFrame, 2);
    ASSERT_TRUE(form->tmrControlDisplay.enabled());

    open(makeClip("b.kvr", 4, 320, 240));
    EXPECT_TRUE(st().window.AviLoaded);
    EXPECT_EQ(st().window.FrameCount, 4);
    EXPECT_EQ(st().window.CurFrame, 0);
    EXPECT_TRUE(showsFrame("b.kvr", 0));
    EXPECT_FALSE(form->tmrControlDisplay.enabled());
    EXPECT_TRUE(form->imgCplay.visible());
    EXPECT_EQ(form->PlaySpeed, "");
    EXPECT_FLOAT_EQ(form->picBlock.left(), 0);
    EXPECT_EQ(form->lblImageID.caption(), "1");
    // 320 * 15 = 4800 twips, taken from the new clip rather than kept from the old one.
    EXPECT_EQ(st().window.PictureWidth, 320 * 15);
}

// Play from frame 0 plus one tick shows frame 1. The refused open then stops the timer, returns
// the indicators to rest and keeps frame 1 on screen.
TEST_F(OpenTest, ARefusedOpenWhilePlayingStopsPlaybackAndKeepsThePicture) {
    open(makeClip("a.kvr", 10));
    form->imgRightPlay_Click();
    form->tmrControlDisplay_Timer();
    kvrfix::writeFile(folder.file("empty.kvr"), {});
    open(folder.file("empty.kvr"));
    EXPECT_FALSE(st().window.AviLoaded);
    EXPECT_FALSE(form->tmrControlDisplay.enabled());
    EXPECT_TRUE(form->imgCplay.visible());
    EXPECT_TRUE(showsFrame("a.kvr", 1));
}

// Builds the zoomed state by hand: 130 percent, picBase shrunk to make room for the pan bars, the
// bars shown, the picture panned, and a marked hit path set.
TEST_F(OpenTest, ReopenWhileZoomedReturnsToTheFittedViewAndForgetsTheMarkedHit) {
    open(makeClip("a.kvr", 5));
    // The zoomed state with its pan bars, as the zoom buttons leave it.
    auto& s = st();
    s.form.ZoomPercent = 130;
    s.window.ZoomActive = true;
    // 300 twips is VS1's width and HS1's height in the design table, the room each pan bar takes.
    form->picBase.setWidth(8970 - 300);
    form->picBase.setHeight(5415 - 300);
    form->HS1.show();
    form->VS1.show();
    form->picShowAVI.move(-4000, -2000);
    s.form.MarkedImagePath = folder.file("temp.bmp");

    open(makeClip("b.kvr", 6));
    EXPECT_EQ(s.form.ZoomPercent, 100);
    EXPECT_FALSE(s.window.ZoomActive);
    EXPECT_FALSE(form->HS1.visible());
    EXPECT_FALSE(form->VS1.visible());
    EXPECT_FLOAT_EQ(form->picBase.width(), 8970);
    EXPECT_FLOAT_EQ(form->picBase.height(), 5415);
    // The scale mode is set to twips before reading picShowAVI's position, so left and top are
    // compared in twips.
    form->picBase.setScaleMode(qtk::kScaleTwips);
    EXPECT_FLOAT_EQ(form->picShowAVI.left(), 0);
    EXPECT_FLOAT_EQ(form->picShowAVI.top(), 0);
    EXPECT_EQ(s.form.MarkedImagePath, "");
    EXPECT_TRUE(showsFrame("b.kvr", 0));
    EXPECT_EQ(s.area.DisplaySearchRect, (quarrow::RECT{50, 80, 548, 281}));
}

// After a plain open at 110 percent, reopening keeps 110, whereas the zoomed 130 above falls back
// to 100.
TEST_F(OpenTest, ReopenAtOneHundredAndTenKeepsTheZoomPercent) {
    open(makeClip("a.kvr", 5));
    st().form.ZoomPercent = 110;
    open(makeClip("b.kvr", 5));
    EXPECT_EQ(st().form.ZoomPercent, 110);
    EXPECT_TRUE(showsFrame("b.kvr", 0));
}

// With no clip open, DrawingSearchArea does not block opening. With a clip open, drawing or either
// search direction makes imgFile_Click show no dialog at all.
TEST_F(OpenTest, OpeningIsRefusedDuringASearchAndWhileDrawingWithAClipOpen) {
    const std::string a = makeClip("a.kvr", 5);
    // No clip open: the drawing state is not looked at.
    st().area.DrawingSearchArea = true;
    open(a);
    EXPECT_TRUE(st().window.AviLoaded);
    const std::string b = makeClip("b.kvr", 3);
    modal->clearRecord();
    form->imgFile_Click();  // drawing with a clip open: no dialog at all
    EXPECT_TRUE(modal->dialogs().empty());
    st().area.DrawingSearchArea = false;
    // Each search direction is set alone, so either one by itself is enough to block the dialog.
    for (bool forward : {true, false}) {
        st().form.SearchingForward = forward;
        st().form.SearchingBackward = !forward;
        form->imgFile_Click();
        EXPECT_TRUE(modal->dialogs().empty());
    }
    // FrameCount is still 5, so b.kvr was never opened.
    EXPECT_EQ(st().window.FrameCount, 5);
}

}  // namespace
}  // namespace quarrow_test
