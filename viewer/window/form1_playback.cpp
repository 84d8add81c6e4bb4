// Playback: the playback state, the play and pause buttons and the tick.
#include "form1.h"

namespace quarrow {

void Form1::StopPlayback() {
    if (imgCplay.visible()) return;
    tmrControlDisplay.setEnabled(false);
    st.form.PlayingForward = false;
    st.form.PlayingBackward = false;
    PlaySpeed = "";
    imgCplay.show();
    for (qtk::Image* ind : ForwardIndicators()) ind->hide();
    for (qtk::Image* ind : BackwardIndicators()) ind->hide();
}

// A press in the running direction raises the speed by one step (5X wraps to
// 1X); a press while stopped or playing the other way starts at 1X.
void Form1::StartOrSpeedUp(bool forward) {
    if (!CommandGuard()) return;
    ForgetMarkedImage();
    if (st.window.FrameCount == 1) return;
    tmrControlDisplay.setEnabled(true);
    st.form.PlayingForward = forward;
    st.form.PlayingBackward = !forward;

    const auto own = forward ? ForwardIndicators() : BackwardIndicators();
    const auto other = forward ? BackwardIndicators() : ForwardIndicators();
    auto name = [forward](size_t i) { return forward ? kPlaySpeeds[i].forward : kPlaySpeeds[i].backward; };

    size_t next = 0;
    bool running = false;
    for (size_t i = 0; i < kPlaySpeeds.size(); ++i) {
        if (PlaySpeed == name(i)) {
            next = (i + 1) % kPlaySpeeds.size();
            running = true;
            break;
        }
    }
    tmrControlDisplay.setInterval(kPlaySpeeds[next].interval);
    own[next]->show();
    for (size_t i = 0; i < own.size(); ++i)
        if (i != next) own[i]->hide();
    if (!running) {
        for (qtk::Image* ind : other) ind->hide();
        imgCplay.hide();
    }
    PlaySpeed = name(next);
}

void Form1::imgRightPlay_Click() { StartOrSpeedUp(true); }

void Form1::imgLeftPlay_Click() { StartOrSpeedUp(false); }

void Form1::imgPausePlay_Click() {
    if (st.window.FrameCount == 1) return;
    ForgetMarkedImage();
    if (!st.form.SearchStopRequest) {
        st.form.SearchStopRequest = true;
        ShowFrameIfPresent();
    }
    StopPlayback();
}

void Form1::tmrControlDisplay_Timer() {
    try {
        if (st.form.PlayingBackward) {
            StepFrameBackward();
            if (st.window.CurFrame == st.window.FrameCount) StopPlayback();
        } else if (st.form.PlayingForward) {
            StepFrameForward();
            if (st.window.CurFrame == -1) StopPlayback();
        }
    } catch (...) {
        // A frame that cannot be extracted (the clip removed or cut short
        // since it was opened) ends playback; the failure is reported once.
        StopPlayback();
        throw;
    }
    ShowFrameIfPresent();
}

}  // namespace quarrow
