// The export actions. They start at the frame last extracted (the frame on
// screen), never at CurFrame, which holds an end marker after playback ran
// off either end of the clip.
#include <filesystem>
#include <vector>

#include "checked.h"
#include "clip_export.h"
#include "export_outcome.h"
#include "mapped_files.h"
#include "separate_mjpg.h"
#include "services.h"

namespace quarrow {

ClipExport::ClipExport(ViewerState& state, qtk::Form& mainWindow, qtk::Control& picture)
    : st(state), Form1(mainWindow), picShowAVI(picture) {}

int32_t ExportLength(const ViewerState& st, int16_t Count) {
    const int32_t left = qtk::sub32(st.clip.AviFrameCount, st.clip.ExtractedFrameIndex);
    return left < Count ? left : Count;
}

std::string RefusedTargetText(const ViewerState& st, const std::string& Target) {
    std::error_code ec;
    if (!Target.empty() && !st.clip.AviFileName.empty() &&
        std::filesystem::equivalent(Target, st.clip.AviFileName, ec) && !ec)
        return kTargetIsClipText;
    // Cutting a mapped file in place takes its pages from under the running
    // code: the process dies before any box could say what happened.
    if (!Target.empty() && platform::PathIsMappedIntoThisProcess(Target.c_str())) return kTargetInUseText;
    return "";
}

bool SaveFrameAsJpg(ViewerState& st, const std::string& Target) {
    const SeparateMJPG& clip = st.clip;
    if (clip.ExtractedFrameSize <= 0) {
        qtk::msgBox(kEmptyFrameText, qtk::MsgIcon::Critical);
        return false;
    }
    if (const std::string refused = RefusedTargetText(st, Target); !refused.empty()) {
        qtk::msgBox(refused, qtk::MsgIcon::Critical);
        return false;
    }
    try {
        // One read of the frame's bytes, one write.
        const std::vector<uint8_t> bytes =
            ReadFrameBytes(clip.AviFileName, clip.ExtractedFramePos, clip.ExtractedFrameSize);
        // A frame entirely past the clip's end gives nothing to write; one
        // that the clip holds only part of is not the frame, and a copy of
        // that part must not be called a created image.
        if (bytes.empty()) {
            qtk::msgBox(kEmptyFrameText, qtk::MsgIcon::Critical);
            return false;
        }
        if (bytes.size() < static_cast<size_t>(clip.ExtractedFrameSize))
            throw qtk::Failure(qtk::kErrInputPastEnd, "Input past end of file");
        qtk::writeWholeFile(Target, bytes.data(), bytes.size());
    } catch (const qtk::Failure& f) {
        qtk::msgBox(qtk::errorBoxText("SaveFrameAsJpg", f), qtk::MsgIcon::Critical);
        return false;
    }
    return true;
}

bool ExportAviClip(ClipExport& ex, const std::string& Target, int16_t Count) {
    const SeparateMJPG& clip = ex.st.clip;
    if (const std::string refused = RefusedTargetText(ex.st, Target); !refused.empty()) {
        qtk::msgBox(refused, qtk::MsgIcon::Critical);
        return false;
    }
    try {
        const int32_t n = ExportLength(ex.st, Count);
        const TargetBefore before(Target);
        if (ex.reelkit.TOAVI(clip.AviFileName, Target, clip.ExtractedFrameIndex, n, clip.AviWidth, clip.AviHeight) ==
            0) {
            qtk::msgBox(FailedExportText(ExportFormat::Clip, Target, before), qtk::MsgIcon::Critical);
            return false;
        }
    } catch (const qtk::Failure& f) {
        qtk::msgBox(qtk::errorBoxText("ExportAviClip", f), qtk::MsgIcon::Critical);
        return false;
    }
    return true;
}

void StartWmvExport(ClipExport& ex, const std::string& Target, int16_t Count) {
    ex.exportVideo.hide();
    ex.wait.show();
    ex.Form1.setEnabled(false);
    ex.picShowAVI.setEnabled(false);
    ex.wait.tmrWMV.setEnabled(true);
    ex.wait.tmrWMV.setInterval(10);

    OpenSaveFile& job = ex.st.window;
    job.WmvFrameCount = ExportLength(ex.st, Count);
    job.WmvSourceFile = ex.st.clip.AviFileName;
    job.WmvStartFrame = ex.st.clip.ExtractedFrameIndex;
    job.WmvTargetFile = Target;
}

}  // namespace quarrow
