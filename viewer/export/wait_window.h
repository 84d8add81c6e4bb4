// The wait window of the Windows Media export: a borderless teal box saying
// "Converting ...Please wait!" while the export holds the thread. Its one-shot
// timer runs the armed job once the export button's handler has returned.
#pragma once

#include <cstdint>

#include "toolkit.h"

namespace quarrow {

class ClipExport;

inline constexpr const char* kWaitText = "Converting ...Please wait!";
inline constexpr qtk::Color kWaitBackColor = qtk::rgb(0, 128, 128);

class frmWait : public qtk::Form {
public:
    explicit frmWait(ClipExport& ex);

    qtk::Label lblWait{*this, 480, 480, 2895, 345, kWaitText};
    qtk::Timer tmrWMV{*this};

    void tmrWMV_Timer();
    void Form_QueryUnload(int16_t& Cancel, int16_t UnloadMode);

    // Returns once the window is on screen with its text drawn, for a caller
    // that is about to hold the thread; at once when it is not shown (hidden,
    // unloaded).
    void PaintNow();

protected:
    void createControls() override;

private:
    ClipExport& ex_;
};

}  // namespace quarrow
