// The real message boxes and file dialogs.
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QSettings>

#include "widgets_p.h"

namespace qtk {

namespace {

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// "*.KVR" matches "a.kvr" too, as file names on the camera's home system do.
std::string caseless(const std::string& pattern) {
    std::string out;
    bool inClass = false;
    for (char c : pattern) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '[') inClass = true;
        if (c == ']') inClass = false;
        if (!inClass && std::isalpha(u)) {
            out += '[';
            out += static_cast<char>(std::tolower(u));
            out += static_cast<char>(std::toupper(u));
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

// A box owned by a disabled window would be disabled with it.
QWidget* activeParent() {
    QWidget* w = QApplication::activeWindow();
    return w && w->isEnabled() ? w : nullptr;
}

class QtModal : public Modal {
public:
    void messageBox(const std::string& text, MsgIcon icon, const std::string& title) override {
        QString t = detail::qs(text);
        t.replace("\r\n", "\n");
        QMessageBox box(icon == MsgIcon::Critical ? QMessageBox::Critical : QMessageBox::NoIcon,
                        detail::qs(title.empty() ? kProgramTitle : title), t, QMessageBox::Ok, activeParent());
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    std::string showOpen(const FileDialogRequest& req) override { return show(req, false); }
    std::string showSave(const FileDialogRequest& req) override { return show(req, true); }

private:
    std::string show(const FileDialogRequest& req, bool save) {
        QFileDialog dlg(activeParent());
        dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dlg.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        // The chosen file is written over without a question.
        if (save) dlg.setOption(QFileDialog::DontConfirmOverwrite);
        dlg.setOption(QFileDialog::HideNameFilterDetails);
        QStringList filters;
        for (const auto& f : nameFilters(req.filter)) filters << detail::qs(f);
        if (!filters.isEmpty()) dlg.setNameFilters(filters);
        if (!req.fileName.empty()) dlg.selectFile(detail::qs(req.fileName));
        if (dlg.exec() != QDialog::Accepted) return "";
        QStringList files = dlg.selectedFiles();
        return files.isEmpty() ? std::string() : detail::ss(files.front());
    }
};

}  // namespace

std::vector<std::string> nameFilters(const std::string& filter) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t bar = filter.find('|', start);
        parts.push_back(filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    std::vector<std::string> out;
    if (filter.empty()) return out;
    for (size_t i = 0; i < parts.size(); i += 2) {
        std::string desc = trim(parts[i]);
        std::string pattern;
        if (i + 1 < parts.size()) pattern = trim(parts[i + 1]);
        if (pattern.empty()) pattern.assign(1, '*');
        std::string pats;
        size_t s = 0;
        while (s <= pattern.size()) {
            size_t semi = pattern.find(';', s);
            std::string one = trim(pattern.substr(s, semi == std::string::npos ? std::string::npos : semi - s));
            if (!one.empty()) {
                if (!pats.empty()) pats += ' ';
                pats += caseless(one);
            }
            if (semi == std::string::npos) break;
            s = semi + 1;
        }
        out.push_back((desc.empty() ? pattern : desc) + " (" + pats + ")");
    }
    return out;
}

void installQtModal() {
    // Qt's file dialog keeps its history, last folder and layout in the
    // user's settings: it reads them through QSettings when it is made and
    // writes them back when it is destroyed, under the organization
    // "QtProject", in the native format of the user scope. The program keeps
    // nothing between runs, so that scope is pointed below a path that is
    // never a folder: QSettings can neither read a file there nor make one,
    // for any user, and the dialogs start from the current folder each run.
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
    setModal(std::make_unique<QtModal>());
}

}  // namespace qtk
