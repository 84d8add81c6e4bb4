// Real clicks and drags on the widgets reach the commands, and the timer
// drives playback from the event loop.
#include <QTest>
#include <QWidget>

#include "window_fixture.h"

namespace quarrow_test {
namespace {

using WiringTest = WindowTest;

void click(qtk::Control& c, QPoint at = {5, 5}, Qt::MouseButton b = Qt::LeftButton) {
    QTest::mouseClick(c.widget(), b, {}, at);
}

TEST_F(WiringTest, ButtonsReachTheirCommands) {
    const std::string clip = makeClip("ten.kvr", 10, 160, 120);
    modal->answerOpen(clip);
    click(form->imgFile);
    ASSERT_TRUE(st().window.AviLoaded);
    click(form->imgLeftStep);
    EXPECT_EQ(st().window.CurFrame, 9);
    click(form->imgRightStep);
    EXPECT_EQ(st().window.CurFrame, 0);
    click(form->imgEnd);
    EXPECT_EQ(st().window.CurFrame, 9);
    click(form->imgBegin);
    EXPECT_EQ(st().window.CurFrame, 0);
    click(form->imgLeftPlay);
    EXPECT_EQ(form->PlaySpeed, "-1X");
    click(form->imgRightPlay);
    EXPECT_EQ(form->PlaySpeed, "1X");
    click(form->imgPausePlay);
    EXPECT_EQ(form->PlaySpeed, "");
    EXPECT_TRUE(showsFrame("ten.kvr", 0));
}

TEST_F(WiringTest, TheTimerPlaysTheClipToItsEndAtTheFastestSpeed) {
    open(makeClip("ten.kvr", 10, 160, 120));
    for (int i = 0; i < 5; ++i) click(form->imgRightPlay);
    ASSERT_EQ(form->tmrControlDisplay.interval(), 30);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->imgCplay.visible(); }, 60000));
    EXPECT_EQ(st().window.CurFrame, -1);
    EXPECT_TRUE(showsFrame("ten.kvr", 9));
}

TEST_F(WiringTest, DraggingTheThumbWithTheMouseShowsTheFrameOnRelease) {
    open(makeClip("ten.kvr", 10, 160, 120));
    QWidget* thumb = form->picBlock.widget();
    QWidget* bar = form->picBar.widget();
    QTest::mousePress(thumb, Qt::LeftButton, {}, QPoint(10, 5));
    EXPECT_TRUE(form->DraggingThumb);
    // To 6/10 of the travel: the thumb's left edge at 330 pixels of the bar.
    QTest::mouseMove(bar, QPoint(330 + 10, 5));
    EXPECT_FLOAT_EQ(form->picBlock.left(), 330 * 15);
    EXPECT_EQ(form->lblImageID.caption(), "6");
    EXPECT_TRUE(showsFrame("ten.kvr", 0));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(330 + 10, 5));
    EXPECT_FALSE(form->DraggingThumb);
    EXPECT_EQ(st().window.CurFrame, 5);
    EXPECT_TRUE(showsFrame("ten.kvr", 5));
}

TEST_F(WiringTest, ClickingTheTrackPicksTheFrameUnderTheThumb) {
    open(makeClip("ten.kvr", 10, 160, 120));
    click(form->imgBar, QPoint(599, 5));  // the far right end of the track
    EXPECT_FLOAT_EQ(form->picBlock.left(), 8250 - 15);
    EXPECT_EQ(st().window.CurFrame, 9);
    EXPECT_TRUE(showsFrame("ten.kvr", 9));
}

// A click lands on whatever the bar shows at that pixel, as a user's does:
// the track lies at the bar's origin, so its columns are the bar's. The frame
// is the one under the thumb, 119 x (thumb / 8250) to the nearest.
TEST_F(WiringTest, TheTrackTakesEachClickOnTheColumnWhereItLands) {
    open(makeClip("long.kvr", 120, 160, 120));
    struct Case {
        const char* what;
        bool thumbAtTheEnd;
        int column;
        float thumb;
        int frame;
    };
    for (Case c : {Case{"the last column: the last frame", false, 599, 8235, 119},
                   Case{"right of the thumb: its right edge to the click", false, 290, 3600, 52},
                   Case{"left of the thumb: its left edge to the click", true, 110, 1650, 24},
                   Case{"the first column: the first frame", true, 0, 0, 0}}) {
        SCOPED_TRACE(c.what);
        c.thumbAtTheEnd ? form->imgEnd_Click() : form->imgBegin_Click();
        QWidget* bar = form->picBar.widget();
        const QPoint at(c.column, 7);
        QWidget* hit = bar->childAt(at) ? bar->childAt(at) : bar;
        QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(bar, at));
        EXPECT_FLOAT_EQ(form->picBlock.left(), c.thumb);
        EXPECT_EQ(st().window.CurFrame, c.frame);
        EXPECT_EQ(form->lblImageID.caption(), std::to_string(c.frame + 1));
        EXPECT_TRUE(showsFrame("long.kvr", c.frame));
    }
}

}  // namespace
}  // namespace quarrow_test
