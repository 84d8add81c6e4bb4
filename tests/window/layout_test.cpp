// The main window's design and its start-up values.
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <filesystem>

#include "window_fixture.h"

namespace quarrow_test {
namespace {

using LayoutTest = WindowTest;

// One row of the design table: a control's expected left, top, width and height in twips, with its
// name for failure messages. The control is held by reference, so each row reads the live form's
// member.
struct Place {
    const char* name;
    const qtk::Control& control;
    float left, top, width, height;
};

// Walks the design table and checks all four coordinates of each control. It then checks that the
// widget's pixel width equals the twip width run through qtk::twipsToPixels, so a control whose
// twips are right but whose widget was never resized still fails.
TEST_F(LayoutTest, EveryControlStandsAtItsDesignPlace) {
    const quarrow::Form1& f = *form;
    // Places in twips, each in its container's units.
    const Place places[] = {
    {"fraBox", f.fraBox, 2520, 1080, 8970, 5415},
    {"picBase", f.picBase, 0, 0, 8970, 5415},  // made the display area's size at start-up
    {"VS1", f.VS1, 8520, 360, 300, 3345},
    {"HS1", f.HS1, 330, 4890, 4350, 300},
    {"picBar", f.picBar, 2500, 6600, 9000, 245},
    {"imgBar", f.imgBar, 0, 0, 9000, 225},
    {"picBlock", f.picBlock, 0, 0, 750, 225},
    {"ShaRect", f.ShaRect, 720, 360, 1155, 1605},
    {"imgFile", f.imgFile, 495, 7215, 555, 795},
    {"imgSetting", f.imgSetting, 1410, 7215, 555, 780},
    {"imgSave", f.imgSave, 2415, 7215, 555, 765},
    {"imgBegin", f.imgBegin, 3450, 7215, 450, 765},
    {"imgEnd", f.imgEnd, 4095, 7215, 450, 765},
    {"imgLeftStep", f.imgLeftStep, 5040, 7215, 450, 765},
    {"imgRightStep", f.imgRightStep, 5715, 7215, 450, 765},
    {"imgLeftPlay", f.imgLeftPlay, 6840, 7230, 360, 765},
    {"imgPausePlay", f.imgPausePlay, 7380, 7215, 555, 765},
    {"imgRightPlay", f.imgRightPlay, 8160, 7230, 360, 765},
    {"imgLeftSearch", f.imgLeftSearch, 9240, 7215, 450, 765},
    {"imgRightSearch", f.imgRightSearch, 9885, 7215, 435, 765},
    {"imgZoomOut", f.imgZoomOut, 10980, 7215, 450, 765},
    {"imgZoomIn", f.imgZoomIn, 11565, 7215, 450, 765},
    {"imgCfile", f.imgCfile, 555, 8115, 390, 135},
    {"imgCsetting", f.imgCsetting, 1245, 8115, 825, 165},
    {"imgCsave", f.imgCsave, 2445, 8115, 480, 165},
    {"imgCbe", f.imgCbe, 3510, 8115, 1050, 165},
    {"imgCstep", f.imgCstep, 4860, 8115, 1470, 165},
    {"imgCplay", f.imgCplay, 6735, 8115, 1980, 165},
    {"imgCsearch", f.imgCsearch, 9120, 8115, 1500, 165},
    {"imgCzoom", f.imgCzoom, 11250, 8115, 510, 165},
    {"img1XN", f.img1XN, 6765, 8115, 285, 135},
    {"img5XN", f.img5XN, 6765, 8115, 285, 135},
    {"img1X", f.img1X, 8250, 8115, 210, 135},
    {"img3X", f.img3X, 8250, 8115, 225, 135},
    };
    for (const Place& p : places) {
        const qtk::Control& c = p.control;
        // SCOPED_TRACE adds the row's name to every failure in this pass; without it a failed
        // check would not say which of the many controls was wrong.
        SCOPED_TRACE(p.name);
        // EXPECT_FLOAT_EQ allows only a few units in the last place, so these must match the
        // design values exactly, not just to the nearest pixel.
        EXPECT_FLOAT_EQ(c.left(), p.left);
        EXPECT_FLOAT_EQ(c.top(), p.top);
        EXPECT_FLOAT_EQ(c.width(), p.width);
        EXPECT_FLOAT_EQ(c.height(), p.height);
        // The widget sits on the nearest pixel of that place.
        EXPECT_EQ(c.widget()->width(), qtk::twipsToPixels(p.width));
    }
    // Only the label's position is checked here; its size is left out because the colours test
    // expects it to size itself to its text.
    EXPECT_FLOAT_EQ(form->lblImageID.top(), 6825);
    EXPECT_FLOAT_EQ(form->lblImageID.left(), 2530);
}

// Checks that caption and title agree, the client area in twips against the widget's pixel size, a
// fixed size with no maximise button, visibility, and centring on the primary screen.
TEST_F(LayoutTest, WindowIsAFixedCentredWindowWithItsTitleAndClientArea) {
    QWidget* w = form->widget();
    EXPECT_EQ(form->caption(), "Quarrow Tamsel 1.0");
    EXPECT_EQ(w->windowTitle().toStdString(), "Quarrow Tamsel 1.0");
    // 12510 x 8400 twips against 834 x 560 pixels gives 12510 / 834 = 15 and 8400 / 560 = 15. The
    // test therefore takes 15 twips per pixel, the same factor the open tests use for
    // PictureWidth.
    EXPECT_FLOAT_EQ(form->scaleWidth(), 12510);
    EXPECT_FLOAT_EQ(form->scaleHeight(), 8400);
    EXPECT_EQ(w->size(), QSize(834, 560));
    EXPECT_EQ(w->minimumSize(), w->maximumSize());  // the user cannot resize it
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w->isVisible());
    // Centring is allowed one pixel of slack on each axis, because halving an odd leftover between
    // the screen and the window cannot land exactly.
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(std::abs(w->geometry().center().x() - avail.center().x()), 1);
    EXPECT_LE(std::abs(w->geometry().center().y() - avail.center().y()), 1);
}

// Appearance at start-up: back colours, border styles, the autosize and redraw flags, the label's
// font, and that the linked-in pictures are present.
TEST_F(LayoutTest, ControlsHaveTheirKindColoursAndFonts) {
    EXPECT_EQ(form->picBar.backColor(), qtk::rgb(36, 141, 16));
    EXPECT_EQ(form->picBlock.backColor(), qtk::rgb(36, 141, 16));
    // picBase takes the system window-text colour constant rather than an RGB value, unlike the
    // two green boxes above.
    EXPECT_EQ(form->picBase.backColor(), qtk::kSysWindowText);
    EXPECT_EQ(form->picBase.borderStyle(), 0);
    EXPECT_EQ(form->picShowAVI.borderStyle(), 0);
    EXPECT_EQ(form->picBar.borderStyle(), 0);
    EXPECT_EQ(form->fraBox.borderStyle(), 0);
    EXPECT_EQ(form->fraBox.caption(), "");
    EXPECT_TRUE(form->picShowAVI.autoSize());
    EXPECT_TRUE(form->picShowAVI.autoRedraw());
    EXPECT_TRUE(form->imgBar.stretch());
    const qtk::Font f = form->lblImageID.font();
    EXPECT_EQ(f.name, "Arial");
    // The 11.25-point size is compared with a 0.01 margin, not exact equality.
    EXPECT_NEAR(f.size, 11.25, 0.01);
    EXPECT_TRUE(f.bold);
    EXPECT_EQ(form->lblImageID.backStyle(), 0);
    EXPECT_TRUE(form->lblImageID.autoSize());
    // The artwork is linked in: the track and a button carry their pictures.
    EXPECT_FALSE(form->imgBar.picture().isNull());
    EXPECT_FALSE(form->imgFile.picture().isNull());
    EXPECT_TRUE(form->picBlock.hasPicture());
    // The form's own background picture must be loaded as well as the controls' pictures.
    EXPECT_FALSE(form->background().isNull());
}

// Start-up state: every control that needs a clip is hidden, the play timer is off, both pan bars
// stop at 100, and the shared state st() holds its defaults.
TEST_F(LayoutTest, StartUpSetsItsValuesAndHidesWhatWaitsForAClip) {
    EXPECT_FALSE(form->picShowAVI.visible());
    EXPECT_FALSE(form->lblImageID.visible());
    EXPECT_FALSE(form->ShaRect.visible());
    EXPECT_FALSE(form->HS1.visible());
    EXPECT_FALSE(form->VS1.visible());
    EXPECT_TRUE(form->imgCplay.visible());
    // With no speed chosen, every forward and backward speed indicator is hidden and only imgCplay
    // shows; the playback tests keep that same rule while stopped.
    for (qtk::Image* ind : form->ForwardIndicators()) EXPECT_FALSE(ind->visible());
    for (qtk::Image* ind : form->BackwardIndicators()) EXPECT_FALSE(ind->visible());
    EXPECT_FALSE(form->tmrControlDisplay.enabled());
    EXPECT_EQ(form->HS1.max(), 100);
    EXPECT_EQ(form->VS1.max(), 100);

    const auto& s = st();
    // An empty RECT means no search area exists yet; the first open fills in the default area.
    EXPECT_EQ(s.area.DisplaySearchRect, quarrow::RECT{});
    EXPECT_FALSE(s.form.PlayingForward);
    EXPECT_FALSE(s.form.PlayingBackward);
    EXPECT_FALSE(s.window.ZoomActive);
    EXPECT_TRUE(s.form.FirstOpenPending);
    EXPECT_FALSE(s.form.SettingsOpened);
    EXPECT_EQ(s.form.SearchBlockSize, 16);
    EXPECT_EQ(s.form.ZoomPercent, 100);
    EXPECT_TRUE(s.window.SearchRefA);
    EXPECT_TRUE(s.window.SearchRefB);
    // The display picture size starts at picBase's design size of 8970 x 5415 twips, the same as
    // the table above.
    EXPECT_EQ(s.clip.DisplayPictureWidth, 8970);
    EXPECT_EQ(s.clip.DisplayPictureHeight, 5415);
    EXPECT_FALSE(s.window.AviLoaded);
    EXPECT_EQ(s.window.FrameCount, 0);
    EXPECT_EQ(s.window.CurFrame, 0);
    // An empty PlaySpeed means stopped; the play buttons set it to "1X" through "5X", or to the
    // same with a leading "-".
    EXPECT_EQ(form->PlaySpeed, "");
}

// The fixture's form has already loaded without the bitmap, so pic exists but is empty. A 40 x 30
// bitmap is then written, and a second form loaded from the same folder must hold it while keeping
// the box hidden.
TEST_F(LayoutTest, InterfaceBitmapLoadsIntoAHiddenBoxWhenPresent) {
    // This test's folder has no interface bitmap: the box is there, empty.
    ASSERT_TRUE(form->pic);
    EXPECT_FALSE(form->pic->visible());
    EXPECT_FALSE(form->pic->hasPicture());

    QImage bmp(40, 30, QImage::Format_RGB888);
    bmp.fill(Qt::blue);
    ASSERT_TRUE(bmp.save(QString::fromStdString(folder.file(quarrow::kInterfaceBitmap)), "BMP"));
    // A second Form1 is needed because the bitmap is read when a form loads, and the fixture's
    // form loaded before the file existed.
    quarrow::Form1 second;
    second.load();
    ASSERT_TRUE(second.pic);
    EXPECT_FALSE(second.pic->visible());
    ASSERT_TRUE(second.pic->hasPicture());
    EXPECT_EQ(second.pic->picture().size(), QSize(40, 30));
    second.unload();
}

// Presses every frame and play button with no clip open. Nothing may change: the timer stays off,
// the indicators stay at rest, the frame stays 0, no temporary frame file appears, the screen
// pixels stay the same, and no box is shown.
TEST_F(LayoutTest, FrameButtonsChangeNothingBeforeAClipIsOpened) {
    // The screen is grabbed first, so any redraw by a button would show as a pixel difference at
    // the end.
    const QImage before = form->picBase.screenImage();
    form->imgBegin_Click();
    form->imgEnd_Click();
    form->imgLeftStep_Click();
    form->imgRightStep_Click();
    form->imgRightPlay_Click();
    form->imgLeftPlay_Click();
    EXPECT_FALSE(form->tmrControlDisplay.enabled());
    EXPECT_TRUE(form->imgCplay.visible());
    EXPECT_EQ(st().window.CurFrame, 0);
    EXPECT_EQ(st().window.FramePicFile, "");
    EXPECT_FALSE(form->picShowAVI.visible());
    // Temp.jpg is where an opened frame is extracted to, so its absence shows that no frame was
    // decoded.
    EXPECT_FALSE(qtk::fileExists(folder.file("Temp.jpg")));
    EXPECT_EQ(form->picBase.screenImage(), before);
    EXPECT_TRUE(modal->boxes().empty());
}

}  // namespace
}  // namespace quarrow_test
