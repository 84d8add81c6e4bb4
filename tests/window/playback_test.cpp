// Playback: the speed cycle, the ticks up to the end markers, pause.
#include <filesystem>

#include "window_fixture.h"

namespace quarrow_test {
namespace {

using PlaybackTest = WindowTest;

// Exactly one indicator, the one named, is visible (none when name is "").
void expectIndicator(quarrow::Form1& f, const std::string& name) {
    // Index i pairs names[i] with fwd[i] and bwd[i], so both lists are taken to hold five
    // indicators in 1X to 5X order.
    const char* names[] = {"1X", "2X", "3X", "4X", "5X"};
    auto fwd = f.ForwardIndicators();
    auto bwd = f.BackwardIndicators();
    for (size_t i = 0; i < 5; ++i) {
        // A backward name is the forward name with "-" in front, so "-3X" matches only bwd[2].
        EXPECT_EQ(fwd[i]->visible(), name == names[i]) << names[i];
        EXPECT_EQ(bwd[i]->visible(), name == std::string("-") + names[i]) << "-" << names[i];
    }
    // imgCplay shows exactly when no speed is named, that is, while stopped.
    EXPECT_EQ(f.imgCplay.visible(), name.empty());
}

// Each press moves the speed and timer interval along 1X 450 ms, 2X 350, 3X 250, 4X 150 and 5X 30,
// and a sixth press wraps back to 1X at 450. This holds in both directions, with the indicators
// following.
TEST_F(PlaybackTest, EachPressRaisesTheSpeedAndFiveXWrapsToOneX) {
    open(makeClip("ten.kvr", 10, 160, 120));
    struct Step {
        const char* speed;
        int interval;
    };
    for (bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "forward" : "backward");
        const std::string sign = forward ? "" : "-";
        for (Step s : {Step{"1X", 450}, Step{"2X", 350}, Step{"3X", 250}, Step{"4X", 150}, Step{"5X", 30},
                       Step{"1X", 450}}) {
            forward ? form->imgRightPlay_Click() : form->imgLeftPlay_Click();
            EXPECT_EQ(form->PlaySpeed, sign + s.speed);
            EXPECT_EQ(form->tmrControlDisplay.interval(), s.interval);
            EXPECT_TRUE(form->tmrControlDisplay.enabled());
            EXPECT_EQ(st().form.PlayingForward, forward);
            EXPECT_EQ(st().form.PlayingBackward, !forward);
            expectIndicator(*form, sign + s.speed);
        }
        // Playback is stopped between the two directions, so the backward pass starts from rest at
        // 1X.
        form->StopPlayback();
    }
    // No frame is shown by a play button itself.
    EXPECT_EQ(st().window.CurFrame, 0);
    // The extracted frame index stays 0 as well, so the play buttons themselves decoded nothing.
    EXPECT_EQ(st().clip.ExtractedFrameIndex, 0);
}

// After reaching 3X forward, the left button starts at -1X, not at the next speed. Pressing left
// again (-2X) and then right gives 1X in the same way.
TEST_F(PlaybackTest, ThePlayButtonOfTheOtherDirectionStartsAtOneX) {
    open(makeClip("ten.kvr", 10, 160, 120));
    for (int i = 0; i < 3; ++i) form->imgRightPlay_Click();
    ASSERT_EQ(form->PlaySpeed, "3X");
    form->imgLeftPlay_Click();
    EXPECT_EQ(form->PlaySpeed, "-1X");
    EXPECT_EQ(form->tmrControlDisplay.interval(), 450);
    expectIndicator(*form, "-1X");
    form->imgLeftPlay_Click();
    form->imgRightPlay_Click();
    EXPECT_EQ(form->PlaySpeed, "1X");
    expectIndicator(*form, "1X");
}

// Tick k shows frame k and the label reads k + 1. After frame 9 the timer stops and CurFrame reads
// -1, so the next play's first tick shows frame -1 + 1 = 0.
TEST_F(PlaybackTest, ForwardPlaybackShowsEveryFrameAndStopsOnTheLast) {
    open(makeClip("ten.kvr", 10, 160, 120));
    form->imgRightPlay_Click();
    for (int k = 1; k <= 9; ++k) {
        ASSERT_TRUE(form->tmrControlDisplay.enabled()) << k;
        form->tmrControlDisplay_Timer();
        EXPECT_TRUE(showsFrame("ten.kvr", k)) << k;
        EXPECT_EQ(form->lblImageID.caption(), std::to_string(k + 1));
    }
    EXPECT_EQ(st().window.CurFrame, -1);
    EXPECT_FALSE(form->tmrControlDisplay.enabled());
    EXPECT_FALSE(st().form.PlayingForward);
    expectIndicator(*form, "");
    // Played again, it wraps to frame 0 and plays through.
    form->imgRightPlay_Click();
    form->tmrControlDisplay_Timer();
    EXPECT_EQ(st().window.CurFrame, 0);
    EXPECT_TRUE(showsFrame("ten.kvr", 0));
}

TEST_F(PlaybackTest, BackwardPlaybackFromFrameZeroWrapsAndStopsOnFrameZero) {
    open(makeClip("ten.kvr", 10, 160, 120));
    form->imgLeftPlay_Click();
    for (int k = 9; k >= 0; --k) {
        ASSERT_TRUE(form->tmrControlDisplay.enabled()) << k;
        form->tmrControlDisplay_Timer();
        EXPECT_TRUE(showsFrame("ten.kvr", k)) << k;
    }
    // Stopping backward at frame 0 leaves CurFrame at 10, the frame count, just as forward leaves
    // -1.
    EXPECT_EQ(st().window.CurFrame, 10);
    EXPECT_FALSE(form->tmrControlDisplay.enabled());
    expectIndicator(*form, "");
}

// With a one-frame clip, each play button clears the marked path yet never starts the timer.
// Pause, by contrast, leaves the marked path alone and sets no stop request.
TEST_F(PlaybackTest, OneFrameClipNeitherPlaysNorPauses) {
    open(makeClip("one.kvr", 1, 160, 120));
    st().form.MarkedImagePath = folder.file("temp.bmp");
    form->imgRightPlay_Click();
    EXPECT_EQ(st().form.MarkedImagePath, "");
    st().form.MarkedImagePath = folder.file("temp.bmp");
    form->imgLeftPlay_Click();
    EXPECT_EQ(st().form.MarkedImagePath, "");
    EXPECT_FALSE(form->tmrControlDisplay.enabled());
    expectIndicator(*form, "");
    st().form.MarkedImagePath = folder.file("temp.bmp");
    form->imgPausePlay_Click();
    EXPECT_EQ(st().form.MarkedImagePath, folder.file("temp.bmp"));
    EXPECT_FALSE(st().form.SearchStopRequest);
}

// The first stop leaves the 350 ms interval set by 2X. A second stop while already stopped does
// not touch the hand-set 123 ms either.
TEST_F(PlaybackTest, StopWhileStoppedChangesNothing) {
    open(makeClip("ten.kvr", 10, 160, 120));
    form->imgRightPlay_Click();
    form->imgRightPlay_Click();
    form->StopPlayback();
    EXPECT_EQ(form->tmrControlDisplay.interval(), 350);
    form->tmrControlDisplay.setInterval(123);
    form->StopPlayback();
    EXPECT_EQ(form->tmrControlDisplay.interval(), 123);
    EXPECT_FALSE(form->tmrControlDisplay.enabled());
    EXPECT_EQ(form->PlaySpeed, "");
    expectIndicator(*form, "");
}

// The first pause while playing sets the stop request, drops the marked path and redraws frame 1
// plain. The second pause, with nothing playing, leaves the marked picture untouched.
TEST_F(PlaybackTest, PauseShowsThePlainFrameOnceAndThenOnlyStops) {
    open(makeClip("ten.kvr", 10, 160, 120));
    form->imgRightStep_Click();
    // A search hit left the marked picture on screen and no stop request.
    QImage marked(160, 120, QImage::Format_RGB32);
    marked.fill(Qt::blue);
    form->picShowAVI.setPicture(marked);
    st().form.MarkedImagePath = folder.file("temp.bmp");
    st().form.SearchStopRequest = false;
    form->imgRightPlay_Click();

    form->imgPausePlay_Click();
    EXPECT_TRUE(st().form.SearchStopRequest);
    EXPECT_EQ(st().form.MarkedImagePath, "");
    EXPECT_TRUE(showsFrame("ten.kvr", 1));
    expectIndicator(*form, "");

    form->picShowAVI.setPicture(marked);
    form->imgPausePlay_Click();
    EXPECT_EQ(form->picShowAVI.picture(), marked.convertToFormat(QImage::Format_RGB32));
}

TEST_F(PlaybackTest, PauseWithNoClipSetsTheStopRequestAndShowsNothing) {
    form->imgPausePlay_Click();
    EXPECT_TRUE(st().form.SearchStopRequest);
    EXPECT_FALSE(form->picShowAVI.visible());
    EXPECT_FALSE(form->picShowAVI.hasPicture());
}

// While drawing a search area or searching in either direction, both play buttons leave the timer
// off, the indicators at rest and the marked path "m" as set.
TEST_F(PlaybackTest, PlayButtonsAreGuarded) {
    open(makeClip("ten.kvr", 10, 160, 120));
    struct Case {
        const char* what;
        bool drawing, fwd, bwd;
    };
    for (Case c : {Case{"drawing", true, false, false}, Case{"forward search", false, true, false},
                   Case{"backward search", false, false, true}}) {
        SCOPED_TRACE(c.what);
        st().area.DrawingSearchArea = c.drawing;
        st().form.SearchingForward = c.fwd;
        st().form.SearchingBackward = c.bwd;
        st().form.MarkedImagePath = "m";
        form->imgRightPlay_Click();
        form->imgLeftPlay_Click();
        EXPECT_FALSE(form->tmrControlDisplay.enabled());
        EXPECT_EQ(st().form.MarkedImagePath, "m");
        expectIndicator(*form, "");
    }
}

// The clip file is deleted between two ticks. The failing tick must stop playback, show exactly
// one box whose text contains "53", and leave frame 1 on screen.
TEST_F(PlaybackTest, AClipRemovedDuringPlaybackEndsItWithOneErrorBox) {
    const std::string clip = makeClip("ten.kvr", 10, 160, 120);
    open(clip);
    form->imgRightPlay_Click();
    form->tmrControlDisplay_Timer();
    std::filesystem::remove(clip);
    qtk::guarded([&] { form->tmrControlDisplay_Timer(); });
    EXPECT_FALSE(form->tmrControlDisplay.enabled());
    expectIndicator(*form, "");
    ASSERT_EQ(modal->boxes().size(), 1u);
    EXPECT_NE(modal->boxes()[0].text.find("53"), std::string::npos);
    EXPECT_TRUE(showsFrame("ten.kvr", 1));
}

// Frame 2 is no picture. The second tick keeps frame 1's image with the timer still running, the
// third shows frame 3, the last, leaving CurFrame at -1, and no box appears.
TEST_F(PlaybackTest, PlaybackSkipsOverAFrameThatIsNoPicture) {
    open(makeClipWithBadFrame("bad.kvr", 4, 2));
    form->imgRightPlay_Click();
    form->tmrControlDisplay_Timer();
    const QImage frame1 = form->picShowAVI.picture();
    form->tmrControlDisplay_Timer();
    EXPECT_EQ(form->picShowAVI.picture(), frame1);
    EXPECT_TRUE(form->tmrControlDisplay.enabled());
    form->tmrControlDisplay_Timer();
    EXPECT_EQ(st().window.CurFrame, -1);
    EXPECT_NE(form->picShowAVI.picture(), frame1);
    EXPECT_TRUE(modal->boxes().empty());
}

}  // namespace
}  // namespace quarrow_test
