// Every text of every window (the main window, the export dialog, the settings
// dialog and the wait window) laid out as its control lays it out, in the
// face that stands in for its design font, stays inside the control's box.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRawFont>
#include <QStyle>
#include <QStyleOptionButton>

#include <cmath>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "widgets_p.h"
#include "window_fixture.h"

namespace quarrow_test {
namespace {

// The text a control shows, where it lays it out, and where that text goes.
struct Laid {
    std::string kind;
    QString text;
    QRect box;     // the room the control gives its text
    QRect needed;  // where the text lands
};

// A label: plain text in its contents less margin and indent (the indent of a
// framed label is half an "x"), wrapped at word boundaries when it wraps.
Laid layLabel(const QLabel& l) {
    QRect r = l.contentsRect().adjusted(l.margin(), l.margin(), -l.margin(), -l.margin());
    int indent = l.indent();
    if (indent < 0 && l.frameWidth() > 0) indent = l.fontMetrics().horizontalAdvance(u'x') / 2 - l.margin();
    const Qt::Alignment a = l.alignment();
    if (indent > 0) {
        if (a & Qt::AlignLeft) r.setLeft(r.left() + indent);
        if (a & Qt::AlignRight) r.setRight(r.right() - indent);
        if (a & Qt::AlignTop) r.setTop(r.top() + indent);
        if (a & Qt::AlignBottom) r.setBottom(r.bottom() - indent);
    }
    const int flags = static_cast<int>(a) | (l.wordWrap() ? Qt::TextWordWrap : 0);
    return {"label", l.text(), r, l.fontMetrics().boundingRect(r, flags, l.text())};
}

// An option button: one line beside the style's indicator, access key hidden.
Laid layOption(const QRadioButton& b) {
    QStyleOptionButton opt;
    opt.initFrom(&b);
    opt.text = b.text();
    const QRect r = b.style()->subElementRect(QStyle::SE_RadioButtonContents, &opt, &b) & b.rect();
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic;
    return {"option button", b.text(), r, b.fontMetrics().boundingRect(r, flags, b.text())};
}

// A push button: one line centred inside its bevel.
Laid layButton(const QPushButton& b) {
    QStyleOptionButton opt;
    opt.initFrom(&b);
    opt.text = b.text();
    if (b.autoDefault()) opt.features |= QStyleOptionButton::AutoDefaultButton;
    if (b.isDefault()) opt.features |= QStyleOptionButton::DefaultButton;
    const QRect r = b.style()->subElementRect(QStyle::SE_PushButtonContents, &opt, &b) & b.rect();
    const int flags = Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextShowMnemonic;
    return {"push button", b.text(), r, b.fontMetrics().boundingRect(r, flags, b.text())};
}

// A frame's caption sits over its top border, inside the two lines of its
// etched left and right edges.
Laid layFrameCaption(const qtk::Frame& f) {
    const QWidget& w = *f.widget();
    const QString text = QString::fromStdString(f.caption());
    const QRect r = w.rect().adjusted(2, 0, -2, -2);
    return {"frame caption", text, r, qtk::detail::frameCaptionRect(w.fontMetrics(), text)};
}

// Every control of the window that shows a text of its own.
std::vector<std::pair<qtk::Control*, Laid>> layWindow(qtk::Form& form) {
    std::vector<std::pair<qtk::Control*, Laid>> out;
    for (QWidget* w : form.widget()->findChildren<QWidget*>()) {
        auto* owned = dynamic_cast<qtk::detail::OwnedWidget*>(w);
        if (!owned || !owned->owner) continue;
        qtk::Control* c = owned->owner;
        if (dynamic_cast<qtk::Label*>(c)) {
            out.emplace_back(c, layLabel(*qobject_cast<QLabel*>(w)));
        } else if (dynamic_cast<qtk::OptionButton*>(c)) {
            out.emplace_back(c, layOption(*qobject_cast<QRadioButton*>(w)));
        } else if (dynamic_cast<qtk::CommandButton*>(c)) {
            out.emplace_back(c, layButton(*qobject_cast<QPushButton*>(w)));
        } else if (auto* f = dynamic_cast<qtk::Frame*>(c); f && f->borderStyle()) {
            out.emplace_back(c, layFrameCaption(*f));
        }
    }
    std::erase_if(out, [](const auto& p) { return p.second.text.isEmpty(); });
    return out;
}

std::string describe(const QRect& r) {
    std::ostringstream s;
    s << r.width() << " x " << r.height() << " at " << r.x() << ", " << r.y();
    return s.str();
}

// The file each design font is shown from.
QString standInFile(const qtk::Font& f) {
    const bool arial = f.name == "Arial";
    if (!arial && f.name != "MS Sans Serif") return {};
    const char* style = f.bold ? (f.italic ? "BoldItalic" : "Bold") : (f.italic ? "Italic" : "Regular");
    if (arial) return QString("/usr/share/fonts/truetype/liberation/LiberationSans-%1.ttf").arg(style);
    const char* cond = f.bold ? (f.italic ? "-BoldOblique" : "-Bold") : (f.italic ? "-Oblique" : "");
    return QString("/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed%1.ttf").arg(cond);
}

// The "head" table names one face of one font file: its checksum, version and dates.
QByteArray faceId(const QRawFont& f) { return f.isValid() ? f.fontTable("head") : QByteArray(); }

class CaptionsTest : public WindowTest {
protected:
    // Opens each window of the program in turn, as the user opens it, and
    // hands it to `visit` while it is on screen.
    void forEachWindow(const std::function<void(const char*, qtk::Form&)>& visit) {
        open(makeClip("walk.kvr", 3, 160, 120));
        ASSERT_TRUE(st().window.AviLoaded);
        visit("Form1", *form);

        form->imgSave_Click();
        ASSERT_TRUE(form->Export.exportVideo.visible());
        visit("frmExportVideo", form->Export.exportVideo);
        form->Export.exportVideo.unload();

        form->imgSetting_Click();
        ASSERT_TRUE(form->settings.visible());
        visit("frmSetting", form->settings);
        form->settings.unload();

        form->Export.wait.show();
        visit("frmWait", form->Export.wait);
        form->Export.wait.unload();
    }
};

TEST_F(CaptionsTest, EveryTextFitsItsControlsBox) {
    std::set<std::string> seen;
    std::vector<std::string> cutOff;
    forEachWindow([&](const char* window, qtk::Form& f) {
        for (const auto& [control, laid] : layWindow(f)) {
            seen.insert(laid.text.toStdString());
            if (laid.box.contains(laid.needed)) continue;
            const qtk::Font font = control->font();
            std::ostringstream s;
            s << window << ": " << laid.kind << " \"" << laid.text.toStdString() << "\" (" << font.name << " "
              << font.size << (font.bold ? " bold" : "") << ", " << control->widget()->font().pixelSize()
              << " px) needs " << describe(laid.needed) << " but has " << describe(laid.box);
            cutOff.push_back(s.str());
        }
    });
    std::ostringstream all;
    for (const std::string& c : cutOff) all << "\n  " << c;
    EXPECT_TRUE(cutOff.empty()) << "texts cut off:" << all.str();

    // The walk reached the texts of every window, those of each kind among them.
    for (const char* text : {"1", quarrow::kKvrExplanation, quarrow::kWmvExplanation, "Quarrow Camera Video Clip(*.KVR)",
                             "Current Image(*.JPG)", "VideoType_KVR", "&Export",
                             "Export Image or Video Clip (beginning at current picture)", quarrow::kRestoreText,
                             quarrow::kSettingText, "&Set Motion Search Area", quarrow::kWaitText})
        EXPECT_TRUE(seen.count(text)) << "not walked: " << text;
}

TEST_F(CaptionsTest, EveryTextIsShownInTheFaceThatStandsInForItsDesignFont) {
    const std::vector<std::string> missing = qtk::missingFontFiles();
    std::string list;
    for (const std::string& m : missing) list += "\n  " + m;
    ASSERT_TRUE(missing.empty()) << "stand-in font files missing (scripts/setup.sh installs them):" << list;

    forEachWindow([&](const char* window, qtk::Form& f) {
        SCOPED_TRACE(window);
        // The window's own font, which its controls start from, is the dialog face.
        const QFont windowFont = f.widget()->font();
        const QByteArray dialogFace = faceId(QRawFont(standInFile(qtk::Font{}), windowFont.pixelSize()));
        ASSERT_FALSE(dialogFace.isEmpty());
        EXPECT_EQ(faceId(QRawFont::fromFont(windowFont)), dialogFace);
        for (const auto& [control, laid] : layWindow(f)) {
            SCOPED_TRACE(laid.text.toStdString());
            const qtk::Font design = control->font();
            const QString file = standInFile(design);
            ASSERT_FALSE(file.isEmpty()) << "no stand-in for " << design.name;
            const QFont shown = control->widget()->font();
            const QByteArray expected = faceId(QRawFont(file, shown.pixelSize()));
            ASSERT_FALSE(expected.isEmpty()) << "cannot read " << file.toStdString();
            EXPECT_EQ(faceId(QRawFont::fromFont(shown)), expected) << "not shown from " << file.toStdString();
            // Points at 96 dots per inch, less what the control gives up to fit.
            EXPECT_EQ(shown.pixelSize() + control->fontShrink(), std::lround(design.size * 96 / 72));
        }
    });
}

}  // namespace
}  // namespace quarrow_test
