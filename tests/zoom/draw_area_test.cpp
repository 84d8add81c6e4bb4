// Drawing the search area on the picture: the band, the 16-pixel test, the
// clamping into the display space, the ratios, the hand-back to the dialog
// and the switch between a marked hit and its plain frame.
#include <QPainter>
#include <QTest>

#include "draw_area.h"
#include "zoom_fixture.h"

namespace quarrow_test {
namespace {

// A pointer position in the canvas's scale units, passed as it is to the form's mouse handlers.
struct Pt {
    float x, y;
};

// Fixture over an opened clip that fixes the viewport size and drives the search-area drawing
// through the form's mouse handlers, reading the results back from the viewer state and the box
// control.
class DrawAreaTest : public OpenClipTest {
protected:
    void SetUp() override {
        OpenClipTest::SetUp();
        // A viewport of 514 x 320 pixels.
        form->picBase.setWidth(514 * 15);
        // Sizes are set at 15 units for each of the pixels the comment above counts.
        form->picBase.setHeight(320 * 15);
    }
    // Opens the dialog and starts drawing mode.
    void arm() {
        // The dialog is loaded only if it is not already, so arm() can be called again while the
        // dialog stays open after a box was accepted; the search-area button then re-enters
        // drawing mode.
        if (!form->settings.loaded()) form->imgSetting_Click();
        form->settings.cmdSearchArea_Click();
        ASSERT_TRUE(st().area.DrawingSearchArea);
        ASSERT_EQ(form->picShowAVI.mousePointer(), qtk::kPointerCrosshair);
    }
    // Presses with the left button, moves through each point with it held, and releases at the
    // last point reached, which is the press point when there are no moves. The release button can
    // be chosen so releases by other buttons can be tested.
    void drag(Pt press, std::initializer_list<Pt> moves, int16_t releaseButton = qtk::kLeftButton) {
        form->picShowAVI_MouseDown(qtk::kLeftButton, 0, press.x, press.y);
        Pt last = press;
        for (Pt m : moves) {
            form->picShowAVI_MouseMove(qtk::kLeftButton, 0, m.x, m.y);
            last = m;
        }
        form->picShowAVI_MouseUp(releaseButton, 0, last.x, last.y);
    }
    void expectBoxAt(const quarrow::RECT& r) {
        // The scale mode is switched to pixels before reading the box, so its place and size
        // compare directly with the rectangle's pixel edges.
        form->picShowAVI.setScaleMode(qtk::kScalePixels);
        EXPECT_TRUE(form->ShaRect.visible());
        EXPECT_EQ(form->ShaRect.borderWidth(), 3);
        EXPECT_EQ(form->ShaRect.borderColor(), qtk::rgb(255, 0, 0));
        EXPECT_FLOAT_EQ(form->ShaRect.left(), static_cast<float>(r.left));
        EXPECT_FLOAT_EQ(form->ShaRect.top(), static_cast<float>(r.top));
        EXPECT_FLOAT_EQ(form->ShaRect.width(), static_cast<float>(r.right - r.left));
        EXPECT_FLOAT_EQ(form->ShaRect.height(), static_cast<float>(r.bottom - r.top));
    }
    // Left, top, right, bottom, the same order in which the checks build their expected arrays
    // with q().
    std::array<float, 4> ratios() {
        const auto& a = st().area;
        return {a.SearchAreaLeftRatio, a.SearchAreaTopRatio, a.SearchAreaRightRatio, a.SearchAreaBottomRatio};
    }
    // Divides in double and narrows to float, so expected ratios match values computed the same
    // way; for example q(160, 320) gives exactly 0.5f.
    static float q(int edge, int size) { return static_cast<float>(static_cast<double>(edge) / size); }
    // The band is drawn only on the screen layer, so any difference between what is shown and the
    // kept picture means a band is still on screen.
    bool bandOnScreen() { return form->picShowAVI.screenImage() != form->picShowAVI.image(); }

};

// One drag: its press, its moves, whether the release should accept a box, and the
// DisplaySearchRect expected afterwards. That rectangle is expected on every release, refused ones
// included.
struct DragCase {
    const char* name;
    Pt press;
    std::initializer_list<Pt> moves;
    bool accepted;
    quarrow::RECT rect;  // DisplaySearchRect after the release
};

// The cases show the rules kept. A drag is accepted only when it spans at least 16 pixels both
// across and down. The rectangle is ordered so left and top are the smaller edges. At the release,
// any edge beyond the viewport is pulled to 2 pixels inside it (600 across a width of 514 becomes
// 512), while an edge exactly on 0 or on the size stays. The size test uses the drag before
// clamping: from 1 to -30 is 31 wide and accepted, though the clamped box from 1 to 2 is 1 wide.
TEST_F(DrawAreaTest, DragsAcceptedOrNotAndClampedIntoTheViewport) {
    // The size test also uses the pointer's unrounded position: 115.9 is refused even though the
    // rectangle's edge rounds to 116.
    const DragCase cases[] = {
        {"exactly 16 each way", {100, 100}, {{116, 116}}, true, {100, 100, 116, 116}},
        {"15.9 across", {100, 100}, {{115.9f, 116}}, false, {100, 100, 116, 116}},
        {"15.9 down", {100, 100}, {{116, 115.9f}}, false, {100, 100, 116, 116}},
        {"shrunk back after 20 x 20", {100, 100}, {{120, 120}, {105, 105}}, true, {100, 100, 105, 105}},
        {"up and to the left", {200, 150}, {{150, 100}}, true, {150, 100, 200, 150}},
        {"pointer on the anchor's X", {200, 150}, {{200, 180}}, false, {200, 150, 200, 180}},
        {"beyond the left edge", {10, 100}, {{-30, 130}}, true, {2, 100, 10, 130}},
        {"beyond the top edge", {100, 10}, {{130, -20}}, true, {100, 2, 130, 10}},
        {"beyond the right and bottom", {400, 250}, {{600, 400}}, true, {400, 250, 512, 318}},
        {"edges exactly on the sides stay", {30, 40}, {{0, 0}}, true, {0, 0, 30, 40}},
        {"far edges exactly on the size stay", {480, 200}, {{514, 320}}, true, {480, 200, 514, 320}},
        {"begun near the left edge, dragged across", {1, 100}, {{-30, 130}}, true, {1, 100, 2, 130}},
        {"begun near the right edge, dragged across", {513, 100}, {{540, 130}}, true, {512, 100, 513, 130}},
        {"begun near the top edge, dragged across", {100, 1}, {{130, -40}}, true, {100, 1, 130, 2}},
    };
    for (const DragCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Drawing mode is re-entered for each case, because an accepted release disarms it.
        arm();
        // Kept so that a refused drag can be shown to leave the ratios untouched.
        const auto before = ratios();
        drag(c.press, c.moves);
        EXPECT_EQ(st().area.DisplaySearchRect, c.rect);
        if (c.accepted) {
            expectBoxAt(c.rect);
            EXPECT_EQ(ratios(), (std::array<float, 4>{q(c.rect.left, 514), q(c.rect.top, 320), q(c.rect.right, 514),
                                                      q(c.rect.bottom, 320)}));
            // BoxLargeEnough is expected false again once the release has been handled.
            EXPECT_FALSE(form->BoxLargeEnough);
        } else {
            EXPECT_FALSE(form->ShaRect.visible());
            EXPECT_EQ(ratios(), before);
            // A refused drag leaves drawing armed: the crosshair is kept and the main window stays
            // enabled.
            EXPECT_EQ(form->picShowAVI.mousePointer(), qtk::kPointerCrosshair);
            EXPECT_TRUE(form->enabled());
        }
    }
}

TEST_F(DrawAreaTest, TheViewportExampleAndTheConfirmationThatFollows) {
    arm();
    // Recorded to show that the release alone does not change the image rectangle.
    const quarrow::RECT image = st().area.ImageSearchRect;
    form->picShowAVI_MouseDown(qtk::kLeftButton, 0, 100, 50);
    form->picShowAVI_MouseMove(qtk::kLeftButton, 0, 600, 300);
    // While the button is held the rectangle follows the pointer unclamped; clamping happens only
    // at the release.
    EXPECT_EQ(st().area.DisplaySearchRect, (quarrow::RECT{100, 50, 600, 300}));
    form->picShowAVI_MouseUp(qtk::kLeftButton, 0, 600, 300);
    EXPECT_EQ(st().area.DisplaySearchRect, (quarrow::RECT{100, 50, 512, 300}));
    expectBoxAt({100, 50, 512, 300});
    // 50 / 320 = 0.15625 and 300 / 320 = 0.9375 are exact in float; the horizontal ratios go
    // through q() because 514 does not divide them evenly.
    EXPECT_EQ(ratios(), (std::array<float, 4>{q(100, 514), 0.15625f, q(512, 514), 0.9375f}));
    EXPECT_EQ(st().area.ImageSearchRect, image);  // left to the confirmation

    // Handed back to the dialog: canvas and main window disabled, drawing
    // disarmed, drawing mode kept until the dialog closes.
    EXPECT_FALSE(form->picShowAVI.enabled());
    EXPECT_FALSE(form->enabled());
    EXPECT_EQ(form->picShowAVI.mousePointer(), qtk::kPointerDefault);
    EXPECT_TRUE(form->picShowAVI.autoRedraw());
    EXPECT_TRUE(st().area.DrawingSearchArea);

    // OK sets the image rectangle from the accepted box and leaves the clamped display rectangle
    // as it was.
    form->settings.cmdOK_Click();
    EXPECT_EQ(st().area.ImageSearchRect, (quarrow::RECT{125, 75, 638, 450}));
    EXPECT_EQ(st().area.DisplaySearchRect, (quarrow::RECT{100, 50, 512, 300}));
}

// While zoomed, the ratios are fractions of the whole canvas and clamping uses the canvas size,
// 1028 x 640, so the far edges are pulled to 1026 and 638.
TEST_F(DrawAreaTest, WhileZoomedTheRatiosAreOfTheCanvas) {
    // A frame box of 514 x 320 pixels gives a canvas of 1028 x 640 at level 2.
    form->fraBox.setWidth(514 * 15);
    form->fraBox.setHeight(320 * 15);
    form->imgZoomIn_Click();
    ASSERT_TRUE(st().window.ZoomActive);
    arm();
    // Confirms the zoomed canvas width before any drawing.
    ASSERT_FLOAT_EQ(form->picShowAVI.scaleWidth(), 1028);
    drag({100, 50}, {{300, 200}});
    EXPECT_EQ(ratios(), (std::array<float, 4>{q(100, 1028), q(50, 640), q(300, 1028), q(200, 640)}));
    expectBoxAt({100, 50, 300, 200});
    // Beyond the canvas's far edges, not the viewport's.
    arm();
    drag({900, 500}, {{1100, 700}});
    EXPECT_EQ(st().area.DisplaySearchRect, (quarrow::RECT{900, 500, 1026, 638}));
}

TEST_F(DrawAreaTest, OnlyTheLeftButtonsReleaseAcceptsAndOnlyOnce) {
    arm();
    form->picShowAVI_MouseDown(qtk::kLeftButton, 0, 100, 50);
    form->picShowAVI_MouseMove(qtk::kLeftButton, 0, 200, 150);
    // A right-button release during a left drag neither accepts nor disarms; the left release that
    // follows still accepts the same rectangle.
    form->picShowAVI_MouseUp(qtk::kRightButton, 0, 200, 150);
    EXPECT_FALSE(form->ShaRect.visible());
    form->picShowAVI_MouseUp(qtk::kLeftButton, 0, 200, 150);
    expectBoxAt({100, 50, 200, 150});

    // Disarmed now: further drags draw nothing.
    form->picShowAVI.setEnabled(true);
    drag({10, 10}, {{300, 300}});
    EXPECT_EQ(st().area.DisplaySearchRect, (quarrow::RECT{100, 50, 200, 150}));
    expectBoxAt({100, 50, 200, 150});

    // Other buttons draw nothing either.
    arm();
    // Armed again, a right-button press and move neither start nor change a rectangle.
    form->picShowAVI_MouseDown(qtk::kRightButton, 0, 10, 10);
    form->picShowAVI_MouseMove(qtk::kRightButton, 0, 300, 300);
    EXPECT_EQ(st().area.DisplaySearchRect, (quarrow::RECT{100, 50, 200, 150}));
}

TEST_F(DrawAreaTest, TheBandStaysOffTheKeptPictureAndTheNextPressWipesIt) {
    arm();
    const QImage kept = form->picShowAVI.image();
    form->picShowAVI_MouseDown(qtk::kLeftButton, 0, 100, 100);
    form->picShowAVI_MouseMove(qtk::kLeftButton, 0, 110, 105);
    // 10 x 5 is below 16 both ways, so this band is refused but left on screen.
    form->picShowAVI_MouseUp(qtk::kLeftButton, 0, 110, 105);
    EXPECT_TRUE(bandOnScreen());
    EXPECT_EQ(form->picShowAVI.image(), kept);
    // The band's corner is drawn by exclusive-or over the picture.
    EXPECT_NE(form->picShowAVI.screenImage().pixel(100, 100), kept.pixel(100, 100));

    // A new press erases the old band by restoring the screen from the kept picture.
    form->picShowAVI_MouseDown(qtk::kLeftButton, 0, 200, 200);
    EXPECT_FALSE(bandOnScreen());
    // Each move takes the previous band away: only the last one shows.
    form->picShowAVI_MouseMove(qtk::kLeftButton, 0, 240, 230);
    form->picShowAVI_MouseMove(qtk::kLeftButton, 0, 260, 250);
    // Only one band is on screen at a time, and its right edge lies one pixel left of the
    // pointer's X. So x = 239 belonged to the first band and x = 259 belongs to the second.
    const QImage screen = form->picShowAVI.screenImage();
    EXPECT_EQ(screen.pixel(239, 215), kept.pixel(239, 215));  // the first band's right edge
    EXPECT_NE(screen.pixel(259, 225), kept.pixel(259, 225));  // the second band's
    form->picShowAVI_MouseUp(qtk::kLeftButton, 0, 260, 250);
    // Accepted: the band stays until the frame is painted again; OK does.
    EXPECT_TRUE(bandOnScreen());
    // OK repaints the frame, which restores the screen from the kept picture and removes the
    // accepted band.
    form->settings.cmdOK_Click();
    EXPECT_FALSE(bandOnScreen());
}

// The seek bar works while drawing. A band too small to be accepted must not
// leave the frames shown after it on the screen alone, or the next band's
// start would wipe them back to the picture as it was loaded, unscaled.
TEST_F(DrawAreaTest, FramesShownAfterABandTooSmallAreKept) {
    arm();
    drag({100, 100}, {{110, 105}});
    ASSERT_FALSE(form->ShaRect.visible());
    ASSERT_TRUE(bandOnScreen());
    // A press and release at this place on the seek bar shows frame 9, as the next check asserts.
    form->imgBar_MouseDown(qtk::kLeftButton, 0, 8999, 100);
    form->imgBar_MouseUp(qtk::kLeftButton, 0, 8999, 100);
    ASSERT_TRUE(showsFrame(clip, 9));
    const QImage shown = form->picShowAVI.screenImage();
    // The new frame is drawn into the kept picture as well as onto the screen, so the two match.
    EXPECT_EQ(form->picShowAVI.image(), shown);
    form->picShowAVI_MouseDown(qtk::kLeftButton, 0, 200, 200);
    // The next press restores the screen from the kept picture, which now holds the new frame, so
    // nothing shown changes.
    EXPECT_EQ(form->picShowAVI.screenImage(), shown);
    form->picShowAVI_MouseUp(qtk::kLeftButton, 0, 200, 200);
}

TEST_F(DrawAreaTest, RealMouseEventsDrawInPixels) {
    arm();
    // Real Qt events on the canvas widget pass through its own event handling; the given pixel
    // positions come back as the same rectangle, since the canvas is in pixel scale.
    QWidget* canvas = form->picShowAVI.widget();
    QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(40, 30));
    QTest::mouseMove(canvas, QPoint(140, 90));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(140, 90));
    EXPECT_EQ(st().area.DisplaySearchRect, (quarrow::RECT{40, 30, 140, 90}));
    expectBoxAt({40, 30, 140, 90});
}

// Fixture that leaves the viewer as a search hit does: a marked copy of frame 0 saved as a bitmap,
// its path recorded, the plain frame's path kept as the hit's frame, and the marked picture
// flagged as shown.
class PictureSwitchTest : public DrawAreaTest {
protected:
    void SetUp() override {
        DrawAreaTest::SetUp();
        // A hit as the search leaves it: the marked picture on screen, the
        // plain frame named.
        QImage marked = framePicture(clip, 0).convertToFormat(QImage::Format_RGB888);
        // The blue square makes the marked picture differ from the plain frame.
        QPainter(&marked).fillRect(48, 48, 9, 9, Qt::blue);
        marked.save(QString::fromStdString(folder.file("temp.bmp")), "BMP");
        st().form.MarkedImagePath = folder.file("temp.bmp");
        st().form.HitFramePath = st().window.FramePicFile;
        st().form.MarkedImageShown = true;
        // Loaded through the same picture reader the viewer uses, so showsMarked() can compare
        // pictures directly.
        markedPicture = qtk::readPictureFile(st().form.MarkedImagePath);
    }
    bool showsMarked() { return form->picShowAVI.picture() == markedPicture; }
    QImage markedPicture;
};

// Outside drawing mode, every release on the canvas, with any button, flips between the two
// pictures; the first flip goes from marked to plain, and FramePicFile follows each flip.
TEST_F(PictureSwitchTest, EachReleaseSwitchesBetweenTheMarkedAndThePlainFrame) {
    const std::string plain = st().form.HitFramePath;
    const int16_t buttons[] = {qtk::kLeftButton, qtk::kRightButton, qtk::kLeftButton};
    bool marked = true;
    for (int16_t b : buttons) {
        form->picShowAVI_MouseUp(b, 0, 10, 10);
        marked = !marked;
        EXPECT_EQ(st().form.MarkedImageShown, marked);
        EXPECT_EQ(st().window.FramePicFile, marked ? st().form.MarkedImagePath : plain);
        EXPECT_EQ(showsMarked(), marked);
        EXPECT_EQ(showsFrame(clip, 0), !marked);
    }
}

// Each case changes the state and the state is restored afterwards; in none of them does a release
// switch pictures. An empty path and a path with no file behind it both count as no marked
// picture.
TEST_F(PictureSwitchTest, NoSwitchWhileSearchingOrOnceTheHitIsForgotten) {
    const StateChange cases[] = {
        {"forward search", [](quarrow::ViewerState& s) { s.form.SearchingForward = true; }},
        {"backward search", [](quarrow::ViewerState& s) { s.form.SearchingBackward = true; }},
        {"no marked picture", [](quarrow::ViewerState& s) { s.form.MarkedImagePath = ""; }},
        {"marked picture gone", [](quarrow::ViewerState& s) { s.form.MarkedImagePath += ".gone"; }},
    };
    for (const StateChange& c : cases) {
        SCOPED_TRACE(c.name);
        const quarrow::ViewerState saved = st();
        c.set(st());
        const std::string before = st().window.FramePicFile;
        form->picShowAVI_MouseUp(qtk::kLeftButton, 0, 10, 10);
        EXPECT_TRUE(st().form.MarkedImageShown);
        EXPECT_EQ(st().window.FramePicFile, before);
        st() = saved;
    }
}

TEST_F(PictureSwitchTest, AnAcceptedBoxSwitchesThePictureToo) {
    arm();  // the settings button brings back the plain frame and forgets the hit
    EXPECT_EQ(st().form.MarkedImagePath, "");
    // The hit is put back by hand with the plain frame flagged as shown, so the accepted box's
    // release can be seen to switch to the marked picture.
    st().form.MarkedImagePath = folder.file("temp.bmp");
    st().form.MarkedImageShown = false;
    drag({100, 100}, {{200, 200}});
    expectBoxAt({100, 100, 200, 200});
    EXPECT_TRUE(st().form.MarkedImageShown);
    EXPECT_TRUE(showsMarked());
}

}  // namespace
}  // namespace quarrow_test
