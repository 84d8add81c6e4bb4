// Picture boxes: the kept image against drawing on the screen alone,
// stretched painting, clearing, box outlines, the focus rectangle, saving,
// loading pictures, scale modes and mouse events with capture.
#include <gtest/gtest.h>

#include <QTest>

#include <fstream>
#include <tuple>

#include "scripted_modal.h"
#include "test_support.h"
#include "toolkit.h"

using qtk_test::halves;
using qtk_test::near;
using qtk_test::TempDir;

namespace {

// Exact colours compared with pixel reads; the green is the same value the tests draw with
// qtk::rgb(0, 160, 0), so an equality check can tell a painted green from the white background.
const QColor kRed(255, 0, 0), kBlue(0, 0, 255), kWhite(255, 255, 255), kGreen(0, 160, 0);

// A shown form with one borderless, white picture box measuring in pixels.
struct Canvas {
    qtk::Form form;
    // Placed and sized in twips at 15 to a pixel, as the later checks assume: the box is 100 x 50
    // pixels, and the scans over x below 100 and y below 50 cover exactly its image.
    qtk::PictureBox box{form, 150, 150, 100 * 15, 50 * 15};
    // With no border the whole 100 x 50 is the inner area. The white background makes kWhite the
    // mark of an untouched pixel, and the pixel scale mode lets the drawing calls take pixel
    // coordinates. The form is not shown here, so each test shows it only when it needs a real
    // window.
    Canvas() {
        form.setClientSize(300 * 15, 200 * 15);
        box.setBorderStyle(0);
        box.setBackColor(qtk::rgb(255, 255, 255));
        box.setScaleMode(qtk::kScalePixels);
    }
    // kept reads the image that survives repaints. shown reads what the box currently shows, which
    // also holds drawing done while automatic redraw is off.
    QColor kept(int x, int y) const { return box.image().pixelColor(x, y); }
    QColor shown(int x, int y) const { return box.screenImage().pixelColor(x, y); }
};

}  // namespace

TEST(PictureBoxDrawing, KeptImageSurvivesARepaintOnlyWithAutomaticRedraw) {
    for (bool autoRedraw : {true, false}) {
        SCOPED_TRACE(autoRedraw ? "automatic redraw on" : "automatic redraw off");
        Canvas c;
        c.form.show();
        c.box.setAutoRedraw(autoRedraw);
        // In both modes the outline reaches the screen at once, and the widget's own grab agrees
        // with screenImage; only with automatic redraw does it also land in the kept image.
        c.box.lineBox(2, 2, 12, 12, qtk::rgb(255, 0, 0));
        EXPECT_EQ(c.shown(2, 2), kRed);
        EXPECT_EQ(c.box.widget()->grab().toImage().pixelColor(2, 2), kRed);
        EXPECT_EQ(c.kept(2, 2), autoRedraw ? kRed : kWhite);

        // A refresh repaints from the kept image, so with automatic redraw off the outline, never
        // kept, is painted over with the white background.
        c.box.refresh();
        QColor after = autoRedraw ? kRed : kWhite;
        EXPECT_EQ(c.shown(2, 2), after);
        EXPECT_EQ(c.box.widget()->grab().toImage().pixelColor(2, 2), after);
    }
}

TEST(PictureBoxDrawing, SwitchingAutomaticRedrawBackOnKeepsTheScreenUntilTheNextPaintIntoTheKeptImage) {
    Canvas c;
    c.box.setAutoRedraw(false);
    c.box.lineBox(2, 2, 12, 12, qtk::rgb(0, 0, 255));
    // Turning automatic redraw on does not repaint by itself, so the blue outline drawn while it
    // was off stays on screen although the kept image lacks it.
    c.box.setAutoRedraw(true);
    EXPECT_EQ(c.shown(2, 2), kBlue);  // the band stays on screen
    c.box.lineBox(20, 20, 30, 30, qtk::rgb(255, 0, 0));
    EXPECT_EQ(c.shown(2, 2), kWhite);  // repainted from the kept image
    EXPECT_EQ(c.shown(20, 20), kRed);
}

TEST(PictureBoxDrawing, PaintPictureStretchesEachDirectionByItsOwnFactor) {
    // The same rectangles given in pixels and in twips.
    for (int16_t scale : {qtk::kScalePixels, qtk::kScaleTwips}) {
        SCOPED_TRACE(scale == qtk::kScalePixels ? "pixels" : "twips");
        Canvas c;
        c.box.setAutoRedraw(true);
        // The picture is set while the scale is still pixels; the rectangles passed to
        // paintPicture are read in whichever scale is current at that call.
        c.box.setPicture(halves(20, 10, kRed, kBlue));
        c.box.setScaleMode(scale);
        // Fifteen twips to a pixel, so both passes name the same pixel rectangles.
        float u = scale == qtk::kScalePixels ? 1.0f : 15.0f;
        // 20 x 10 into 60 x 40: three times wider, four times taller.
        c.box.paintPicture({0, 0, 60 * u, 40 * u}, {0, 0, 20 * u, 10 * u});
        // The left ten source columns land on columns 0..29 and the right ten on 30..59, so x 27
        // is red and x 33 blue; near allows for blending at the seam.
        EXPECT_TRUE(near(c.kept(5, 35), kRed));
        EXPECT_TRUE(near(c.kept(27, 20), kRed));
        EXPECT_TRUE(near(c.kept(33, 20), kBlue));
        EXPECT_TRUE(near(c.kept(59, 39), kBlue));
        EXPECT_EQ(c.kept(61, 20), kWhite);
        EXPECT_EQ(c.kept(30, 41), kWhite);
        // A part of the picture: its right half into a square further on.
        c.box.paintPicture({70 * u, 5 * u, 20 * u, 20 * u}, {10 * u, 0, 10 * u, 10 * u});
        EXPECT_TRUE(near(c.kept(70, 5), kBlue));
        EXPECT_TRUE(near(c.kept(89, 24), kBlue));
        EXPECT_EQ(c.kept(91, 10), kWhite);
    }
}

TEST(PictureBoxDrawing, PaintPictureWithEmptyRectanglesPaintsNothingAndWithoutPictureFails) {
    Canvas c;
    c.box.setAutoRedraw(true);
    // Painting before any picture is set throws instead of drawing nothing.
    EXPECT_THROW(c.box.paintPicture({0, 0, 10, 10}, {0, 0, 10, 10}), qtk::Failure);
    c.box.setPicture(halves(20, 10, kRed, kBlue));
    QImage before = c.box.image();
    // A zero-sized source or destination is not an error: the kept image comes out equal to the
    // copy taken before.
    c.box.paintPicture({30, 30, 40, 10}, {0, 0, 0, 0});
    c.box.paintPicture({30, 30, 0, 10}, {0, 0, 20, 10});
    EXPECT_EQ(c.box.image(), before);
}

TEST(PictureBoxDrawing, ClsClearsTheDrawingBackToBackgroundAndPicture) {
    Canvas c;
    c.box.setAutoRedraw(true);
    c.box.setPicture(halves(10, 10, kGreen, kGreen));
    // The stretched paint covers the whole 100 x 50 box, so green at (50, 30) comes only from it;
    // after cls only the picture itself, 10 x 10 at the corner, is green again.
    c.box.paintPicture({0, 0, 100, 50}, {0, 0, 10, 10});
    c.box.lineBox(40, 20, 60, 40, qtk::rgb(255, 0, 0));
    EXPECT_TRUE(near(c.kept(50, 30), kGreen));
    c.box.cls();
    EXPECT_EQ(c.kept(5, 5), kGreen);   // the picture stays
    EXPECT_EQ(c.kept(50, 30), kWhite);  // the painting goes
    EXPECT_EQ(c.kept(40, 20), kWhite);  // and the outline
}

TEST(PictureBoxDrawing, LineBoxDrawsAnOutlineInItsColourAndDrawWidth) {
    struct Case {
        int16_t width;
        std::vector<std::pair<int, int>> on, off;
    } cases[] = {
        // (10, 10)-(20, 20), far edges excluded: columns and rows 10..19.
        {1, {{10, 10}, {19, 10}, {10, 19}, {19, 19}, {15, 10}, {10, 15}}, {{20, 10}, {10, 20}, {15, 15}, {11, 11}, {9, 10}}},
        // Three pixels wide, centred on the same outline.
        {3, {{9, 9}, {11, 15}, {9, 15}, {20, 20}, {18, 15}, {15, 20}}, {{8, 15}, {12, 15}, {21, 15}, {15, 15}, {15, 21}}},
    };
    // Each width gets a fresh canvas so no pixel of the other case is left behind.
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.width);
        Canvas c;
        c.box.setAutoRedraw(true);
        c.box.setDrawWidth(cs.width);
        c.box.lineBox(10, 10, 20, 20, qtk::rgb(0, 0, 255));
        // Width 1 colours only the four edges, leaving (11, 11) and the centre white. Width 3 adds
        // one pixel on each side of every edge, reaching from 9 to 20, while 8, 12 and 21 stay
        // white.
        for (auto [x, y] : cs.on) EXPECT_EQ(c.kept(x, y), kBlue) << x << "," << y;
        for (auto [x, y] : cs.off) EXPECT_EQ(c.kept(x, y), kWhite) << x << "," << y;
    }
    Canvas c;
    c.box.setAutoRedraw(true);
    c.box.setForeColor(qtk::rgb(255, 0, 0));
    c.box.lineBox(30, 30, 22, 22);  // corners in either order, ForeColor
    EXPECT_EQ(c.kept(22, 22), kRed);
    EXPECT_EQ(c.kept(29, 29), kRed);
    // Once the corners are put in order the outline spans 22..29, leaving out the far edge at 30
    // just as the width 1 case does.
    EXPECT_EQ(c.kept(30, 30), kWhite);
}

TEST(PictureBoxDrawing, FocusRectangleIsDottedOnScreenOnlyAndTheSameOneTwiceRemovesIt) {
    Canvas c;
    c.box.setAutoRedraw(false);
    c.box.setPicture(halves(100, 50, kRed, kBlue));
    const QImage kept = c.box.image();

    // The outline runs over columns 10..29 on rows 5 and 14, and over rows 5..14 on columns 10 and
    // 29; the loop below expects only the pixels where x + y is even to change.
    c.box.drawFocusRect(10, 5, 30, 15);
    QImage once = c.box.screenImage();
    int changed = 0, expected = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) {
            bool onEdge = (x >= 10 && x <= 29 && (y == 5 || y == 14)) || (y >= 5 && y <= 14 && (x == 10 || x == 29));
            if (onEdge && (x + y) % 2 == 0) ++expected;
            if (once.pixel(x, y) != kept.pixel(x, y)) {
                ++changed;
                EXPECT_TRUE(onEdge) << x << "," << y;
                // A changed pixel has its colour bits inverted, compared on the low 24 bits so the
                // alpha byte does not count.
                EXPECT_EQ(once.pixel(x, y) & 0xFFFFFF, (kept.pixel(x, y) ^ 0xFFFFFF) & 0xFFFFFF);
            }
        }
    EXPECT_EQ(changed, expected);
    EXPECT_GT(changed, 0);
    EXPECT_EQ(c.box.image(), kept);  // never into the kept image

    // Overlapping rectangles, one reaching beyond the box, each drawn twice.
    c.box.drawFocusRect(20, 10, 130, 70);
    // Each rectangle has now been drawn twice in all. Since a second inversion restores a pixel,
    // the overlap and the part beyond the box included, the screen returns to the kept image.
    c.box.drawFocusRect(10, 5, 30, 15);
    c.box.drawFocusRect(20, 10, 130, 70);
    EXPECT_EQ(c.box.screenImage(), kept);

    // A zero-width, a zero-height and a reversed rectangle each leave the screen as it was after a
    // single call.
    for (auto r : {std::make_tuple(10, 5, 10, 15), std::make_tuple(10, 5, 30, 5), std::make_tuple(30, 15, 10, 5)}) {
        c.box.drawFocusRect(std::get<0>(r), std::get<1>(r), std::get<2>(r), std::get<3>(r));
        EXPECT_EQ(c.box.screenImage(), kept);
    }
}

TEST(PictureBoxDrawing, SavePictureWritesTheKeptImageAsA24BitBitmap) {
    TempDir dir;
    Canvas c;
    c.box.setAutoRedraw(true);
    c.box.setPicture(halves(100, 50, kGreen, kBlue));
    // Drawn with automatic redraw on, so the red outline is in the kept image. The next outline
    // and the focus rectangle are on screen only and must not reach the file.
    c.box.lineBox(10, 10, 18, 18, qtk::rgb(255, 0, 0));
    c.box.setAutoRedraw(false);
    c.box.lineBox(30, 30, 38, 38, qtk::rgb(255, 0, 0));  // on screen only
    c.box.drawFocusRect(40, 10, 60, 20);
    std::string p = dir.file("temp.bmp");
    c.box.savePicture(p);

    std::ifstream in(p, std::ios::binary);
    // A BMP file starts with a 14-byte file header and a 40-byte info header; the bit count is the
    // two bytes at offset 28 of the file.
    std::string head(54, '\0');
    in.read(head.data(), 54);
    EXPECT_EQ(head.substr(0, 2), "BM");
    EXPECT_EQ(static_cast<unsigned char>(head[28]), 24);  // bits per pixel

    QImage back(QString::fromStdString(p));
    ASSERT_EQ(back.size(), QSize(100, 50));
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) ASSERT_EQ(back.pixel(x, y), c.box.image().pixel(x, y)) << x << "," << y;
    EXPECT_EQ(back.pixelColor(10, 10), kRed);
    // (30, 30) lies in the left, green half, so green there shows that the outline drawn on screen
    // only was not saved.
    EXPECT_EQ(back.pixelColor(30, 30), kGreen);

    // A path whose folder does not exist makes savePicture throw.
    EXPECT_THROW(c.box.savePicture(dir.file("no/such/folder/x.bmp")), qtk::Failure);
}

TEST(PictureBoxPictures, LoadedPictureGivesItsNaturalSizeAndStartsAFreshImage) {
    TempDir dir;
    QImage src = halves(64, 48, kRed, kBlue);
    ASSERT_TRUE(src.save(QString::fromStdString(dir.file("f.bmp")), "BMP"));
    ASSERT_TRUE(src.save(QString::fromStdString(dir.file("f.jpg")), "JPG", 95));
    for (const char* name : {"f.bmp", "f.jpg"}) {
        SCOPED_TRACE(name);
        Canvas c;
        c.box.setAutoRedraw(true);
        c.box.setAutoSize(true);
        // In twips, the outline below spans pixels 0..20, and the size checks read 15 twips to a
        // pixel.
        c.box.setScaleMode(qtk::kScaleTwips);
        c.box.lineBox(0, 0, 300, 300, qtk::rgb(0, 160, 0));
        c.box.loadPicture(dir.file(name));
        // With automatic size the box takes the picture's natural 64 x 48 pixels, which is 960 x
        // 720 in twips, and its scale width follows.
        EXPECT_EQ(c.box.width(), 64 * 15);
        EXPECT_EQ(c.box.height(), 48 * 15);
        EXPECT_EQ(c.box.scaleWidth(), 64 * 15);
        ASSERT_EQ(c.box.image().size(), QSize(64, 48));
        // A tolerance of 24 covers JPEG's loss on the saved halves.
        EXPECT_TRUE(near(c.kept(0, 0), kRed, 24));  // the earlier outline is gone
        EXPECT_TRUE(near(c.kept(60, 40), kBlue, 24));
    }
}

TEST(PictureBoxPictures, BadPictureFilesFailWithTheirNumbers) {
    TempDir dir;
    QImage src(64, 48, QImage::Format_RGB32);
    // A varied pattern, so that the JPEG carries real coded data after its tables to cut into.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) src.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (x * y) % 256, (y * 53) % 256));
    ASSERT_TRUE(src.save(QString::fromStdString(dir.file("good.jpg")), "JPG", 95));
    std::ifstream in(dir.file("good.jpg"), std::ios::binary);
    std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Cut in the middle of the coded data, after every table.
    size_t sos = jpeg.find("\xFF\xDA");
    ASSERT_NE(sos, std::string::npos);
    // Keeps the headers and tables, and half of what follows the first scan marker.
    std::ofstream(dir.file("cut.jpg"), std::ios::binary) << jpeg.substr(0, sos + (jpeg.size() - sos) / 2);
    std::ofstream(dir.file("junk.jpg"), std::ios::binary) << "\xFF\xD8 not really a picture";
    std::ofstream(dir.file("text.bmp"), std::ios::binary) << "hello";
    std::ofstream(dir.file("empty.bmp"), std::ios::binary) << "";

    struct Case {
        std::string file;
        int number;  // 0: loads
    } cases[] = {{"none.jpg", 53}, {"", 53}, {"junk.jpg", 481}, {"text.bmp", 481}, {"empty.bmp", 481}, {"cut.jpg", 0}};
    // A fresh canvas for each file, so a picture loaded by one case cannot satisfy the size check
    // of another. A case that throws must carry the number listed for it, and only the cut file
    // may load.
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.file);
        Canvas c;
        c.box.setAutoSize(true);
        try {
            c.box.loadPicture(cs.file.empty() ? "" : dir.file(cs.file));
            EXPECT_EQ(cs.number, 0);
            EXPECT_EQ(c.box.picture().size(), QSize(64, 48));  // a damaged tail still shows what it has
        } catch (const qtk::Failure& f) {
            EXPECT_EQ(f.number(), cs.number);
        }
    }
}

// ---------------------------------------------------------------- mouse

namespace {

struct MouseLog {
    std::vector<std::string> events;
    // Each handler appends the name, button, shift state and both coordinates cut to integers. It
    // holds a pointer to this log, so the log must outlive every event sent to the box.
    qtk::MouseHandler record(const std::string& name) {
        return [this, name](int16_t b, int16_t s, float x, float y) {
            events.push_back(name + " " + std::to_string(b) + " " + std::to_string(s) + " " + std::to_string(int(x)) + " " +
                             std::to_string(int(y)));
        };
    }
};

}  // namespace

TEST(PictureBoxMouse, CoordinatesComeInTheBoxsCurrentScale) {
    Canvas c;
    c.form.show();
    MouseLog log;
    c.box.onMouseDown = log.record("down");
    c.box.onMouseUp = log.record("up");
    c.box.setScaleMode(qtk::kScaleTwips);
    // In twips at this press, pixel (30, 20) is logged as 450 300, the left button as 1 and shift
    // as 1; the right button and control below both come as 2.
    QTest::mousePress(c.box.widget(), Qt::LeftButton, Qt::ShiftModifier, QPoint(30, 20));
    QTest::mouseRelease(c.box.widget(), Qt::LeftButton, Qt::ShiftModifier, QPoint(30, 20));
    c.box.setScaleMode(qtk::kScalePixels);
    QTest::mousePress(c.box.widget(), Qt::RightButton, Qt::ControlModifier, QPoint(31, 21));
    QTest::mouseRelease(c.box.widget(), Qt::RightButton, Qt::ControlModifier, QPoint(31, 21));
    std::vector<std::string> want = {"down 1 1 450 300", "up 1 1 450 300", "down 2 2 31 21", "up 2 2 31 21"};
    EXPECT_EQ(log.events, want);

    // Inside a border the origin moves with the inner area.
    c.box.setBorderStyle(1);
    // With border style 1 the inner area starts 2 pixels in on each side. A press at widget (2, 2)
    // therefore comes as (0, 0), and the inner area shrinks to 96 x 46.
    log.events.clear();
    QTest::mousePress(c.box.widget(), Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseRelease(c.box.widget(), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(log.events.front(), "down 1 0 0 0");
    EXPECT_EQ(c.box.scaleWidth(), 96);
    EXPECT_EQ(c.box.image().size(), QSize(96, 46));
}

TEST(PictureBoxMouse, PressedBoxKeepsGettingMovesAndTheReleaseOutsideItself) {
    Canvas c;
    c.form.show();
    MouseLog log;
    int clicks = 0;
    c.box.onMouseMove = log.record("move");
    c.box.onMouseUp = log.record("up");
    c.box.onClick = [&] { ++clicks; };
    QTest::mousePress(c.box.widget(), Qt::LeftButton, {}, QPoint(10, 10));
    // The press keeps the moves coming to the box though the pointer leaves it, with coordinates
    // that go negative or past its 100-pixel width.
    QTest::mouseMove(c.box.widget(), QPoint(-20, 70));
    QTest::mouseMove(c.box.widget(), QPoint(150, 5));
    QTest::mouseRelease(c.box.widget(), Qt::LeftButton, {}, QPoint(150, 5));
    std::vector<std::string> want = {"move 1 0 -20 70", "move 1 0 150 5", "up 1 0 150 5"};
    EXPECT_EQ(log.events, want);
    EXPECT_EQ(clicks, 0);  // released outside: no click
    // The same press and release inside the box do give a click.
    QTest::mouseClick(c.box.widget(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(clicks, 1);
}

// A child's place is measured from the inside of its box. A border put on or
// taken off moves the inside, and every child with it, however long ago the
// child was placed.
TEST(PictureBoxLayout, ChildrenKeepTheirPlaceInsideWhenTheBorderChanges) {
    // The bar, 9000 twips wide, is 600 pixels, and the track fills it at 600 x 15. The thumb
    // starts 750 twips, 50 pixels, in.
    qtk::Form form;
    form.setClientSize(700 * 15, 100 * 15);
    qtk::PictureBox bar(form, 2500, 600, 9000, 245);  // its children placed inside the default border
    qtk::Image track(bar, 0, 0, 9000, 225);
    qtk::PictureBox thumb(bar, 750, 0, 750, 225);
    form.show();
    // Border style 0, then 1, then 0 again checks that the offset is both added and taken away;
    // style 1 puts the inside 2 pixels in.
    for (int16_t border : {0, 1, 0}) {
        bar.setBorderStyle(border);
        const int inside = border ? 2 : 0;
        EXPECT_EQ(track.widget()->geometry(), QRect(inside, inside, 600, 15)) << "border " << border;
        EXPECT_EQ(thumb.widget()->geometry(), QRect(inside + 50, inside, 50, 15)) << "border " << border;
    }
}

TEST(PictureBoxMouse, CaptureSendsMovesAndTheReleaseToTheCapturingControl) {
    qtk::Form form;
    form.setClientSize(700 * 15, 100 * 15);
    qtk::PictureBox bar(form, 2500, 600, 9000, 245);
    bar.setBorderStyle(0);
    qtk::PictureBox thumb(bar, 750, 0, 750, 225);
    thumb.setBorderStyle(0);
    form.show();

    MouseLog log;
    // The thumb hands the capture to the bar within its own press. From then on the bar gets every
    // move and the release, and its release handler gives the capture up.
    thumb.onMouseDown = [&](int16_t b, int16_t, float x, float) {
        log.events.push_back("thumb down " + std::to_string(b) + " " + std::to_string(int(x)));
        qtk::setCapture(bar);
    };
    thumb.onMouseMove = log.record("thumb move");
    thumb.onMouseUp = log.record("thumb up");
    bar.onMouseMove = log.record("bar move");
    bar.onMouseUp = [&](int16_t b, int16_t s, float x, float y) {
        log.record("bar up")(b, s, x, y);
        qtk::releaseCapture();
    };

    QTest::mousePress(thumb.widget(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseMove(thumb.widget(), QPoint(25, 5));     // 50 + 25 pixels into the bar
    QTest::mouseMove(thumb.widget(), QPoint(-80, 40));   // left of the bar
    QTest::mouseRelease(thumb.widget(), Qt::LeftButton, {}, QPoint(-80, 40));
    // Reported in twips, the default scale here: the press at thumb pixel 5 is 75, the move to bar
    // pixel (75, 5) is 1125 75, and -80 in the thumb, -30 in the bar, is -450, with y 40 as 600.
    // The thumb's own move and up handlers never run.
    std::vector<std::string> want = {"thumb down 1 75", "bar move 1 0 1125 75", "bar move 1 0 -450 600",
                                     "bar up 1 0 -450 600"};
    EXPECT_EQ(log.events, want);
    // Releasing the capture in the bar's handler leaves no control holding it.
    EXPECT_EQ(qtk::captureControl(), nullptr);
}
