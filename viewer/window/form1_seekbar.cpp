// The seek bar: the thumb follows the current frame, and dragging the thumb or
// clicking the track picks a frame.
#include <string>

#include "form1.h"
#include "separate_mjpg.h"

namespace quarrow {

namespace {

// The frame under the thumb: its position over the travel, times the last
// frame's index. The position and the fraction are held as the narrow types
// they have; the product is not: it goes from double straight to the frame
// number, since a float in between can turn 7.4999998 into 7.5 and so into 8.
int16_t frameUnderThumb(float thumbLeft, int16_t frameCount, int32_t travel) {
    const int16_t p = qtk::round16(thumbLeft);
    const float r = qtk::f32(static_cast<double>(p) / travel);
    const float last = static_cast<float>(frameCount - 1);
    return qtk::round16(static_cast<double>(last) * r);
}

}  // namespace

void Form1::SynchronizeSeekBar() {
    const int32_t n = st.window.FrameCount;
    const int32_t travel = st.form.SeekTrackLength;
    if (n >= 2) {
        if (st.window.CurFrame == 0) {
            picBlock.setLeft(0);
            lblImageID.setLeft(picBar.left());
        } else {
            const float r = qtk::f32(static_cast<double>(st.window.CurFrame + 1) / n);
            picBlock.setLeft(qtk::f32(static_cast<double>(r) * travel));
            lblImageID.setLeft(picBlock.left() + picBar.left());
        }
    } else if (n == 1) {
        picBlock.setLeft(static_cast<float>(travel));
        lblImageID.setLeft(picBar.left() + static_cast<float>(travel));
    }
    lblImageID.setCaption(std::to_string(st.window.CurFrame + 1));
}

void Form1::picBlock_MouseDown(int16_t Button, int16_t /*Shift*/, float X, float Y) {
    if (SearchRuns()) return;
    ForgetMarkedImage();
    if (st.window.AviLoaded && (Button & qtk::kLeftButton)) {
        DraggingThumb = true;
        qtk::setCapture(picBar);
        ThumbGrabX = X;
        ThumbGrabY = Y;
    }
}

void Form1::picBar_MouseMove(int16_t /*Button*/, int16_t /*Shift*/, float X, float /*Y*/) {
    if (!DraggingThumb) return;
    picBlock.setLeft(X - ThumbGrabX);
    const float end = qtk::f32(static_cast<double>(picBar.width()) - picBlock.width());
    if (X < picBlock.width()) {
        if (picBlock.left() < 0) picBlock.setLeft(0);
    } else if (X > end) {
        if (picBlock.left() > end) picBlock.setLeft(end);
    }
    st.window.CurFrame = frameUnderThumb(picBlock.left(), st.window.FrameCount, st.form.SeekTrackLength);
    lblImageID.setCaption(std::to_string(st.window.CurFrame + 1));
    lblImageID.setLeft(picBlock.left() + picBar.left());
}

void Form1::picBar_MouseUp(int16_t /*Button*/, int16_t /*Shift*/, float /*X*/, float /*Y*/) {
    if (!DraggingThumb) return;
    DraggingThumb = false;
    qtk::releaseCapture();
    try {
        st.window.FramePicFile = ExtractAviFrame(st, st.window.OpenFileName, st.window.CurFrame);
        ShowFrameIfPresent();
    } catch (const std::exception&) {
        // The drag has ended; a frame that cannot be had is passed over quietly.
    }
}

void Form1::imgBar_MouseDown(int16_t Button, int16_t /*Shift*/, float X, float /*Y*/) {
    if (SearchRuns()) return;
    ForgetMarkedImage();
    StopPlayback();
    if (st.window.AviLoaded && (Button & qtk::kLeftButton)) {
        if (X > picBar.width())
            picBlock.setLeft(picBar.width() - picBlock.width());
        else if (X < imgBar.left())
            picBlock.setLeft(0);
        else if (picBlock.left() > X)
            picBlock.setLeft(X);  // left of the thumb: its left edge to the click
        else
            picBlock.setLeft(X - picBlock.width());  // right of it: its right edge to the click
    }
    lblImageID.setLeft(picBlock.left() + picBar.left());
}

void Form1::imgBar_MouseUp(int16_t Button, int16_t /*Shift*/, float /*X*/, float /*Y*/) {
    if (SearchRuns()) return;
    ForgetMarkedImage();
    if (st.window.AviLoaded && (Button & qtk::kLeftButton)) {
        st.window.CurFrame = frameUnderThumb(picBlock.left(), st.window.FrameCount, st.form.SeekTrackLength);
        lblImageID.setCaption(std::to_string(st.window.CurFrame + 1));
        st.window.FramePicFile = ExtractAviFrame(st, st.window.OpenFileName, st.window.CurFrame);
        ShowFrameIfPresent();
    }
}

}  // namespace quarrow
