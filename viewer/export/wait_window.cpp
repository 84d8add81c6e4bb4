#include <QElapsedTimer>
#include <QWidget>
#include <QWindow>

#include "clip_export.h"
#include "export_outcome.h"
#include "wait_window.h"

namespace quarrow {

namespace {

// How long the tick waits for the window system to put the window on screen
// before the export takes the thread anyway.
constexpr int kExposeWaitMs = 1000;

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

void frmWait::PaintNow() {
    QWidget* w = widget();
    if (!visible() || !w) return;
    QElapsedTimer waited;
    waited.start();
    while (!(w->windowHandle() && w->windowHandle()->isExposed()) && waited.elapsed() < kExposeWaitMs) {
        qtk::doEvents();
        if (!visible()) return;
    }
    w->repaint();
}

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
