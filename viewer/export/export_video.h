// The export dialog: the user picks one of seven exports starting at the frame
// on screen (the frame as a JPEG file, or 50, 100 or 200 frames as a KVR clip
// or a Windows Media video), chooses the target file and starts the export.
// It is shown without a modal wait while the main window is disabled, and
// every way of closing it enables the main window again.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "toolkit.h"

namespace quarrow {

class ClipExport;

inline constexpr const char* kExportCaption = "Save File";
inline constexpr const char* kKvrExplanation =
    "Exporting to a .KVR file will maintain the original image resolution. This file is suitable for review with "
    "the Quarrow Tamsel software.";
inline constexpr const char* kWmvExplanation =
    "Exporting to a .WMV file will compress the video to a smaller size.  This file is suitable for email or upload "
    "to the internet.";
inline constexpr const char* kKvrFilter = "KVR File(*.kvr)|*.kvr";
inline constexpr const char* kWmvFilter = "WMV File(*.wmv)|*.wmv";
inline constexpr const char* kJpgFilter = "Jpg File(*.jpg)|*.jpg";
inline constexpr const char* kClipCreatedText = "Quarrow Video File Successfully Created";
inline constexpr const char* kImageCreatedText = "Image File Successfully Created";
inline constexpr const char* kSaveTitle = "Save";
// The first line of the error box of choosing the target.
inline constexpr const char* kChangeErrorName = "ModuleName | ProcedureName";

// The path with its extension replaced by `ext`: everything after the last
// "." of the file name goes. A file name without a "." gets "." and `ext`
// appended, so a dot in a folder name never cuts the path.
std::string ReplaceExtension(const std::string& path, const std::string& ext);

class frmExportVideo : public qtk::Form {
public:
    explicit frmExportVideo(ClipExport& ex);

    // Controls at their design places (twips, in their container).
    qtk::Frame Frame1{*this, 225, 300, 7740, 8115, "Export Image or Video Clip (beginning at current picture)"};
    qtk::OptionButton optJPG{Frame1, 240, 480, 2655, 375, "Current Image(*.JPG)"};
    qtk::Label lblKVR{Frame1, 240, 1080, 2700, 255, "Quarrow Camera Video Clip(*.KVR)"};
    qtk::Frame fraKVR{Frame1, 225, 1635, 3135, 1815, "VideoType_KVR"};
    qtk::OptionButton optSave50KVR{fraKVR, 150, 495, 2730, 285, "50 images video clip"};
    qtk::OptionButton optSave100KVR{fraKVR, 135, 960, 2730, 285, "100 images video clip"};
    qtk::OptionButton optSave200KVR{fraKVR, 120, 1440, 2775, 285, "200 images video clip"};
    qtk::Label lblOutputKVR{Frame1, 210, 3960, 3120, 975};
    qtk::Label lblWMV{Frame1, 4350, 1080, 2550, 285, "Window Video Clip(*.WMV)"};
    qtk::Frame fraWMV{Frame1, 4395, 1635, 3120, 1815, "VideoType_WMV"};
    qtk::OptionButton optSave50WMV{fraWMV, 120, 480, 2880, 285, "50 images video clip"};
    qtk::OptionButton optSave100WMV{fraWMV, 120, 960, 2895, 285, "100 images video clip"};
    qtk::OptionButton optSave200WMV{fraWMV, 120, 1440, 2865, 285, "200 images video clip"};
    qtk::Label lblOutputWMV{Frame1, 4380, 3975, 3120, 975};
    qtk::Label lblEL{Frame1, 270, 5490, 1575, 255, "Export Location"};
    qtk::CommandButton cmdChageSaveAddr{Frame1, 255, 5925, 1215, 495, "&Change..."};
    qtk::Label lblExportAddress{Frame1, 270, 6585, 7215, 495};
    qtk::CommandButton cmdExportFile{Frame1, 6390, 7455, 1095, 495, "&Export"};
    qtk::CommonDialog dlgSaveAVI;

    // The seven options in the order the export tests them: KVR 50, 100,
    // 200, WMV 50, 100, 200, then the JPEG option.
    std::array<qtk::OptionButton*, 7> Options();

    // Handlers.
    void Form_Load();
    void optJPG_Click();
    void optSave50KVR_Click();
    void optSave100KVR_Click();
    void optSave200KVR_Click();
    void optSave50WMV_Click();
    void optSave100WMV_Click();
    void optSave200WMV_Click();
    void cmdChageSaveAddr_Click();
    void cmdExportFile_Click();
    void Form_QueryUnload(int16_t& Cancel, int16_t UnloadMode);

protected:
    // Each load starts from the design values: the controls are kept (a
    // handler may unload the window while its own button's click is running)
    // and put back instead.
    void createControls() override;

private:
    // The option family: adjusts a shown path's extension, then sets `chosen`
    // and clears the other six.
    void SelectOption(qtk::OptionButton& chosen, const char* ext);

    ClipExport& ex_;
};

}  // namespace quarrow
