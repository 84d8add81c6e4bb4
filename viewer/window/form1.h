// The viewer's main window: its controls at their design places, its fields,
// and the handlers and procedures behind its buttons, seek bar and timer.
// The handlers live in several form1_*.cpp files, one per command group.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "checked.h"
#include "frm_setting.h"
#include "clip_export.h"
#include "state.h"
#include "toolkit.h"

namespace quarrow {

inline constexpr const char* kWindowTitle = "Quarrow Tamsel 1.0";
inline constexpr const char* kOpenFilter = "Brevandt KVR File(*.KVR) | *.KVR";
inline constexpr const char* kInterfaceBitmap = "Quarrowtamsel Interface.BMP";
inline constexpr const char* kComparisonBitmap = "1.bmp";
inline constexpr const char* kMarkedPicture = "temp.bmp";

// Playback speeds: the name shown forwards (backwards has a leading "-") and
// the timer interval in milliseconds, slowest first.
struct PlaySpeedStep {
    const char* forward;
    const char* backward;
    int32_t interval;
};
inline constexpr std::array<PlaySpeedStep, 5> kPlaySpeeds{{
    {"1X", "-1X", 450},
    {"2X", "-2X", 350},
    {"3X", "-3X", 250},
    {"4X", "-4X", 150},
    {"5X", "-5X", 30},
}};

class Form1 : public qtk::Form {
public:
    Form1();
    ~Form1() override;

    // The viewer's state for the whole run; modules get it from here.
    ViewerState st;

    // ---- controls, containers before what they hold
    qtk::Frame fraBox{*this, 2520, 1080, 8970, 5415, "", 0};
    qtk::PictureBox picBase{fraBox, 0, 0, 7710, 4800};
    qtk::PictureBox picShowAVI{picBase, 0, 0, 5505, 3705};
    qtk::Shape ShaRect{picShowAVI, 720, 360, 1155, 1605};
    qtk::VScrollBar VS1{fraBox, 8520, 360, 300, 3345};
    qtk::HScrollBar HS1{fraBox, 330, 4890, 4350, 300};

    qtk::PictureBox picBar{*this, 2500, 6600, 9000, 245};
    qtk::Image imgBar{picBar, 0, 0, 9000, 225};
    qtk::PictureBox picBlock{picBar, 0, 0, 750, 225};
    qtk::Label lblImageID{*this, 2530, 6825, 180, 270};

    qtk::Image imgFile{*this, 495, 7215, 555, 795};
    qtk::Image imgSetting{*this, 1410, 7215, 555, 780};
    qtk::Image imgSave{*this, 2415, 7215, 555, 765};
    qtk::Image imgBegin{*this, 3450, 7215, 450, 765};
    qtk::Image imgEnd{*this, 4095, 7215, 450, 765};
    qtk::Image imgLeftStep{*this, 5040, 7215, 450, 765};
    qtk::Image imgRightStep{*this, 5715, 7215, 450, 765};
    qtk::Image imgLeftPlay{*this, 6840, 7230, 360, 765};
    qtk::Image imgPausePlay{*this, 7380, 7215, 555, 765};
    qtk::Image imgRightPlay{*this, 8160, 7230, 360, 765};
    qtk::Image imgLeftSearch{*this, 9240, 7215, 450, 765};
    qtk::Image imgRightSearch{*this, 9885, 7215, 435, 765};
    qtk::Image imgZoomOut{*this, 10980, 7215, 450, 765};
    qtk::Image imgZoomIn{*this, 11565, 7215, 450, 765};

    // Speed indicators: under the caption picture while playback is stopped.
    qtk::Image img1XN{*this, 6765, 8115, 285, 135};
    qtk::Image img2XN{*this, 6765, 8115, 285, 135};
    qtk::Image img3XN{*this, 6765, 8115, 285, 135};
    qtk::Image img4XN{*this, 6765, 8115, 285, 135};
    qtk::Image img5XN{*this, 6765, 8115, 285, 135};
    qtk::Image img1X{*this, 8250, 8115, 210, 135};
    qtk::Image img2X{*this, 8250, 8115, 225, 135};
    qtk::Image img3X{*this, 8250, 8115, 225, 135};
    qtk::Image img4X{*this, 8250, 8115, 225, 135};
    qtk::Image img5X{*this, 8250, 8115, 225, 135};

    qtk::Image imgCfile{*this, 555, 8115, 390, 135};
    qtk::Image imgCsetting{*this, 1245, 8115, 825, 165};
    qtk::Image imgCsave{*this, 2445, 8115, 480, 165};
    qtk::Image imgCbe{*this, 3510, 8115, 1050, 165};
    qtk::Image imgCstep{*this, 4860, 8115, 1470, 165};
    qtk::Image imgCplay{*this, 6735, 8115, 1980, 165};
    qtk::Image imgCsearch{*this, 9120, 8115, 1500, 165};
    qtk::Image imgCzoom{*this, 11250, 8115, 510, 165};

    qtk::Timer tmrControlDisplay{*this};
    qtk::CommonDialog dlgOpenAVI;

    // The export dialog, the wait window and REELKIT, for the run.
    ClipExport Export{st, *this, picShowAVI};

    // Added at start-up; holds the interface bitmap and is never shown.
    std::unique_ptr<qtk::PictureBox> pic;

    // ---- fields of this window alone
    std::string PlaySpeed;  // "" stopped, "1X".."5X" forwards, "-1X".."-5X" backwards
    bool DraggingThumb = false;
    float ThumbGrabX = 0.0f;  // twips
    float ThumbGrabY = 0.0f;

    // ---- start-up and closing (form1_layout.cpp, form1_close.cpp)
    void Form_Load();
    void Form_QueryUnload(int16_t& Cancel, int16_t UnloadMode);
    // The temporary files of the program's folder, in the order they are
    // deleted at closing: the picture named now, the comparison bitmap, the
    // marked hit picture.
    std::vector<std::string> TemporaryFiles() const;
    // Deletes those that exist, in that order.
    void DeleteTemporaryFiles();

    // ---- export (viewer/export/form1_export.cpp)
    void imgSave_Click();

    // ---- opening (form1_open.cpp)
    void imgFile_Click();

    // ---- display (form1_display.cpp)
    void ShowCurrentFrame();
    // ShowCurrentFrame for the frame-change commands: only when the file
    // exists, and a picture that cannot be loaded leaves the one on screen.
    void ShowFrameIfPresent();

    // ---- stepping and jumping (form1_stepping.cpp)
    void StepFrameBackward();
    void StepFrameForward();
    void imgBegin_Click();
    void imgEnd_Click();
    void imgLeftStep_Click();
    void imgRightStep_Click();

    // ---- playback (form1_playback.cpp)
    void StopPlayback();
    void imgRightPlay_Click();
    void imgLeftPlay_Click();
    void imgPausePlay_Click();
    void tmrControlDisplay_Timer();

    // ---- motion search (viewer/search/motion_search.cpp)
    void imgLeftSearch_Click();
    void imgRightSearch_Click();

    // ---- seek bar (form1_seekbar.cpp)
    void SynchronizeSeekBar();
    void picBlock_MouseDown(int16_t Button, int16_t Shift, float X, float Y);
    void picBar_MouseMove(int16_t Button, int16_t Shift, float X, float Y);
    void picBar_MouseUp(int16_t Button, int16_t Shift, float X, float Y);
    void imgBar_MouseDown(int16_t Button, int16_t Shift, float X, float Y);
    void imgBar_MouseUp(int16_t Button, int16_t Shift, float X, float Y);

    // ---- zoom and pan (form1_zoom.cpp)
    void imgZoomIn_Click();
    void imgZoomOut_Click();
    void ApplyZoom(int16_t z);
    void SetupScrollBars();
    void HS1_Scroll();
    void HS1_Change();
    void VS1_Scroll();
    void VS1_Change();
    void HS1_GotFocus();
    void VS1_GotFocus();

    // ---- drawing the search area (viewer/search/draw_area.cpp)
    float BoxAnchorX = 0.0f;  // where the drag began, canvas pixels
    float BoxAnchorY = 0.0f;
    bool BoxLargeEnough = false;  // the band has once measured 16 x 16 pixels
    void picShowAVI_MouseDown(int16_t Button, int16_t Shift, float X, float Y);
    void picShowAVI_MouseMove(int16_t Button, int16_t Shift, float X, float Y);
    void picShowAVI_MouseUp(int16_t Button, int16_t Shift, float X, float Y);

    // ---- the settings dialog (viewer/search/frm_setting.cpp)
    void imgSetting_Click();
    frmSetting settings{*this};

    // ---- shared by the commands
    // A clip is open, no search area is being drawn and no search runs.
    bool CommandGuard() const;
    bool SearchRuns() const { return st.form.SearchingForward || st.form.SearchingBackward; }
    // Clears MarkedImagePath when it names a picture.
    void ForgetMarkedImage();
    // Paints the canvas's picture, source PictureWidth x PictureHeight, into
    // the rectangle at 0, 0 of the given size (twips), growing a canvas that
    // is smaller than that rectangle so the whole painting stays on it.
    void PaintCanvas(float width, float height);

    // The playback indicators in speed order.
    std::array<qtk::Image*, 5> ForwardIndicators() { return {&img1X, &img2X, &img3X, &img4X, &img5X}; }
    std::array<qtk::Image*, 5> BackwardIndicators() { return {&img1XN, &img2XN, &img3XN, &img4XN, &img5XN}; }

private:
    void LoadArtwork();
    void StartOrSpeedUp(bool forward);
    // The canvas placed from a scroll bar's value.
    void PanHorizontally();
    void PanVertically();
    // Drawing mode is on and the canvas shows the crosshair.
    bool DrawingArmed() const;
    bool secondInstance_ = false;
};

}  // namespace quarrow
