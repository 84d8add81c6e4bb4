// The seek bar: thumb and number follow the frame; drag and track clicks pick one.
#include "window_fixture.h"

namespace quarrow_test {
namespace {

using SeekBarTest = WindowTest;

// The thumb travels from 0 to 8250 units, and the number label sits 2500 to its right. Of ten
// frames, frames 1 to 9 sit at (k + 1) / 10 of the travel, so 1650 for frame 1 and 8250 for frame
// 9, while frame 0 sits at the left end. The caption is the frame index plus one.
TEST_F(SeekBarTest, ThumbAndNumberFollowTheCurrentFrame) {
    open(makeClip("ten.kvr", 10, 160, 120));
    struct Case {
        int frame;
        float thumb;
        const char* number;
    };
    for (Case c : {Case{0, 0, "1"}, Case{1, 1650, "2"}, Case{5, 4950, "6"}, Case{9, 8250, "10"}}) {
        SCOPED_TRACE(c.frame);
        st().window.CurFrame = static_cast<int16_t>(c.frame);
        // Rewrites the thumb, the label position and the caption from CurFrame alone.
        form->SynchronizeSeekBar();
        EXPECT_FLOAT_EQ(form->picBlock.left(), c.thumb);
        EXPECT_FLOAT_EQ(form->lblImageID.left(), 2500 + c.thumb);
        EXPECT_EQ(form->lblImageID.caption(), c.number);
    }
}

// With a single frame the thumb goes to the right end, 8250, not to the left end where frame 0 of
// a ten-frame clip sits.
TEST_F(SeekBarTest, AOneFrameClipPutsTheThumbAtTheRightEnd) {
    open(makeClip("one.kvr", 1, 160, 120));
    EXPECT_FLOAT_EQ(form->picBlock.left(), 8250);
    EXPECT_FLOAT_EQ(form->lblImageID.left(), 2500 + 8250);
    EXPECT_EQ(form->lblImageID.caption(), "1");
}

// A press on the track moves the 750-wide thumb so that its edge nearest the click lands there,
// clamped to 0 to 8250. The release then picks the frame under the thumb and shows it. From 0, a
// click at 4000 brings the right edge there and the left edge to 3250, and 9 x 3250 / 8250 is
// 3.55, which gives frame 4. A click at 9100 would leave 8350, which is clamped to 8250.
TEST_F(SeekBarTest, TrackClicksMoveTheThumbTowardsTheClickAndShowItsFrame) {
    open(makeClip("ten.kvr", 10, 160, 120));
    struct Case {
        const char* what;
        float thumbBefore;
        float x;
        float thumbAfter;
        int frame;
    };
    // The frame under the thumb is 9 x (thumb / 8250), to the nearest.
    for (Case c : {Case{"right of the thumb: its right edge to the click", 0, 4000, 3250, 4},
                   Case{"left of the thumb: its left edge to the click", 6000, 1650, 1650, 2},
                   Case{"at the far right end", 0, 8999, 8249, 9},
                   Case{"beyond the bar", 0, 9100, 8250, 9},
                   Case{"at the left end", 3000, 0, 0, 0},
                   Case{"just below a half: 9 x 0.8333333 is 7.4999998", 8250, 6875, 6875, 7}}) {
        SCOPED_TRACE(c.what);
        form->picBlock.setLeft(c.thumbBefore);
        // The press alone moves the thumb and the label; the frame is read at the release.
        form->imgBar_MouseDown(qtk::kLeftButton, 0, c.x, 100);
        EXPECT_FLOAT_EQ(form->picBlock.left(), c.thumbAfter);
        EXPECT_FLOAT_EQ(form->lblImageID.left(), 2500 + c.thumbAfter);
        form->imgBar_MouseUp(qtk::kLeftButton, 0, c.x, 100);
        EXPECT_EQ(st().window.CurFrame, c.frame);
        EXPECT_EQ(form->lblImageID.caption(), std::to_string(c.frame + 1));
        EXPECT_TRUE(showsFrame("ten.kvr", c.frame));
        // The release leaves the thumb where the press put it.
        EXPECT_FLOAT_EQ(form->picBlock.left(), c.thumbAfter);
    }
}

// The fraction is a float, but its product with the last index is rounded
// once, from double: a product just off a half must not become the half.
TEST_F(SeekBarTest, NearHalfProductsPickTheFrameOnTheirSide) {
    // With 4 frames, 1375 / 8250 is a sixth, and 3 times a sixth is a half in exact terms. The
    // float sixth lies slightly above a sixth, so the product lands just over 0.5 and gives frame
    // 1. With 6 frames, 5775 / 8250 is 0.7, whose float lies slightly below, so 5 times it is just
    // under 3.5 and gives 3. An exact half, 9 x 0.5 = 4.5 with 10 frames, gives 4.
    struct Case {
        int frames;
        float thumb;
        int frame;
    };
    for (Case c : {Case{10, 6875, 7}, Case{4, 1375, 1}, Case{6, 825, 1}, Case{6, 5775, 3}, Case{10, 4125, 4}}) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames, thumb at " + std::to_string(c.thumb));
        const std::string name = std::to_string(c.frames) + ".kvr";
        open(makeClip(name, c.frames, 160, 120));
        ASSERT_EQ(st().window.FrameCount, c.frames);

        // A track click left of the thumb brings its left edge there.
        form->picBlock.setLeft(8250);
        form->imgBar_MouseDown(qtk::kLeftButton, 0, c.thumb, 100);
        ASSERT_FLOAT_EQ(form->picBlock.left(), c.thumb);
        form->imgBar_MouseUp(qtk::kLeftButton, 0, c.thumb, 100);
        EXPECT_EQ(st().window.CurFrame, c.frame) << "track click";
        EXPECT_TRUE(showsFrame(name, c.frame));

        // A drag of the thumb, grabbed at its left edge, to the same place.
        form->picBlock_MouseDown(qtk::kLeftButton, 0, 0, 100);
        form->picBar_MouseMove(qtk::kLeftButton, 0, 8000, 100);
        form->picBar_MouseMove(qtk::kLeftButton, 0, c.thumb, 100);
        ASSERT_FLOAT_EQ(form->picBlock.left(), c.thumb);
        // The frame and caption change on each move, but the picture waits for the release.
        EXPECT_EQ(st().window.CurFrame, c.frame) << "drag";
        EXPECT_EQ(form->lblImageID.caption(), std::to_string(c.frame + 1));
        form->picBar_MouseUp(qtk::kLeftButton, 0, c.thumb, 100);
        EXPECT_TRUE(showsFrame(name, c.frame));
    }
}

// Frame 1 puts the thumb at 1650, but reading that back gives 9 x 0.2 = 1.8, which is frame 2,
// because placing and reading use different formulas. The release reads the thumb, not its own x
// of 0.
TEST_F(SeekBarTest, TheMappingsAreNotInverse) {
    open(makeClip("ten.kvr", 10, 160, 120));
    st().window.CurFrame = 1;
    form->SynchronizeSeekBar();  // frame 1 at 2/10 of the travel
    form->imgBar_MouseUp(qtk::kLeftButton, 0, 0, 0);
    EXPECT_EQ(st().window.CurFrame, 2);  // 9 x 0.2 = 1.8
}

// After a step to frame 1 and the start of playback, a right click on the track at 6000 stops
// playback and forgets the marked hit. The thumb, the frame and the picture stay as they were.
TEST_F(SeekBarTest, ARightClickOnTheTrackStopsPlaybackAndForgetsTheHitOnly) {
    open(makeClip("ten.kvr", 10, 160, 120));
    form->imgRightStep_Click();
    form->imgRightPlay_Click();
    st().form.MarkedImagePath = folder.file("temp.bmp");
    const float thumb = form->picBlock.left();
    form->imgBar_MouseDown(qtk::kRightButton, 0, 6000, 100);
    form->imgBar_MouseUp(qtk::kRightButton, 0, 6000, 100);
    EXPECT_FALSE(form->tmrControlDisplay.enabled());
    EXPECT_TRUE(form->imgCplay.visible());
    EXPECT_EQ(st().form.MarkedImagePath, "");
    EXPECT_FLOAT_EQ(form->picBlock.left(), thumb);
    EXPECT_EQ(st().window.CurFrame, 1);
    EXPECT_TRUE(showsFrame("ten.kvr", 1));
}

// The press records the grab offset, 300, and captures the mouse on the bar. A move to 5250 then
// puts the thumb at 5250 - 300 = 4950, six tenths of the travel, and 9 x 0.6 = 5.4 gives frame 5.
TEST_F(SeekBarTest, ADragMovesFrameAndNumberAndShowsOnlyOnRelease) {
    open(makeClip("ten.kvr", 10, 160, 120));
    form->picBlock_MouseDown(qtk::kLeftButton, 0, 300, 100);
    EXPECT_TRUE(form->DraggingThumb);
    EXPECT_EQ(qtk::captureControl(), &form->picBar);
    EXPECT_FLOAT_EQ(form->ThumbGrabX, 300);
    st().clip.ExtractedFrameIndex = 77;  // any extraction would overwrite it
    form->picBar_MouseMove(qtk::kLeftButton, 0, 300 + 4950, 100);
    EXPECT_FLOAT_EQ(form->picBlock.left(), 4950);
    EXPECT_EQ(st().window.CurFrame, 5);  // 9 x 0.6 = 5.4
    EXPECT_EQ(form->lblImageID.caption(), "6");
    EXPECT_FLOAT_EQ(form->lblImageID.left(), 2500 + 4950);
    EXPECT_EQ(st().clip.ExtractedFrameIndex, 77);
    EXPECT_TRUE(showsFrame("ten.kvr", 0));

    // The release ends the drag, frees the capture, and only now extracts and shows frame 5.
    form->picBar_MouseUp(qtk::kLeftButton, 0, 300 + 4950, 100);
    EXPECT_FALSE(form->DraggingThumb);
    EXPECT_EQ(qtk::captureControl(), nullptr);
    EXPECT_EQ(st().clip.ExtractedFrameIndex, 5);
    EXPECT_TRUE(showsFrame("ten.kvr", 5));
    // A second release outside a drag does nothing.
    st().clip.ExtractedFrameIndex = 77;
    form->picBar_MouseUp(qtk::kLeftButton, 0, 0, 0);
    EXPECT_EQ(st().clip.ExtractedFrameIndex, 77);
}

// Grabbed at 375, a move to x puts the left edge at x - 375, clamped to 0 to 8250. So 200 gives
// -175 and then 0, and 9000 gives 8625 and then 8250.
TEST_F(SeekBarTest, ADragBeyondEitherEndKeepsTheThumbAtThatEnd) {
    open(makeClip("ten.kvr", 10, 160, 120));
    struct Case {
        float x;
        float thumb;
        int frame;
    };
    for (Case c : {Case{-2000, 0, 0}, Case{200, 0, 0}, Case{9000, 8250, 9}, Case{15000, 8250, 9}}) {
        SCOPED_TRACE(c.x);
        form->picBlock_MouseDown(qtk::kLeftButton, 0, 375, 100);
        // A move inside the range comes first, so each final move starts from the middle of the
        // bar.
        form->picBar_MouseMove(qtk::kLeftButton, 0, 4000, 100);
        form->picBar_MouseMove(qtk::kLeftButton, 0, c.x, 100);
        EXPECT_FLOAT_EQ(form->picBlock.left(), c.thumb);
        EXPECT_EQ(st().window.CurFrame, c.frame);
        form->picBar_MouseUp(qtk::kLeftButton, 0, c.x, 100);
        EXPECT_TRUE(showsFrame("ten.kvr", c.frame));
    }
}

// The drag does not stop the timer, and the next tick continues from the frame the drag set, 5,
// giving 6.
TEST_F(SeekBarTest, GrabbingDuringPlaybackKeepsItRunning) {
    open(makeClip("ten.kvr", 10, 160, 120));
    form->imgRightPlay_Click();
    form->picBlock_MouseDown(qtk::kLeftButton, 0, 100, 100);
    EXPECT_TRUE(form->tmrControlDisplay.enabled());
    form->picBar_MouseMove(qtk::kLeftButton, 0, 100 + 4950, 100);
    // The tick steps on from the frame the drag set.
    form->tmrControlDisplay_Timer();
    EXPECT_EQ(st().window.CurFrame, 6);
    form->picBar_MouseUp(qtk::kLeftButton, 0, 100 + 4950, 100);
}

// Either search flag blocks both the thumb press and the track click. No drag starts, the thumb
// and frame stay at 0, the marked hit is kept and playback goes on.
TEST_F(SeekBarTest, NeitherThumbNorTrackReactsDuringASearch) {
    open(makeClip("ten.kvr", 10, 160, 120));
    form->imgRightPlay_Click();
    st().form.SearchingForward = true;
    st().form.MarkedImagePath = "m";
    form->picBlock_MouseDown(qtk::kLeftButton, 0, 100, 100);
    EXPECT_FALSE(form->DraggingThumb);
    form->imgBar_MouseDown(qtk::kLeftButton, 0, 6000, 100);
    form->imgBar_MouseUp(qtk::kLeftButton, 0, 6000, 100);
    EXPECT_FLOAT_EQ(form->picBlock.left(), 0);
    EXPECT_EQ(st().window.CurFrame, 0);
    EXPECT_EQ(st().form.MarkedImagePath, "m");
    EXPECT_TRUE(form->tmrControlDisplay.enabled());
}

// The seek bar is not blocked while a search area is being drawn, unlike the step and jump
// buttons.
TEST_F(SeekBarTest, TheSeekBarWorksWhileTheSearchAreaIsDrawn) {
    open(makeClip("ten.kvr", 10, 160, 120));
    st().area.DrawingSearchArea = true;
    form->imgBar_MouseDown(qtk::kLeftButton, 0, 8999, 100);
    form->imgBar_MouseUp(qtk::kLeftButton, 0, 8999, 100);
    EXPECT_EQ(st().window.CurFrame, 9);
    EXPECT_TRUE(showsFrame("ten.kvr", 9));
}

// Without a clip nothing moves, no temporary picture file is written and no message box opens.
TEST_F(SeekBarTest, NothingMovesWithoutAClip) {
    form->picBlock_MouseDown(qtk::kLeftButton, 0, 100, 100);
    EXPECT_FALSE(form->DraggingThumb);
    form->imgBar_MouseDown(qtk::kLeftButton, 0, 6000, 100);
    form->imgBar_MouseUp(qtk::kLeftButton, 0, 6000, 100);
    EXPECT_FLOAT_EQ(form->picBlock.left(), 0);
    EXPECT_FALSE(qtk::fileExists(folder.file("Temp.jpg")));
    EXPECT_TRUE(modal->boxes().empty());
}

}  // namespace
}  // namespace quarrow_test
