#include "clip_export.h"
#include "export_outcome.h"
#include "wait_window.h"

namespace quarrow {

namespace {

// The export holds the thread until the video is written, so the window must
// be on screen with its text before it starts, however long a loaded machine's
// window system takes to show it. Only a window system that never shows the
// window ends the wait this way.
constexpr std::chrono::seconds kNeverShownBound{60};

}  // namespace

frmWait::frmWait(ClipExport& ex) : ex_(ex) {
    setBorderStyle(qtk::FormBorder::None);
    setShowInTaskbar(false);
    setClientSize(3915, 1290);
    setBackColor(kWaitBackColor);
    setStartUpPosition(qtk::StartUpPosition::CenterOwner);
    lblWait.setBackColor(kWaitBackColor);
    lblWait.setFont(qtk::Font{"Arial", 12, true});
    onQueryUnload = [this](int16_t& cancel, int16_t mode) { Form_QueryUnload(cancel, mode); };
    tmrWMV.onTimer = [this] { tmrWMV_Timer(); };
}

void frmWait::createControls() {
    // Design values: enabled, interval 0, so it does not tick until armed.
    tmrWMV.setInterval(0);
    tmrWMV.setEnabled(true);
}

void frmWait::Form_QueryUnload(int16_t& /*Cancel*/, int16_t /*UnloadMode*/) {}

void frmWait::PaintNow() { paintOnScreen(kNeverShownBound); }

void frmWait::tmrWMV_Timer() {
    tmrWMV.setEnabled(false);
    PaintNow();

    const OpenSaveFile& job = ex_.st.window;
    const SeparateMJPG& clip = ex_.st.clip;
    std::string failure;
    try {
        failure = RefusedTargetText(ex_.st, job.WmvTargetFile);
        if (failure.empty()) {
            const TargetBefore before(job.WmvTargetFile);
            if (ex_.reelkit.TOWMV(job.WmvSourceFile, job.WmvTargetFile, 1, job.WmvStartFrame, job.WmvFrameCount,
                                  clip.AviWidth, clip.AviHeight) == 0)
                failure = FailedExportText(ExportFormat::Video, job.WmvTargetFile, before);
        }
    } catch (const qtk::Failure& f) {
        failure = qtk::errorBoxText("tmrWMV_Timer", f);
    }

    unload();
    ex_.exportVideo.unload();
    if (!failure.empty()) qtk::msgBox(failure, qtk::MsgIcon::Critical);
}

}  // namespace quarrow
