/*
 * Builds and runs the export dialog: the constructor styles the controls, sets the keyboard order
 * and binds each event to its handler. Form_Load selects the JPEG option and keeps the export
 * button off until cmdChageSaveAddr_Click has taken a file name from the save dialog. Each option
 * click makes its option the only one chosen and gives the shown path that option's extension.
 * cmdExportFile_Click runs the chosen export: a clip or a JPEG is written at once and the dialog
 * unloads; a Windows Media export is handed to the wait window. On unload the main window and
 * picture are enabled again.
 */
#include <QWidget>

#include "clip_export.h"
#include "export_video.h"

namespace quarrow {

namespace {

const qtk::Font kFrameFont{"Arial", 12, true};
const qtk::Font kJpgOptionFont{"Arial", 9, true};
const qtk::Font kExplanationFont{"Arial", 9.75, false};
const qtk::Font kTypeFrameFont{"Arial", 11.25, false};
const qtk::Font kOptionFont{"Arial", 11.25, true};
const qtk::Font kLabelFont{"Arial", 11.25, false};
const qtk::Font kButtonFont{"Arial", 11.25, true};

}  // namespace

// Only '/' ends a folder, so a dot in a folder name is not taken for the extension: "/a/b.kvr"
// with "jpg" gives "/a/b.jpg", while "/a.d/clip" finds its dot at 2, before nameStart 5, and gives
// "/a.d/clip.jpg".
std::string ReplaceExtension(const std::string& path, const std::string& ext) {
    const size_t slash = path.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < nameStart) return path + "." + ext;
    return path.substr(0, dot + 1) + ext;
}

frmExportVideo::frmExportVideo(ClipExport& ex) : ex_(ex) {
    setCaption(kExportCaption);
    setBorderStyle(qtk::FormBorder::FixedDialog);
    setMinButton(false);
    setMaxButton(false);
    setShowInTaskbar(false);
    setClientSize(8235, 8850);
    setStartUpPosition(qtk::StartUpPosition::WindowsDefault);

    Frame1.setFont(kFrameFont);
    Frame1.setForeColor(qtk::kBlack);
    optJPG.setFont(kJpgOptionFont);
    lblKVR.setFont(kExplanationFont);
    lblOutputKVR.setFont(kExplanationFont);
    lblWMV.setFont(kExplanationFont);
    lblOutputWMV.setFont(kExplanationFont);
    fraKVR.setFont(kTypeFrameFont);
    fraWMV.setFont(kTypeFrameFont);
    // optJPG is skipped here so it keeps the smaller font set for it above.
    for (qtk::OptionButton* o : Options()) {
        o->setForeColor(qtk::kBlack);
        if (o != &optJPG) o->setFont(kOptionFont);
    }
    for (qtk::Label* l : {&lblKVR, &lblOutputKVR, &lblWMV, &lblOutputWMV, &lblEL}) l->setForeColor(qtk::kBlack);
    // At 13 pixels Arial's widths cannot hold these two texts in their boxes:
    // the explanation wraps to five lines where four fit, and the clip type
    // needs 204 pixels on its one 180-pixel line. They show one and two
    // pixels smaller, the least that fits.
    lblOutputKVR.setFontShrink(1);
    lblKVR.setFontShrink(2);
    lblEL.setFont(kLabelFont);
    lblExportAddress.setFont(kLabelFont);
    lblExportAddress.setForeColor(qtk::kSysWindowText);
    lblExportAddress.setBorderStyle(1);
    cmdChageSaveAddr.setFont(kButtonFont);
    cmdExportFile.setFont(kButtonFont);

    // Keyboard order: the JPEG option, the two buttons, then the KVR and the
    // Windows Media options.
    const std::array<QWidget*, 9> tabOrder{optJPG.widget(),        cmdChageSaveAddr.widget(), cmdExportFile.widget(),
                                           optSave50KVR.widget(),  optSave100KVR.widget(),    optSave200KVR.widget(),
                                           optSave50WMV.widget(),  optSave100WMV.widget(),    optSave200WMV.widget()};
    // Each control is chained to the next, giving the nine-step order listed above.
    for (size_t i = 0; i + 1 < tabOrder.size(); ++i) QWidget::setTabOrder(tabOrder[i], tabOrder[i + 1]);

    onLoad = [this] { Form_Load(); };
    onQueryUnload = [this](int16_t& cancel, int16_t mode) { Form_QueryUnload(cancel, mode); };
    optJPG.onClick = [this] { optJPG_Click(); };
    optSave50KVR.onClick = [this] { optSave50KVR_Click(); };
    optSave100KVR.onClick = [this] { optSave100KVR_Click(); };
    optSave200KVR.onClick = [this] { optSave200KVR_Click(); };
    optSave50WMV.onClick = [this] { optSave50WMV_Click(); };
    optSave100WMV.onClick = [this] { optSave100WMV_Click(); };
    optSave200WMV.onClick = [this] { optSave200WMV_Click(); };
    cmdChageSaveAddr.onClick = [this] { cmdChageSaveAddr_Click(); };
    cmdExportFile.onClick = [this] { cmdExportFile_Click(); };
}

std::array<qtk::OptionButton*, 7> frmExportVideo::Options() {
    return {&optSave50KVR, &optSave100KVR, &optSave200KVR, &optSave50WMV,
            &optSave100WMV, &optSave200WMV, &optJPG};
}

// Puts every option, caption and button back to unchosen, blank and enabled, and starts from a
// fresh save dialog.
void frmExportVideo::createControls() {
    for (qtk::OptionButton* o : Options()) {
        o->setValue(false);
        o->setEnabled(true);
    }
    lblOutputKVR.setCaption("");
    lblOutputWMV.setCaption("");
    lblExportAddress.setCaption("");
    fraKVR.setEnabled(true);
    fraWMV.setEnabled(true);
    cmdChageSaveAddr.setEnabled(true);
    cmdExportFile.setEnabled(true);
    dlgSaveAVI = qtk::CommonDialog{};
}

void frmExportVideo::Form_Load() {
    lblOutputKVR.setCaption(kKvrExplanation);
    lblOutputWMV.setCaption(kWmvExplanation);
    optJPG.setValue(true);
    fraWMV.setEnabled(true);
    fraKVR.setEnabled(true);
    // There is no target yet; cmdChageSaveAddr_Click enables the button once a name is chosen.
    cmdExportFile.setEnabled(false);
}

// Without a shown path only the choice changes. The chosen option is set before the others are
// cleared, so exactly one stays selected.
void frmExportVideo::SelectOption(qtk::OptionButton& chosen, const char* ext) {
    const std::string shown = lblExportAddress.caption();
    if (!shown.empty()) lblExportAddress.setCaption(ReplaceExtension(shown, ext));
    chosen.setValue(true);
    for (qtk::OptionButton* o : Options())
        if (o != &chosen) o->setValue(false);
}

void frmExportVideo::optJPG_Click() { SelectOption(optJPG, "jpg"); }
void frmExportVideo::optSave50KVR_Click() { SelectOption(optSave50KVR, "kvr"); }
void frmExportVideo::optSave100KVR_Click() { SelectOption(optSave100KVR, "kvr"); }
void frmExportVideo::optSave200KVR_Click() { SelectOption(optSave200KVR, "kvr"); }
void frmExportVideo::optSave50WMV_Click() { SelectOption(optSave50WMV, "wmv"); }
void frmExportVideo::optSave100WMV_Click() { SelectOption(optSave100WMV, "wmv"); }
void frmExportVideo::optSave200WMV_Click() { SelectOption(optSave200WMV, "wmv"); }

void frmExportVideo::cmdChageSaveAddr_Click() {
    if (!ex_.st.window.AviLoaded) return;
    try {
        // With no option chosen the filter stays as it last was.
        if (optSave50KVR.value() || optSave100KVR.value() || optSave200KVR.value())
            dlgSaveAVI.filter = kKvrFilter;
        else if (optSave50WMV.value() || optSave100WMV.value() || optSave200WMV.value())
            dlgSaveAVI.filter = kWmvFilter;
        else if (optJPG.value())
            dlgSaveAVI.filter = kJpgFilter;
        dlgSaveAVI.flags = 1;
        dlgSaveAVI.maxFileSize = 1000;
        dlgSaveAVI.showSave();
        const std::string chosen = dlgSaveAVI.fileName;
        // An empty or shorter name, as from a cancelled dialog, leaves the shown path and the
        // export button as they were.
        if (chosen.size() >= 3) {
            dlgSaveAVI.fileName = "";
            lblExportAddress.setCaption(chosen);
            cmdExportFile.setEnabled(true);
        }
    } catch (const qtk::Failure& f) {
        qtk::msgBox(qtk::errorBoxText(kChangeErrorName, f), qtk::MsgIcon::Critical);
    }
}

void frmExportVideo::cmdExportFile_Click() {
    if (!ex_.st.window.AviLoaded) return;
    // Off before any export runs, so a second click cannot start another; on the Windows Media
    // path it stays off because the dialog is hidden.
    cmdExportFile.setEnabled(false);
    const std::string path = lblExportAddress.caption();
    struct Choice {
        qtk::OptionButton* option;
        int16_t count;
    };
    const std::array<Choice, 3> clips{{{&optSave50KVR, 50}, {&optSave100KVR, 100}, {&optSave200KVR, 200}}};
    const std::array<Choice, 3> videos{{{&optSave50WMV, 50}, {&optSave100WMV, 100}, {&optSave200WMV, 200}}};
    // The first chosen option wins, clips before videos before JPEG. ExportAviClip has already
    // shown its own box on failure, so only success is reported here, and the dialog unloads
    // either way.
    for (const Choice& c : clips) {
        if (!c.option->value()) continue;
        if (ExportAviClip(ex_, path, c.count)) qtk::msgBox(kClipCreatedText, qtk::MsgIcon::None, kSaveTitle);
        unload();
        return;
    }
    // No unload here: StartWmvExport hides the dialog and the wait window's timer carries the job
    // on.
    for (const Choice& c : videos) {
        if (!c.option->value()) continue;
        StartWmvExport(ex_, path, c.count);
        return;
    }
    if (optJPG.value()) {
        if (SaveFrameAsJpg(ex_.st, path)) qtk::msgBox(kImageCreatedText, qtk::MsgIcon::None, kSaveTitle);
        unload();
    }
}

// Cancel is never set, so closing is never refused; this undoes the disabling that the dialog's
// opening applies to the main window and picture.
void frmExportVideo::Form_QueryUnload(int16_t& /*Cancel*/, int16_t /*UnloadMode*/) {
    ex_.Form1.setEnabled(true);
    ex_.picShowAVI.setEnabled(true);
}

}  // namespace quarrow
