// The settings dialog and the main window's settings button.
#include "frm_setting.h"

#include "draw_rectangle.h"
#include "form1.h"

namespace quarrow {

namespace {

const qtk::Font kLabelFont{"Arial", 12};
const qtk::Font kControlFont{"Arial", 11.25, true};

}  // namespace

frmSetting::frmSetting(Form1& main) : main_(main) {
    setCaption(kSettingCaption);
    setBorderStyle(qtk::FormBorder::FixedDialog);
    setMinButton(false);
    setMaxButton(false);
    setShowInTaskbar(false);
    setClientSize(7380, 8325);
    // "Set Motion Search Area" sends the user to drag a box on the picture,
    // which the dialog must not lie over: it opens beside the main window, or
    // where it covers the least of the picture.
    setStartUpClearOf(main, main.picShowAVI);

    for (qtk::Label* l : {&lblSettingText, &lblSelectArea, &lblSensitivity, &lblRestore}) {
        l->setFont(kLabelFont);
        l->setForeColor(qtk::kBlack);
    }
    for (qtk::CommandButton* b : {&cmdSearchArea, &cmdOK, &cmdDefault, &cmdCancel}) b->setFont(kControlFont);
    cmbSensitivity.setFont(kControlFont);
    cmbSensitivity.setBackColor(qtk::kSysButtonFace);
    // The labels take no focus; the first stop is "Set Motion Search Area".
    qtk::setTabOrder({&cmdSearchArea, &cmbSensitivity, &cmdDefault, &cmdOK, &cmdCancel});

    onLoad = [this] { Form_Load(); };
    onQueryUnload = [this](int16_t& cancel, int16_t mode) { Form_QueryUnload(cancel, mode); };
    cmdOK.onClick = [this] { cmdOK_Click(); };
    cmdCancel.onClick = [this] { cmdCancel_Click(); };
    cmdDefault.onClick = [this] { cmdDefault_Click(); };
    cmdSearchArea.onClick = [this] { cmdSearchArea_Click(); };
}

void frmSetting::createControls() {
    cmbSensitivity.clear();
    cmbSensitivity.setText("");
}

void frmSetting::Form_Load() {
    ViewerState& st = main_.st;
    lblSettingText.setCaption(kSettingText);
    lblSelectArea.setCaption(kSelectAreaText);
    lblSensitivity.setCaption(kSensitivityText);
    if (ShownBefore) {
        cmbSensitivity.setText(st.analysis.Sensitivity);
    } else {
        cmbSensitivity.setText(kSensitivityMedium);
        st.analysis.Sensitivity = kSensitivityMedium;
    }
    for (const char* level : {kSensitivityHigh, kSensitivityMedium, kSensitivityLow}) cmbSensitivity.addItem(level);
    lblRestore.setCaption(kRestoreText);
    st.area.DrawingSearchArea = false;
}

void frmSetting::cmdOK_Click() {
    ViewerState& st = main_.st;
    // Any text is taken; the comparison counts all but High and Low as Medium.
    st.analysis.Sensitivity = cmbSensitivity.text();
    const SearchAreaView view{main_.picBase, main_.picShowAVI, main_.ShaRect};
    HideAreaBox(view);
    ConfirmSearchArea(st, view);
    RepaintFrame();
    main_.picShowAVI.setEnabled(true);
    unload();
}

void frmSetting::cmdCancel_Click() {
    ViewerState& st = main_.st;
    cmbSensitivity.setText(st.analysis.Sensitivity);
    CancelSearchArea(st);
    RepaintFrame();
    unload();
}

void frmSetting::cmdDefault_Click() {
    ViewerState& st = main_.st;
    st.analysis.Sensitivity = kSensitivityMedium;
    cmbSensitivity.setText(kSensitivityMedium);
    DefaultSearchArea(st, SearchAreaView{main_.picBase, main_.picShowAVI, main_.ShaRect});
}

void frmSetting::cmdSearchArea_Click() {
    ViewerState& st = main_.st;
    if (!st.window.AviLoaded) return;
    st.area.DrawingSearchArea = true;
    main_.setEnabled(true);
    HideAreaBox(SearchAreaView{main_.picBase, main_.picShowAVI, main_.ShaRect});
    RepaintFrame();
    qtk::PictureBox& canvas = main_.picShowAVI;
    canvas.setMousePointer(qtk::kPointerCrosshair);
    canvas.setScaleMode(qtk::kScalePixels);
    canvas.setEnabled(true);
    canvas.setFocus();
}

void frmSetting::Form_QueryUnload(int16_t& /*Cancel*/, int16_t /*UnloadMode*/) {
    ViewerState& st = main_.st;
    st.area.DefaultDisplayRect = RECT{};
    main_.picShowAVI.setMousePointer(qtk::kPointerDefault);
    HideAreaBox(SearchAreaView{main_.picBase, main_.picShowAVI, main_.ShaRect});
    st.area.DrawingSearchArea = false;
    ShownBefore = true;
    main_.setEnabled(true);
    main_.picShowAVI.setEnabled(true);
    main_.setFocus();
}

void frmSetting::RepaintFrame() {
    main_.picShowAVI.setAutoRedraw(true);
    try {
        main_.ShowCurrentFrame();
    } catch (const qtk::Failure&) {
        // The picture on the canvas stays; what the drawing left on the
        // screen goes all the same.
        main_.picShowAVI.refresh();
    }
}

void Form1::imgSetting_Click() {
    if (SearchRuns()) return;
    const SearchAreaView view{picBase, picShowAVI, ShaRect};
    // A marked hit gives way to its plain frame: the area is set on the
    // picture as it is.
    auto restorePlainFrame = [this] {
        if (st.form.MarkedImagePath.empty()) return;
        st.form.MarkedImagePath = "";
        st.window.FramePicFile = st.form.HitFramePath;
        ShowCurrentFrame();
    };
    if (!st.form.SettingsOpened) {
        if (!st.window.AviLoaded || st.area.DrawingSearchArea) return;
        restorePlainFrame();
        StopPlayback();
        // The area kept since the open was measured in the view of that
        // moment; the zoom may have changed since.
        PrepareSearchArea(st, view);
        ShowAreaBox(view, st.area.DisplaySearchRect);
        setEnabled(false);
        settings.show();
        st.form.SettingsOpened = true;
    } else {
        restorePlainFrame();
        PrepareSearchArea(st, view);
        ShowAreaBox(view, st.area.DisplaySearchRect);
        settings.show();
        setEnabled(false);
    }
}

}  // namespace quarrow
