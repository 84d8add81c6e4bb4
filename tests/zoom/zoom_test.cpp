// Zoom and pan: the zoom walk in and out, the thumbs' fractions between
// levels, the canvas that follows the bars, and the focus that never stays on
// a bar.
#include <QScrollBar>
#include <QTest>

#include "zoom_fixture.h"

namespace quarrow_test {
namespace {

// The frame box in twips. At 15 twips a pixel it is 598 × 361 pixels, and when zoomed each bar
// takes 300 twips off the viewport in its direction.
constexpr float W = 8970;  // the frame box, twips
constexpr float H = 5415;

// Adds shortcuts for the two zoom clicks, and the canvas position the tests expect for a given
// thumb value.
class ZoomTest : public OpenClipTest {
protected:
    void in() { form->imgZoomIn_Click(); }
    void out() { form->imgZoomOut_Click(); }
    // Only zooms in. From 100 the first click lands on 120, so a target of 110 ends at 120, and a
    // target already reached leaves the level as it is.
    void zoomTo(int16_t percent) {
        while (st().form.ZoomPercent < percent) in();
    }
    // The canvas's left for a thumb at value / max at level L.
    static float leftAt(int L, int value, int max) {
        // The fraction is rounded to float before the multiply. The travel is the canvas's L*W
        // less the viewport's W-300; at L=2 with 300 of 400 this gives 0.75 * -9270 = -6952.5.
        const float r = static_cast<float>(static_cast<double>(value) / max);
        return static_cast<float>(static_cast<double>(r) * -(L * W - (W - 300)));
    }
    // The same for the vertical bar using H; at L=3 with 90 of 180 it gives -(2H+300)/2 = -5565.
    static float topAt(int L, int value, int max) {
        const float r = static_cast<float>(static_cast<double>(value) / max);
        return static_cast<float>(static_cast<double>(r) * -(L * H - (H - 300)));
    }
};

// One click of the walk, and the state it must leave.
struct Step {
    bool zoomIn;
    int16_t percent;  // after the click
    int level;        // 0 or 1 fitted
};

// From 100 the first click in lands on 120, skipping 110; 110 is reached only on the way out. At
// 160 and at 100 a further click leaves the percent alone.
TEST_F(ZoomTest, WalkInAndOut) {
    const Step walk[] = {
        {true, 120, 2},  {true, 130, 3},  {true, 140, 4},  {true, 150, 5},  {true, 160, 6},
        {true, 160, 6},  {false, 150, 5}, {false, 140, 4}, {false, 130, 3}, {false, 120, 2},
        {false, 110, 1}, {false, 100, 0}, {false, 100, 0}, {true, 120, 2},
    };
    for (const Step& s : walk) {
        SCOPED_TRACE(testing::Message() << (s.zoomIn ? "in to " : "out to ") << s.percent);
        s.zoomIn ? in() : out();
        EXPECT_EQ(st().form.ZoomPercent, s.percent);
        if (s.level >= 2) {
            // The level is (percent-100)/10; at 140 the canvas is 4W by 4H, and the bars' maximums
            // are 800 and 240 with the thumbs at 400 and 120.
            const int L = s.level;
            EXPECT_TRUE(st().window.ZoomActive);
            EXPECT_TRUE(form->HS1.visible());
            EXPECT_TRUE(form->VS1.visible());
            EXPECT_FLOAT_EQ(form->picBase.width(), W - 300);
            EXPECT_FLOAT_EQ(form->picBase.height(), H - 300);
            EXPECT_FLOAT_EQ(form->picShowAVI.width(), L * W);
            EXPECT_FLOAT_EQ(form->picShowAVI.height(), L * H);
            EXPECT_EQ(st().clip.DisplayPictureWidth, L * 8970);
            EXPECT_EQ(st().clip.DisplayPictureHeight, L * 5415);
            // Centred all the way: level 2 centres and later levels keep 1/2.
            EXPECT_EQ(form->HS1.max(), 200 * L);
            EXPECT_EQ(form->HS1.value(), 100 * L);
            EXPECT_EQ(form->VS1.max(), 60 * L);
            EXPECT_EQ(form->VS1.value(), 30 * L);
            // The step sizes stay the same at every level.
            EXPECT_EQ(form->HS1.smallChange(), 130);
            EXPECT_EQ(form->HS1.largeChange(), 60);
            EXPECT_EQ(form->VS1.smallChange(), 80);
            EXPECT_EQ(form->VS1.largeChange(), 90);
            // Half the travel; at L=2 that is -(W+300)/2 = -4635.
            EXPECT_FLOAT_EQ(form->picShowAVI.left(), -((L - 1) * W + 300) / 2);
            EXPECT_FLOAT_EQ(form->picShowAVI.top(), -((L - 1) * H + 300) / 2);
            // The bars along the frame box's bottom and right edges.
            EXPECT_FLOAT_EQ(form->HS1.left(), 0);
            EXPECT_FLOAT_EQ(form->HS1.top(), H - 300);
            EXPECT_FLOAT_EQ(form->HS1.width(), W - 300);
            EXPECT_FLOAT_EQ(form->HS1.height(), 300);
            EXPECT_FLOAT_EQ(form->VS1.left(), W - 300);
            EXPECT_FLOAT_EQ(form->VS1.top(), 0);
            EXPECT_FLOAT_EQ(form->VS1.width(), 300);
            EXPECT_FLOAT_EQ(form->VS1.height(), H - 300);
        } else {
            EXPECT_FALSE(st().window.ZoomActive);
            EXPECT_FALSE(form->HS1.visible());
            EXPECT_FALSE(form->VS1.visible());
            EXPECT_FLOAT_EQ(form->picBase.width(), W);
            EXPECT_FLOAT_EQ(form->picBase.height(), H);
            EXPECT_FLOAT_EQ(form->picShowAVI.left(), 0);
            EXPECT_FLOAT_EQ(form->picShowAVI.top(), 0);
            EXPECT_EQ(st().clip.DisplayPictureWidth, 8970);
            EXPECT_EQ(st().clip.DisplayPictureHeight, 5415);
            // The frame at its natural size, painted over the viewport.
            EXPECT_FLOAT_EQ(form->picShowAVI.width(), 640 * 15);
            EXPECT_TRUE(showsFrame(clip, 0));
        }
    }
}

TEST_F(ZoomTest, TheZoomedCanvasHoldsTheWholeFrameStretched) {
    in();
    const QImage kept = form->picShowAVI.image();
    // Level 2 doubles the 598 × 361 pixel frame box.
    ASSERT_EQ(kept.size(), QSize(2 * 598, 2 * 361));
    const QImage want = framePicture(clip, 0)
                            .scaled(kept.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_RGB32);
    double diff = 0;
    for (int y = 0; y < kept.height(); ++y)
        for (int x = 0; x < kept.width(); ++x) {
            const QRgb a = kept.pixel(x, y), b = want.pixel(x, y);
            diff += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
        }
    // The mean absolute difference per channel, on a 0 to 255 scale, must stay below 8 rather than
    // be zero, since the two scalings need not round alike.
    EXPECT_LT(diff / (3.0 * kept.width() * kept.height()), 8.0);
}

struct FractionCase {
    const char* name;
    int16_t from;        // zoom percent
    int hsValue, vsValue;  // set at `from`; -1 keeps the value
    bool zoomIn;
    int hsAfter, hsMax, vsAfter, vsMax;
};

TEST_F(ZoomTest, ThumbFractionsCarryOverBetweenLevels) {
    // At 130 HS1's maximum is 600, and 100 of 600 carried to 800 is 133.33, kept as 133. At 140, 2
    // of 800 carried to 600 is 1.5, kept as 1. VS1 was centred on the way up, so 90 of 180 becomes
    // 120 of 240. Level 2 re-centres whatever the fractions were.
    const FractionCase cases[] = {
        {"133 of 800", 130, 100, -1, true, 133, 800, 120, 240},
        {"1.5 rounds down to 1", 140, 2, -1, false, 1, 600, 90, 180},
        {"far right stays far right", 140, 800, 240, false, 600, 600, 180, 180},
        {"level 2 centres", 130, 450, 30, false, 200, 400, 60, 120},
    };
    for (const FractionCase& c : cases) {
        SCOPED_TRACE(c.name);
        while (st().form.ZoomPercent > 100) out();
        zoomTo(c.from);
        if (c.hsValue >= 0) form->HS1.setValue(static_cast<int16_t>(c.hsValue));
        if (c.vsValue >= 0) form->VS1.setValue(static_cast<int16_t>(c.vsValue));
        c.zoomIn ? in() : out();
        const int L = (st().form.ZoomPercent - 100) / 10;
        EXPECT_EQ(form->HS1.value(), c.hsAfter);
        EXPECT_EQ(form->HS1.max(), c.hsMax);
        EXPECT_EQ(form->VS1.value(), c.vsAfter);
        EXPECT_EQ(form->VS1.max(), c.vsMax);
        EXPECT_FLOAT_EQ(form->picShowAVI.left(), leftAt(L, c.hsAfter, c.hsMax));
        EXPECT_FLOAT_EQ(form->picShowAVI.top(), topAt(L, c.vsAfter, c.vsMax));
    }
    // The far-right case puts the canvas's right edge on the viewport's.
    zoomTo(140);
    form->HS1.setValue(800);
    out();
    // At L=3 the travel is 3W-(W-300) = 18240, so the right edge lands at -18240 + 26910 = 8670,
    // the viewport's width.
    EXPECT_FLOAT_EQ(form->picShowAVI.left(), -(2 * W + 300));
    EXPECT_FLOAT_EQ(form->picShowAVI.left() + form->picShowAVI.width(), form->picBase.width());
}

// A zoom step that leaves a thumb where it was raises no change of its own;
// the canvas is placed from the thumbs all the same.
TEST_F(ZoomTest, TheCanvasMatchesTheThumbsWhenAValueDoesNotChange) {
    // Level 2 from level 3 with HS1 already at 200.
    zoomTo(130);
    // At level 3, 200 of 600 is a third; level 2 centres at 200 of 400, the same number, so the
    // thumb does not move.
    form->HS1.setValue(200);
    out();
    EXPECT_EQ(form->HS1.value(), 200);
    EXPECT_FLOAT_EQ(form->picShowAVI.left(), -(W + 300) / 2);

    // A clip opened while zoomed keeps the scroll values; the next zoom-in
    // finds them centred already.
    open(folder.file(clip));
    // Opening resets the zoom and the canvas, but the checks after the next click show that the
    // bar values survive.
    EXPECT_FLOAT_EQ(form->picShowAVI.left(), 0);
    EXPECT_EQ(st().form.ZoomPercent, 100);
    in();
    EXPECT_EQ(form->HS1.value(), 200);
    EXPECT_EQ(form->VS1.value(), 60);
    EXPECT_FLOAT_EQ(form->picShowAVI.left(), -(W + 300) / 2);
    EXPECT_FLOAT_EQ(form->picShowAVI.top(), -(H + 300) / 2);
}

TEST_F(ZoomTest, TheHourglassShowsWhileTheLayoutChanges) {
    std::vector<int16_t> during;
    // The pointer is sampled before the form's own handler runs, so it shows what the zoom step
    // had set when it moved the thumb.
    form->HS1.onChange = [&] {
        during.push_back(form->mousePointer());
        form->HS1_Change();
    };
    in();
    out();
    ASSERT_EQ(during.size(), 2u);  // to the centre, then back to 0
    EXPECT_EQ(during[0], qtk::kPointerHourglass);
    EXPECT_EQ(during[1], qtk::kPointerHourglass);
    EXPECT_EQ(form->mousePointer(), qtk::kPointerDefault);
}

// At 160 a click in, and at 100 a click out, leaves the percent unchanged, yet playback still
// stops.
TEST_F(ZoomTest, PlaybackStopsOnEveryAcceptedClick) {
    for (bool zoomIn : {true, false}) {
        SCOPED_TRACE(zoomIn ? "in at 160" : "out at 100");
        if (zoomIn) zoomTo(160);
        else
            while (st().form.ZoomPercent > 100) out();
        const int16_t before = st().form.ZoomPercent;
        form->imgRightPlay_Click();
        ASSERT_TRUE(playing());
        zoomIn ? in() : out();
        EXPECT_FALSE(playing());
        EXPECT_EQ(st().form.ZoomPercent, before);
    }
}

TEST_F(ZoomTest, RefusedWithoutAClipWhileDrawingOrSearching) {
    in();  // at 120, so that both buttons could act
    for (const StateChange& r : GuardRefusals()) {
        SCOPED_TRACE(r.name);
        form->imgRightPlay_Click();
        ASSERT_TRUE(playing());
        // Each case applies one refusal to this saved state and then restores it, so only one
        // condition holds at a time.
        const quarrow::ViewerState saved = st();
        r.set(st());
        in();
        out();
        EXPECT_EQ(st().form.ZoomPercent, 120);
        EXPECT_TRUE(playing());
        // A width of 2W shows that the level-2 canvas was not rebuilt.
        EXPECT_FLOAT_EQ(form->picShowAVI.width(), 2 * W);
        form->StopPlayback();
        st() = saved;
    }
}

TEST_F(ZoomTest, NeitherButtonDropsAMarkedHit) {
    st().form.MarkedImagePath = folder.file("temp.bmp");
    in();
    out();
    EXPECT_EQ(st().form.MarkedImagePath, folder.file("temp.bmp"));
}

TEST_F(ZoomTest, PanningAtTheEndsOfBothBars) {
    in();
    struct End {
        int hs, vs;
        float left, top;
    };
    // At level 2 the bars run from 0 to 400 and from 0 to 120, over a travel of W+300 and H+300
    // twips.
    for (const End& e : {End{0, 0, 0, 0}, End{400, 120, -(W + 300), -(H + 300)}, End{200, 60, -(W + 300) / 2, -(H + 300) / 2}}) {
        form->HS1.setValue(static_cast<int16_t>(e.hs));
        form->VS1.setValue(static_cast<int16_t>(e.vs));
        EXPECT_FLOAT_EQ(form->picShowAVI.left(), e.left) << e.hs;
        EXPECT_FLOAT_EQ(form->picShowAVI.top(), e.top) << e.vs;
    }
}

TEST_F(ZoomTest, DraggingTheThumbMovesTheCanvasAndTheReleaseGivesItTheFocus) {
    in();
    QApplication::setActiveWindow(form->widget());
    form->picShowAVI.widget()->clearFocus();
    ASSERT_FALSE(form->picShowAVI.hasFocus());
    auto* bar = static_cast<QScrollBar*>(form->HS1.widget());
    // Held down as during a drag, the canvas follows each value at once: 300 of 400 is -6952.5.
    bar->setSliderDown(true);
    bar->setValue(300);
    EXPECT_FLOAT_EQ(form->picShowAVI.left(), leftAt(2, 300, 400));
    bar->setValue(400);
    EXPECT_FLOAT_EQ(form->picShowAVI.left(), -(W + 300));
    EXPECT_FALSE(form->picShowAVI.hasFocus());  // a drag leaves the focus alone
    // Releasing the thumb moves the focus to the canvas but not the canvas itself.
    bar->setSliderDown(false);
    EXPECT_FLOAT_EQ(form->picShowAVI.left(), -(W + 300));
    EXPECT_TRUE(form->picShowAVI.hasFocus());
}

TEST_F(ZoomTest, ABarNeverKeepsTheFocus) {
    in();
    QApplication::setActiveWindow(form->widget());
    for (qtk::ScrollBar* bar : {static_cast<qtk::ScrollBar*>(&form->HS1), static_cast<qtk::ScrollBar*>(&form->VS1)}) {
        form->picShowAVI.widget()->clearFocus();
        ASSERT_FALSE(form->picShowAVI.hasFocus());
        // A click in the bar's far corner, 5 pixels in from the bottom right.
        QTest::mouseClick(bar->widget(), Qt::LeftButton, {}, QPoint(bar->widget()->width() - 5, bar->widget()->height() - 5));
        EXPECT_FALSE(bar->hasFocus());
        EXPECT_TRUE(form->picShowAVI.hasFocus());
    }
}

TEST_F(ZoomTest, SteppingWhileZoomedKeepsLevelAndPan) {
    zoomTo(130);
    form->HS1.setValue(450);
    form->VS1.setValue(30);
    const float left = form->picShowAVI.left(), top = form->picShowAVI.top();
    // A frame step repaints at the same level and leaves the pan untouched.
    form->imgRightStep_Click();
    EXPECT_TRUE(showsFrame(clip, 1));
    EXPECT_EQ(st().form.ZoomPercent, 130);
    EXPECT_EQ(form->HS1.value(), 450);
    EXPECT_FLOAT_EQ(form->picShowAVI.left(), left);
    EXPECT_FLOAT_EQ(form->picShowAVI.top(), top);
    EXPECT_FLOAT_EQ(form->picShowAVI.width(), 3 * W);
}

TEST_F(ZoomTest, TheFittedViewShowsTheFrameOnScreenAgain) {
    zoomTo(120);
    form->imgRightStep_Click();
    form->imgRightStep_Click();
    // Zooming out to 110 after two steps must show frame 2, not the first frame.
    out();
    EXPECT_TRUE(showsFrame(clip, 2));
    // A frame file gone since leaves the picture on the canvas.
    zoomTo(120);
    // With the frame file deleted, zooming out still leaves the stepped frame visible.
    ASSERT_TRUE(qtk::deleteFile(st().window.FramePicFile));
    out();
    EXPECT_TRUE(showsFrame(clip, 2));
    EXPECT_FALSE(st().window.ZoomActive);
}

TEST_F(ZoomTest, RealClicksReachTheButtons) {
    // Real mouse clicks through the widgets: from 100, in gives 120 and out then gives 110.
    QTest::mouseClick(form->imgZoomIn.widget(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(st().form.ZoomPercent, 120);
    QTest::mouseClick(form->imgZoomOut.widget(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(st().form.ZoomPercent, 110);
}

}  // namespace
}  // namespace quarrow_test
