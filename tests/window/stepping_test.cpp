// Stepping with wrap-around and end markers, and the four frame buttons.
#include "window_fixture.h"

namespace quarrow_test {
namespace {

using SteppingTest = WindowTest;

// One row of the transition tables: CurFrame before, and for a backward and a
// forward step the frame extracted and CurFrame after.
struct Row {
    int before;
    int backFrame, backAfter;
    int fwdFrame, fwdAfter;
};

// Each row starts both steps from the same CurFrame, so backward and forward are checked
// independently of each other.
void checkTable(quarrow::Form1& form, const std::vector<Row>& rows) {
    auto& w = form.st.window;
    for (const Row& r : rows) {
        SCOPED_TRACE("from " + std::to_string(r.before));
        w.CurFrame = static_cast<int16_t>(r.before);
        form.StepFrameBackward();
        EXPECT_EQ(form.st.clip.ExtractedFrameIndex, r.backFrame);
        EXPECT_EQ(w.CurFrame, r.backAfter);
        // Thumb and number name the frame extracted, whatever marker is left.
        EXPECT_EQ(form.lblImageID.caption(), std::to_string(r.backFrame + 1));

        w.CurFrame = static_cast<int16_t>(r.before);
        form.StepFrameForward();
        EXPECT_EQ(form.st.clip.ExtractedFrameIndex, r.fwdFrame);
        EXPECT_EQ(w.CurFrame, r.fwdAfter);
        EXPECT_EQ(form.lblImageID.caption(), std::to_string(r.fwdFrame + 1));
    }
}

// Two markers stand for the ends. A backward step onto frame 0 leaves CurFrame at 10, the frame
// count, and a forward step onto frame 9 leaves -1. A marker then steps like the end it stands
// for: from 10 to 9 backward or 1 forward, and from -1 to 8 backward or 0 forward. Stepping back
// from 0 or on from 9 wraps without leaving a marker.
TEST_F(SteppingTest, TenFrameClipFollowsTheTransitionTable) {
    open(makeClip("ten.kvr", 10, 160, 120));
    checkTable(*form, {{0, 9, 9, 1, 1},
                {1, 0, 10, 2, 2},
                {2, 1, 1, 3, 3},
                {5, 4, 4, 6, 6},
                {7, 6, 6, 8, 8},
                {8, 7, 7, 9, -1},
                {9, 8, 8, 0, 0},
                {10, 9, 9, 1, 1},
                {-1, 8, 8, 0, 0}});
}

// A step taken from a marker lands on a plain index even when it reaches an end. With two frames,
// 2 forward shows frame 1 and leaves 1, and -1 backward shows frame 0 and leaves 0. With one frame
// every step shows frame 0 and leaves 0.
TEST_F(SteppingTest, ThreeTwoAndOneFrameClipsFollowTheirTables) {
    open(makeClip("three.kvr", 3, 160, 120));
    checkTable(*form, {{0, 2, 2, 1, 1}, {1, 0, 3, 2, -1}, {2, 1, 1, 0, 0}, {3, 2, 2, 1, 1}, {-1, 1, 1, 0, 0}});
    open(makeClip("two.kvr", 2, 160, 120));
    checkTable(*form, {{0, 1, 1, 1, -1}, {1, 0, 2, 0, 0}, {2, 1, 1, 1, 1}, {-1, 0, 0, 0, 0}});
    open(makeClip("one.kvr", 1, 160, 120));
    checkTable(*form, {{0, 0, 0, 0, 0}});
}

TEST_F(SteppingTest, StepButtonsShowTheFramesOfTheTable) {
    open(makeClip("ten.kvr", 10, 160, 120));
    auto& w = st().window;
    form->imgLeftStep_Click();  // from frame 0 back to the last frame
    EXPECT_EQ(w.CurFrame, 9);
    EXPECT_TRUE(showsFrame("ten.kvr", 9));
    EXPECT_FALSE(showsFrame("ten.kvr", 8));  // the frames can be told apart
    EXPECT_EQ(form->lblImageID.caption(), "10");

    // From 1, a back step shows frame 0 but leaves the marker 10, and the next back step wraps to
    // 9 as it would from 0.
    w.CurFrame = 1;
    form->imgLeftStep_Click();
    EXPECT_EQ(w.CurFrame, 10);
    EXPECT_TRUE(showsFrame("ten.kvr", 0));
    EXPECT_EQ(form->lblImageID.caption(), "1");
    form->imgLeftStep_Click();
    EXPECT_EQ(w.CurFrame, 9);
    EXPECT_TRUE(showsFrame("ten.kvr", 9));

    // From 8, a forward step shows frame 9 and leaves -1, and a back step from -1 goes to 8 as it
    // would from 9.
    w.CurFrame = 8;
    form->imgRightStep_Click();
    EXPECT_EQ(w.CurFrame, -1);
    EXPECT_TRUE(showsFrame("ten.kvr", 9));
    form->imgLeftStep_Click();
    EXPECT_EQ(w.CurFrame, 8);
    EXPECT_TRUE(showsFrame("ten.kvr", 8));
}

// The end button sets CurFrame to 9 rather than the marker -1 and puts the thumb at the right end,
// so the next forward step wraps to 0.
TEST_F(SteppingTest, JumpsGoToTheEndsAndTheLastFrameWrapsOnTheNextStep) {
    open(makeClip("ten.kvr", 10, 160, 120));
    form->imgEnd_Click();
    EXPECT_EQ(st().window.CurFrame, 9);
    EXPECT_TRUE(showsFrame("ten.kvr", 9));
    EXPECT_FLOAT_EQ(form->picBlock.left(), 8250);
    form->imgRightStep_Click();
    EXPECT_EQ(st().window.CurFrame, 0);
    EXPECT_TRUE(showsFrame("ten.kvr", 0));
    form->imgEnd_Click();
    form->imgBegin_Click();
    EXPECT_EQ(st().window.CurFrame, 0);
    EXPECT_TRUE(showsFrame("ten.kvr", 0));
    EXPECT_FLOAT_EQ(form->picBlock.left(), 0);
}

// With one frame, Begin and End only clear the marked hit and extract nothing. Either step
// extracts frame 0 again and puts it back on the cleared canvas.
TEST_F(SteppingTest, OneFrameClipJumpsOnlyForgetTheHitAndStepsReshowFrameZero) {
    open(makeClip("one.kvr", 1, 160, 120));
    const std::string marked = folder.file("temp.bmp");
    for (bool last : {false, true}) {
        st().form.MarkedImagePath = marked;
        st().clip.ExtractedFrameIndex = 77;  // an extraction would overwrite it
        last ? form->imgEnd_Click() : form->imgBegin_Click();
        EXPECT_EQ(st().form.MarkedImagePath, "");
        EXPECT_EQ(st().clip.ExtractedFrameIndex, 77);
    }
    for (bool right : {false, true}) {
        st().clip.ExtractedFrameIndex = 77;
        form->picShowAVI.clearPicture();
        right ? form->imgRightStep_Click() : form->imgLeftStep_Click();
        EXPECT_EQ(st().clip.ExtractedFrameIndex, 0);
        EXPECT_EQ(st().window.CurFrame, 0);
        EXPECT_TRUE(showsFrame("one.kvr", 0));
    }
}

TEST_F(SteppingTest, GuardedButtonsChangeNothingNotEvenTheMarkedHit) {
    open(makeClip("ten.kvr", 10, 160, 120));
    // Moving to frame 1 first means a reset to frame 0 would show in the checks.
    form->imgRightStep_Click();
    const std::string marked = folder.file("temp.bmp");
    struct Case {
        const char* what;
        bool loaded, drawing, fwd, bwd;
    };
    for (Case c : {Case{"no clip", false, false, false, false}, Case{"drawing", true, true, false, false},
                   Case{"forward search", true, false, true, false}, Case{"backward search", true, false, false, true}}) {
        // Each case sets one blocking condition, and under any of them all four buttons leave the
        // frame, the marked hit and the extraction as they were.
        SCOPED_TRACE(c.what);
        auto& s = st();
        s.window.AviLoaded = c.loaded;
        s.area.DrawingSearchArea = c.drawing;
        s.form.SearchingForward = c.fwd;
        s.form.SearchingBackward = c.bwd;
        s.form.MarkedImagePath = marked;
        s.clip.ExtractedFrameIndex = 77;
        for (auto click : {&quarrow::Form1::imgBegin_Click, &quarrow::Form1::imgEnd_Click, &quarrow::Form1::imgLeftStep_Click,
                           &quarrow::Form1::imgRightStep_Click}) {
            ((*form).*click)();
            EXPECT_EQ(s.window.CurFrame, 1);
            EXPECT_EQ(s.form.MarkedImagePath, marked);
            EXPECT_EQ(s.clip.ExtractedFrameIndex, 77);
        }
        EXPECT_TRUE(showsFrame("ten.kvr", 1));
    }
}

TEST_F(SteppingTest, StepOrJumpDuringPlaybackStopsItFirst) {
    open(makeClip("ten.kvr", 10, 160, 120));
    for (auto click : {&quarrow::Form1::imgLeftStep_Click, &quarrow::Form1::imgRightStep_Click, &quarrow::Form1::imgBegin_Click,
                       &quarrow::Form1::imgEnd_Click}) {
        // Each step or jump, pressed while forward playback runs, disables the timer, makes
        // imgCplay visible and clears the forward flag.
        form->imgRightPlay_Click();
        ASSERT_TRUE(form->tmrControlDisplay.enabled());
        ((*form).*click)();
        EXPECT_FALSE(form->tmrControlDisplay.enabled());
        EXPECT_TRUE(form->imgCplay.visible());
        EXPECT_FALSE(st().form.PlayingForward);
    }
}

TEST_F(SteppingTest, AFrameThatIsNoPictureKeepsThePreviousOneOnScreen) {
    open(makeClipWithBadFrame("bad.kvr", 4, 2));
    form->imgRightStep_Click();
    const QImage frame1 = form->picShowAVI.picture();
    // Stepping onto the bad frame still moves CurFrame and the caption, but the canvas keeps frame
    // 1 and no message box is raised.
    form->imgRightStep_Click();
    EXPECT_EQ(st().window.CurFrame, 2);
    EXPECT_EQ(form->lblImageID.caption(), "3");
    EXPECT_EQ(form->picShowAVI.picture(), frame1);
    EXPECT_TRUE(modal->boxes().empty());
    // The next step reaches the last frame, leaves -1, and the picture changes again.
    form->imgRightStep_Click();
    EXPECT_EQ(st().window.CurFrame, -1);
    EXPECT_NE(form->picShowAVI.picture(), frame1);
}

// A clip of 32767 frames, the most a 16-bit count holds: the steps from the
// end markers wrap like everywhere else. The frame table is made to name one
// frame for every index, so no large file is needed.
TEST_F(SteppingTest, TheLargestClipWrapsFromItsEndMarkers) {
    // Starts from a one-frame clip and points every table entry at its single frame, so any index
    // up to 32767 extracts a valid picture.
    open(makeClip("one.kvr", 1, 160, 120));
    auto& s = st();
    const int32_t pos = s.clip.FramePos[0], size = s.clip.FrameSize[0];
    s.clip.AviFrameCount = 32767;
    s.clip.FramePos.assign(32768, pos);
    s.clip.FrameSize.assign(32768, size);
    s.window.FrameCount = 32767;
    struct Case {
        int before, backAfter, fwdAfter;
    };
    // 32767 is the marker for frame 0 in a clip of this size, and it still fits the 16-bit
    // CurFrame. From it a back step goes to 32766 and a forward step to 1. The marker -1 stands
    // for the last frame, 32766. A back step from 1 leaves 32767, and a forward step from 32765
    // leaves -1.
    for (Case c : {Case{32767, 32766, 1}, Case{-1, 32765, 0}, Case{32765, 32764, -1}, Case{32766, 32765, 0},
                   Case{0, 32766, 1}, Case{1, 32767, 2}}) {
        SCOPED_TRACE(c.before);
        s.window.CurFrame = static_cast<int16_t>(c.before);
        form->StepFrameBackward();
        EXPECT_EQ(s.window.CurFrame, c.backAfter);
        s.window.CurFrame = static_cast<int16_t>(c.before);
        form->StepFrameForward();
        EXPECT_EQ(s.window.CurFrame, c.fwdAfter);
    }
}

}  // namespace
}  // namespace quarrow_test
