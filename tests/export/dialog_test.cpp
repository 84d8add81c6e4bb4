// The export dialog: its design, its fresh start at every opening, the option
// family with the extension rule, choosing the target, and closing it.
#include <QFont>
#include <QLabel>

#include <algorithm>
#include <QWidget>

#include "export_fixture.h"

namespace exptest {
namespace {

using quarrow::frmExportVideo;

// One row of the design table: the control, the widget expected as its parent, its left, top,
// width and height in the form's scale units, and the caption and font it must show.
struct Place {
    const char* name;
    qtk::Control* control;
    QWidget* container;
    float left, top, width, height;
    std::string caption;
    const char* font;
    double points;
    bool bold;
};

// Tries each captioned control kind in turn and returns the caption of the first kind that
// matches. Any other kind gives "?", so a row naming such a control fails the caption comparison
// instead of crashing.
std::string captionOf(qtk::Control* c) {
    if (auto* o = dynamic_cast<qtk::OptionButton*>(c)) return o->caption();
    if (auto* l = dynamic_cast<qtk::Label*>(c)) return l->caption();
    if (auto* f = dynamic_cast<qtk::Frame*>(c)) return f->caption();
    if (auto* b = dynamic_cast<qtk::CommandButton*>(c)) return b->caption();
    return "?";
}

using DialogTest = ExportTest;

// Checks the window's caption, scale, pixel size, fixed border and title buttons, then each
// control against its design row.
TEST_F(DialogTest, WindowAndControlsStandAtTheirDesignPlaces) {
    openClip(4, 0);
    openDialog();
    frmExportVideo& d = *dlg;
    EXPECT_EQ(d.caption(), "Save File");
    // A scale of 8235 by 8850 at 15 units a pixel gives the 549 by 590 pixels checked below.
    EXPECT_EQ(d.scaleWidth(), 8235);
    EXPECT_EQ(d.scaleHeight(), 8850);
    ASSERT_TRUE(d.widget());
    EXPECT_EQ(d.widget()->size(), QSize(549, 590));  // 15 twips a pixel
    EXPECT_EQ(d.widget()->minimumSize(), d.widget()->maximumSize()) << "a fixed border cannot be resized";
    const Qt::WindowFlags flags = d.widget()->windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);

    QWidget* form = d.widget();
    QWidget* frame1 = d.Frame1.widget();
    QWidget* kvr = d.fraKVR.widget();
    QWidget* wmv = d.fraWMV.widget();
    // Controls inside fraKVR and fraWMV are placed relative to those frames, not Frame1. For
    // example, optSave50KVR's left of 150 is measured from fraKVR, which itself starts at 225
    // inside Frame1. lblExportAddress expects "" because the dialog opens with no path.
    const std::vector<Place> table{
        {"Frame1", &d.Frame1, form, 225, 300, 7740, 8115,
         "Export Image or Video Clip (beginning at current picture)", "Arial", 12, true},
        {"optJPG", &d.optJPG, frame1, 240, 480, 2655, 375, "Current Image(*.JPG)", "Arial", 9, true},
        {"lblKVR", &d.lblKVR, frame1, 240, 1080, 2700, 255, "Quarrow Camera Video Clip(*.KVR)", "Arial", 9.75, false},
        {"fraKVR", &d.fraKVR, frame1, 225, 1635, 3135, 1815, "VideoType_KVR", "Arial", 11.25, false},
        {"optSave50KVR", &d.optSave50KVR, kvr, 150, 495, 2730, 285, "50 images video clip", "Arial", 11.25, true},
        {"optSave100KVR", &d.optSave100KVR, kvr, 135, 960, 2730, 285, "100 images video clip", "Arial", 11.25, true},
        {"optSave200KVR", &d.optSave200KVR, kvr, 120, 1440, 2775, 285, "200 images video clip", "Arial", 11.25, true},
        {"lblOutputKVR", &d.lblOutputKVR, frame1, 210, 3960, 3120, 975, quarrow::kKvrExplanation, "Arial", 9.75, false},
        {"lblWMV", &d.lblWMV, frame1, 4350, 1080, 2550, 285, "Window Video Clip(*.WMV)", "Arial", 9.75, false},
        {"fraWMV", &d.fraWMV, frame1, 4395, 1635, 3120, 1815, "VideoType_WMV", "Arial", 11.25, false},
        {"optSave50WMV", &d.optSave50WMV, wmv, 120, 480, 2880, 285, "50 images video clip", "Arial", 11.25, true},
        {"optSave100WMV", &d.optSave100WMV, wmv, 120, 960, 2895, 285, "100 images video clip", "Arial", 11.25, true},
        {"optSave200WMV", &d.optSave200WMV, wmv, 120, 1440, 2865, 285, "200 images video clip", "Arial", 11.25, true},
        {"lblOutputWMV", &d.lblOutputWMV, frame1, 4380, 3975, 3120, 975, quarrow::kWmvExplanation, "Arial", 9.75, false},
        {"lblEL", &d.lblEL, frame1, 270, 5490, 1575, 255, "Export Location", "Arial", 11.25, false},
        {"cmdChageSaveAddr", &d.cmdChageSaveAddr, frame1, 255, 5925, 1215, 495, "&Change...", "Arial", 11.25, true},
        {"lblExportAddress", &d.lblExportAddress, frame1, 270, 6585, 7215, 495, "", "Arial", 11.25, false},
        {"cmdExportFile", &d.cmdExportFile, frame1, 6390, 7455, 1095, 495, "&Export", "Arial", 11.25, true},
    };
    // SCOPED_TRACE puts the row's name into any failure message from this pass.
    for (const Place& p : table) {
        SCOPED_TRACE(p.name);
        // The parent check catches a control put in the wrong container even when its numbers
        // match.
        EXPECT_EQ(p.control->widget()->parentWidget(), p.container);
        EXPECT_EQ(p.control->left(), p.left);
        EXPECT_EQ(p.control->top(), p.top);
        EXPECT_EQ(p.control->width(), p.width);
        EXPECT_EQ(p.control->height(), p.height);
        EXPECT_EQ(captionOf(p.control), p.caption);
        const qtk::Font f = p.control->font();
        EXPECT_EQ(f.name, p.font);
        // EXPECT_DOUBLE_EQ allows a few units of rounding, so a size such as 9.75 still matches
        // after conversion through other units.
        EXPECT_DOUBLE_EQ(f.size, p.points);
        EXPECT_EQ(f.bold, p.bold);
    }
    // The explanations word-wrap inside their boxes.
    for (qtk::Label* l : {&d.lblOutputKVR, &d.lblOutputWMV}) {
        auto* label = qobject_cast<QLabel*>(l->widget());
        ASSERT_TRUE(label);
        EXPECT_TRUE(label->wordWrap());
    }
    // "size." is followed by two spaces.
    EXPECT_NE(d.lblOutputWMV.caption().find("size.  This"), std::string::npos);
}

// Walks Qt's focus chain from optJPG and records each of the nine listed widgets the first time it
// is reached. Frames, labels and the form are skipped, so only the relative order of the focusable
// controls is compared.
TEST_F(DialogTest, FocusMovesInTheDesignOrder) {
    openClip(4, 0);
    openDialog();
    frmExportVideo& d = *dlg;
    const std::vector<QWidget*> order{d.optJPG.widget(),        d.cmdChageSaveAddr.widget(), d.cmdExportFile.widget(),
                                      d.optSave50KVR.widget(),  d.optSave100KVR.widget(),    d.optSave200KVR.widget(),
                                      d.optSave50WMV.widget(),  d.optSave100WMV.widget(),    d.optSave200WMV.widget()};
    std::vector<QWidget*> seen;
    QWidget* w = order.front();
    // The loop ends when all nine are seen or after 200 steps. If the chain cycles without
    // reaching one of them, `seen` stays short and the comparison fails.
    for (int guard = 0; guard < 200 && seen.size() < order.size(); ++guard) {
        // Skipping widgets already seen keeps the chain's wrap-around back to optJPG from adding
        // it twice.
        if (std::find(order.begin(), order.end(), w) != order.end() &&
            std::find(seen.begin(), seen.end(), w) == seen.end())
            seen.push_back(w);
        w = w->nextInFocusChain();
    }
    EXPECT_EQ(seen, order);
}

// The seven options: each is set alone, across the three containers.
std::vector<qtk::OptionButton*> setOptions(frmExportVideo& d) {
    // Collects the options whose value is set, in the order d.Options() returns them. Tests
    // compare this with a one-element vector, so they prove exactly one option is set.
    std::vector<qtk::OptionButton*> out;
    for (qtk::OptionButton* o : d.Options())
        if (o->value()) out.push_back(o);
    return out;
}

// Each of three rounds leaves the dialog with optSave200WMV set and a path chosen. The next
// opening must still show only optJPG, no path and Export disabled.
TEST_F(DialogTest, EveryOpeningStartsWithTheJpegOptionNoPathAndExportDisabled) {
    openClip(4, 0);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        openDialog();
        EXPECT_TRUE(dlg->loaded());
        EXPECT_TRUE(dlg->visible());
        EXPECT_EQ(setOptions(*dlg), std::vector<qtk::OptionButton*>{&dlg->optJPG});
        EXPECT_EQ(dlg->lblExportAddress.caption(), "");
        EXPECT_FALSE(dlg->cmdExportFile.enabled());
        EXPECT_TRUE(dlg->fraKVR.enabled());
        EXPECT_TRUE(dlg->fraWMV.enabled());
        EXPECT_EQ(dlg->lblOutputKVR.caption(), quarrow::kKvrExplanation);
        EXPECT_EQ(dlg->lblOutputWMV.caption(), quarrow::kWmvExplanation);
        // Leave this opening in another state, then close it with its close box.
        dlg->optSave200WMV.setValue(true);
        // A chosen path enables Export, so the next round shows that the closed state did not
        // carry over.
        chooseTarget(file("other.wmv"));
        EXPECT_TRUE(dlg->cmdExportFile.enabled());
        // Closing through the control menu unloads the dialog and gives back both the main window
        // and its picture. The checks after the loop show it wrote no file and raised no box.
        dlg->requestUnload(qtk::kUnloadControlMenu);
        EXPECT_FALSE(dlg->loaded());
        EXPECT_TRUE(main.enabled());
        EXPECT_TRUE(main.picShowAVI.enabled());
    }
    EXPECT_FALSE(qtk::fileExists(file("other.wmv"))) << "the close box exports nothing";
    EXPECT_TRUE(modal->boxes().empty());
}

// The extension is replaced after the last dot of the file name. The old extension's case does not
// matter, and the new one is used as given: "DEER.JPG" becomes "DEER.wmv". A trailing dot just
// gets the extension appended.
TEST(ReplaceExtension, KeepsTheFileNameUpToItsLastDot) {
    struct Case {
        const char* path;
        const char* ext;
        const char* expected;
    };
    const Case cases[] = {
        {"/home/u/deer.jpg", "kvr", "/home/u/deer.kvr"},
        {"/home/u/a.b.jpg", "kvr", "/home/u/a.b.kvr"},
        {"/home/u/a.b.kvr", "wmv", "/home/u/a.b.wmv"},
        {"/home/u/DEER.JPG", "wmv", "/home/u/DEER.wmv"},
        {"/home/u/deer.", "jpg", "/home/u/deer.jpg"},
        // No dot in the file name: the extension is added, a dotted folder stays whole.
        {"/home/u.v/deer", "kvr", "/home/u.v/deer.kvr"},
        {"deer", "jpg", "deer.jpg"},
    };
    // Streaming c.path labels the failing case.
    for (const Case& c : cases) EXPECT_EQ(quarrow::ReplaceExtension(c.path, c.ext), c.expected) << c.path;
}

// A shown path sits in a folder named "x.y" and has the file name "a.b.jpg". Each option change
// must rewrite only the final extension; for example, optSave50KVR turns dir/a.b.jpg into
// dir/a.b.kvr, keeping both inner dots.
TEST_F(DialogTest, OptionsSetOneAndRewriteOnlyTheExtensionOfAShownPath) {
    openClip(4, 0);
    openDialog();
    frmExportVideo& d = *dlg;
    // With no path shown only the selection changes.
    d.optSave100KVR.setValue(true);
    EXPECT_EQ(setOptions(d), std::vector<qtk::OptionButton*>{&d.optSave100KVR});
    EXPECT_EQ(d.lblExportAddress.caption(), "");

    // Choosing JPG first makes the path chosen next start out as .jpg.
    d.optJPG.setValue(true);
    const std::string dir = file("x.y");  // a folder with a dot
    chooseTarget(dir + "/a.b.jpg");
    // ASSERT, because every later step compares against this starting path.
    ASSERT_EQ(d.lblExportAddress.caption(), dir + "/a.b.jpg");
    struct Step {
        qtk::OptionButton* option;
        const char* expected;
    };
    const Step steps[] = {
        {&d.optSave50KVR, "/a.b.kvr"},  {&d.optSave50WMV, "/a.b.wmv"},  {&d.optSave200KVR, "/a.b.kvr"},
        {&d.optSave100WMV, "/a.b.wmv"}, {&d.optSave100KVR, "/a.b.kvr"}, {&d.optSave200WMV, "/a.b.wmv"},
        {&d.optJPG, "/a.b.jpg"},
    };
    for (const Step& s : steps) {
        s.option->setValue(true);
        EXPECT_EQ(d.lblExportAddress.caption(), dir + s.expected);
        // The options sit in three containers: Frame1, fraKVR and fraWMV. Only the option just set
        // may stay set, so setting one clears the others across all three.
        EXPECT_EQ(setOptions(d), std::vector<qtk::OptionButton*>{s.option}) << s.expected;
    }
    // Export stays enabled throughout because a path is shown at every step.
    EXPECT_TRUE(d.cmdExportFile.enabled());
}

// The save dialog's filter follows the option's family: Jpg, KVR or WMV. The number of images in a
// clip plays no part.
TEST_F(DialogTest, TheSaveDialogOffersTheFilterOfTheSelectedOption) {
    openClip(4, 0);
    openDialog();
    frmExportVideo& d = *dlg;
    struct Case {
        qtk::OptionButton* option;
        const char* filter;
    };
    const Case cases[] = {
        {&d.optJPG, "Jpg File(*.jpg)|*.jpg"},        {&d.optSave50KVR, "KVR File(*.kvr)|*.kvr"},
        {&d.optSave100KVR, "KVR File(*.kvr)|*.kvr"}, {&d.optSave200KVR, "KVR File(*.kvr)|*.kvr"},
        {&d.optSave50WMV, "WMV File(*.wmv)|*.wmv"},  {&d.optSave100WMV, "WMV File(*.wmv)|*.wmv"},
        {&d.optSave200WMV, "WMV File(*.wmv)|*.wmv"},
    };
    // `n` numbers the answers pick0.bin to pick6.bin, so each showing's result is distinct.
    int n = 0;
    for (const Case& c : cases) {
        c.option->setValue(true);
        chooseTarget(file("pick" + std::to_string(n++) + ".bin"));
        // The last recorded dialog is the one this pass's click just showed.
        const qtk::ShownDialog& shown = modal->dialogs().back();
        EXPECT_TRUE(shown.save);
        EXPECT_EQ(shown.request.filter, c.filter);
        EXPECT_EQ(shown.request.flags, 1);
        EXPECT_EQ(shown.request.maxFileSize, 1000);
        EXPECT_EQ(shown.request.fileName, "") << "each showing starts with an empty name";
        // The path is taken as chosen: its extension is not matched to the option.
        EXPECT_EQ(d.lblExportAddress.caption(), file("pick" + std::to_string(n - 1) + ".bin"));
    }
    EXPECT_EQ(modal->dialogs().size(), 7u);
    EXPECT_TRUE(modal->boxes().empty());
}

// Both an empty answer (cancel) and the two-character "ab" are refused. This holds before any path
// is set and again after one is set.
TEST_F(DialogTest, CancelOrATooShortNameChangesNothing) {
    openClip(4, 0);
    openDialog();
    frmExportVideo& d = *dlg;
    for (const char* answer : {"", "ab"}) {
        chooseTarget(answer);
        EXPECT_EQ(d.lblExportAddress.caption(), "") << answer;
        EXPECT_FALSE(d.cmdExportFile.enabled()) << answer;
    }
    chooseTarget(file("kept.jpg"));
    for (const char* answer : {"", "ab"}) {
        chooseTarget(answer);
        EXPECT_EQ(d.lblExportAddress.caption(), file("kept.jpg")) << answer;
        EXPECT_TRUE(d.cmdExportFile.enabled()) << answer;
    }
    // There are 2 refused answers, then 1 accepted, then 2 more refused, making 5 showings. So a
    // refused answer still opened the dialog.
    EXPECT_EQ(modal->dialogs().size(), 5u);
}

// Clearing AviLoaded after a path is set stands for the clip being gone.
TEST_F(DialogTest, ChangeAndExportActOnlyWithAClipOpen) {
    openClip(4, 0);
    openDialog();
    chooseTarget(file("frame.jpg"));
    st.window.AviLoaded = false;
    dlg->cmdChageSaveAddr.click();
    // The one showing counted here is from chooseTarget above.
    EXPECT_EQ(modal->dialogs().size(), 1u) << "no save dialog without a clip";
    // Export with no clip does nothing: the dialog stays loaded, Export stays enabled and no file
    // is written.
    dlg->cmdExportFile.click();
    EXPECT_TRUE(dlg->loaded());
    EXPECT_TRUE(dlg->cmdExportFile.enabled());
    EXPECT_FALSE(qtk::fileExists(file("frame.jpg")));
}

// A save dialog that fails as a broken dialog control would.
class FailingModal : public qtk::Modal {
public:
    // The boxes are recorded here instead of being shown.
    std::vector<qtk::ShownBox> boxes;
    void messageBox(const std::string& text, qtk::MsgIcon icon, const std::string& title) override {
        boxes.push_back({text, icon, title});
    }
    // showOpen answers "" as a cancel would.
    std::string showOpen(const qtk::FileDialogRequest&) override { return ""; }
    // showSave throws qtk::Failure with code 32755 and its text, so the dialog's error handling
    // runs.
    std::string showSave(const qtk::FileDialogRequest&) override {
        throw qtk::Failure(32755, "Cancel was selected.");
    }
};

// Swaps in FailingModal for one click of Change. The box text joins "ModuleName | ProcedureName",
// "Error:" with the code, and the failure's text, using CRLF. The box is Critical and titled with
// the program name. The path and Export stay as they were.
TEST_F(DialogTest, AFailingSaveDialogGivesTheErrorBoxAndKeepsTheState) {
    openClip(4, 0);
    openDialog();
    // `failing` keeps a handle on the modal after ownership moves into setModal. The modal
    // setModal returns is put back at the end.
    auto owned = std::make_unique<FailingModal>();
    FailingModal& failing = *owned;
    std::unique_ptr<qtk::Modal> previous = qtk::setModal(std::move(owned));
    dlg->cmdChageSaveAddr.click();
    ASSERT_EQ(failing.boxes.size(), 1u);
    EXPECT_EQ(failing.boxes[0].text, "ModuleName | ProcedureName\r\nError:32755\r\nCancel was selected.");
    EXPECT_EQ(failing.boxes[0].icon, qtk::MsgIcon::Critical);
    EXPECT_EQ(failing.boxes[0].title, "Quarrow Tamsel");
    EXPECT_EQ(dlg->lblExportAddress.caption(), "");
    EXPECT_FALSE(dlg->cmdExportFile.enabled());
    EXPECT_TRUE(dlg->loaded());
    qtk::setModal(std::move(previous));
}

}  // namespace
}  // namespace exptest
