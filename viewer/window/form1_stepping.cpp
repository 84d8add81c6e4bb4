// One frame back or forward with wrap-around and end markers, and the four
// frame buttons.
#include "form1.h"
#include "separate_mjpg.h"

namespace quarrow {

bool Form1::CommandGuard() const { return st.window.AviLoaded && !st.area.DrawingSearchArea && !SearchRuns(); }

void Form1::ForgetMarkedImage() {
    if (!st.form.MarkedImagePath.empty()) st.form.MarkedImagePath = "";
}

void Form1::StepFrameBackward() {
    auto& w = st.window;
    const int32_t n = w.FrameCount;
    const int32_t c = w.CurFrame;
    w.CurFrame = qtk::sub16(c, 1);
    if (c == 0) {
        w.CurFrame = qtk::sub16(n, 1);
    } else if (c == 1) {
        w.FramePicFile = ExtractAviFrame(st, w.OpenFileName, w.CurFrame);
        SynchronizeSeekBar();
        w.CurFrame = qtk::narrow16(n);  // end marker: frame 0 is on screen
        return;
    } else if (c == -1) {
        w.CurFrame = qtk::sub16(n, 2);
    }
    SynchronizeSeekBar();
    w.FramePicFile = ExtractAviFrame(st, w.OpenFileName, w.CurFrame);
}

void Form1::StepFrameForward() {
    auto& w = st.window;
    const int32_t n = w.FrameCount;
    // Compared in 32 bits: from the end marker of a clip of 32767 frames the
    // next index and N + 1 lie just beyond 16 bits, and the step still wraps.
    const int32_t next = w.CurFrame + 1;
    if (next == n - 1) {
        w.CurFrame = qtk::narrow16(next);
        SynchronizeSeekBar();
        w.FramePicFile = ExtractAviFrame(st, w.OpenFileName, w.CurFrame);
        w.CurFrame = -1;  // end marker: the last frame is on screen
        return;
    }
    if (next == n)
        w.CurFrame = 0;
    else if (next == n + 1)
        w.CurFrame = 1;
    else
        w.CurFrame = qtk::narrow16(next);
    SynchronizeSeekBar();
    w.FramePicFile = ExtractAviFrame(st, w.OpenFileName, w.CurFrame);
}

namespace {

enum class Jump { First, Last };

void jumpTo(Form1& f, Jump where) {
    if (!f.CommandGuard()) return;
    f.ForgetMarkedImage();
    auto& w = f.st.window;
    if (w.FrameCount == 1) return;
    f.StopPlayback();
    w.CurFrame = where == Jump::First ? int16_t{0} : qtk::sub16(w.FrameCount, 1);
    f.SynchronizeSeekBar();
    w.FramePicFile = ExtractAviFrame(f.st, w.OpenFileName, w.CurFrame);
    f.ShowFrameIfPresent();
}

void stepAndShow(Form1& f, void (Form1::*step)()) {
    if (!f.CommandGuard()) return;
    f.ForgetMarkedImage();
    f.StopPlayback();
    (f.*step)();
    f.ShowFrameIfPresent();
}

}  // namespace

void Form1::imgBegin_Click() { jumpTo(*this, Jump::First); }

void Form1::imgEnd_Click() { jumpTo(*this, Jump::Last); }

void Form1::imgLeftStep_Click() { stepAndShow(*this, &Form1::StepFrameBackward); }

void Form1::imgRightStep_Click() { stepAndShow(*this, &Form1::StepFrameForward); }

}  // namespace quarrow
