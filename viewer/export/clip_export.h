// The clip export as the main window owns it for the run: the export dialog,
// the wait window, REELKIT's binding, and the export actions that work on the
// viewer's state.
#pragma once

#include <cstdint>
#include <string>

#include "export_video.h"
#include "reelkit_binding.h"
#include "state.h"
#include "toolkit.h"
#include "wait_window.h"

namespace quarrow {

// Messages of the exports that did not produce their file.
inline constexpr const char* kClipNotCreatedText = "The Quarrow video file could not be created:";
inline constexpr const char* kVideoNotCreatedText = "The Windows video file could not be created:";
inline constexpr const char* kEmptyFrameText = "The current picture has no image data in the clip. No file was written.";
inline constexpr const char* kTargetIsClipText =
    "The open clip cannot be replaced by its own export. Choose another file.";
inline constexpr const char* kTargetInUseText =
    "The file is in use by the program itself and cannot be replaced by an export. Choose another file.";

class ClipExport {
public:
    // `mainWindow` and `picture` are disabled while the dialog is open and
    // enabled again when it closes.
    ClipExport(ViewerState& state, qtk::Form& mainWindow, qtk::Control& picture);
    ClipExport(const ClipExport&) = delete;
    ClipExport& operator=(const ClipExport&) = delete;

    ViewerState& st;
    qtk::Form& Form1;
    qtk::Control& picShowAVI;
    ReelkitBinding reelkit;
    frmExportVideo exportVideo{*this};
    frmWait wait{*this};
};

// Frames a clip or video export of `Count` writes from the frame on screen:
// `Count`, or the frames left when fewer are.
int32_t ExportLength(const ViewerState& st, int16_t Count);

// Each action returns true when its file was written; otherwise it has told
// the user why in a critical message box.

// Copies the JPEG bytes of the frame on screen, as the clip stores them, into
// `Target` (replacing it).
bool SaveFrameAsJpg(ViewerState& st, const std::string& Target);
// Has TOAVI write up to `Count` frames from the frame on screen as a new clip.
bool ExportAviClip(ClipExport& ex, const std::string& Target, int16_t Count);
// Hides the dialog, shows the wait window and arms its timer with the job.
void StartWmvExport(ClipExport& ex, const std::string& Target, int16_t Count);

// Why no export may write `Target`, or "" when one may: it names the open
// clip itself, or a file mapped into this process (the program, a library it
// loaded), by any name or link.
std::string RefusedTargetText(const ViewerState& st, const std::string& Target);

}  // namespace quarrow
