// The settings dialog of the motion search: the sensitivity, and the search
// area that the user draws on the picture, confirms, resets or cancels. It is
// shown without a modal wait; the main window is disabled while it is open,
// except while the user draws.
#pragma once

#include <cstdint>

#include "toolkit.h"

namespace quarrow {

class Form1;

inline constexpr const char* kSettingCaption = "Settings";
inline constexpr const char* kSettingText =
    "The Motion Search feature will scan through your video clip to show you where activity has occurred. This is a "
    "quick way to find out where the game is without having to watch the entire video.";
inline constexpr const char* kSelectAreaText =
    "Click on the \"Motion Search Area\" button. Set the search area in your video window to look for changes in a "
    "specific area. Simply click and drag the red motion search box to the area you want to confine your search.";
inline constexpr const char* kSensitivityText =
    "Select the sensitivity level of the Motion Search feature. For a faster scan, use the LOW setting. Using the HIGH "
    "sentivity setting will take longer to scan for events, yet will result in a more accurate search.";
inline constexpr const char* kRestoreText = "Restore to default search area and sensitivity.";
inline constexpr const char* kSensitivityHigh = "High";
inline constexpr const char* kSensitivityMedium = "Medium";
inline constexpr const char* kSensitivityLow = "Low";

class frmSetting : public qtk::Form {
public:
    explicit frmSetting(Form1& main);

    // Controls at their design places (twips).
    qtk::Label lblSettingText{*this, 375, 255, 6570, 1170};
    qtk::Label lblSelectArea{*this, 360, 1935, 6600, 1155};
    qtk::CommandButton cmdSearchArea{*this, 300, 3180, 2730, 615, "&Set Motion Search Area"};
    qtk::Label lblSensitivity{*this, 375, 4365, 6645, 1215};
    qtk::ComboBox cmbSensitivity{*this, 360, 5595, 1695, 390};
    qtk::CommandButton cmdOK{*this, 5925, 5925, 975, 615, "&OK"};
    qtk::Label lblRestore{*this, 345, 6540, 4815, 360};
    qtk::CommandButton cmdDefault{*this, 330, 6990, 1095, 615, "&Default"};
    qtk::CommandButton cmdCancel{*this, 5985, 7455, 975, 615, "&Cancel"};

    // The dialog has been closed at least once in this run; it survives
    // unloading.
    bool ShownBefore = false;

    void Form_Load();
    void cmdOK_Click();
    void cmdCancel_Click();
    void cmdDefault_Click();
    void cmdSearchArea_Click();
    void Form_QueryUnload(int16_t& Cancel, int16_t UnloadMode);
    // The frame on screen painted anew into the canvas's kept picture, which
    // wipes what the drawing left on the screen.
    void RepaintFrame();

protected:
    // Each load starts with an empty list; the controls themselves are kept,
    // since a button's own click unloads the dialog.
    void createControls() override;

private:
    Form1& main_;
};

}  // namespace quarrow
