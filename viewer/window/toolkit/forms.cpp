// Forms: top-level windows with load and unload handling, and the registry of
// loaded forms that lets the program unload them all and end with the last.
#include <QApplication>
#include <QCloseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>

#include "widgets_p.h"

namespace qtk {

namespace {

std::vector<Form*>& registry() {
    static std::vector<Form*> r;
    return r;
}

bool g_quitWhenLast = false;

class FormWindow : public QWidget {
public:
    explicit FormWindow(Form* f) : form_(f) { setAttribute(Qt::WA_DeleteOnClose, false); }

protected:
    void closeEvent(QCloseEvent* e) override {
        // The window goes (or stays) through the form's own unloading; Qt must
        // neither hide it nor count it as closed.
        e->ignore();
        Form* f = form_;
        guarded([f] { f->requestUnload(kUnloadControlMenu); });
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Window));
        if (!form_->background().isNull()) p.drawImage(0, 0, form_->background());
    }

private:
    Form* form_;
};

}  // namespace

Form::Form() : window_(std::make_unique<FormWindow>(this)) {
    window_->setAutoFillBackground(false);
    // A window's text starts in the toolkit's default face, never in whatever
    // the platform's default font happens to be.
    window_->setFont(detail::toQFont(Font{}));
    applyFlags();
    setClientSize(static_cast<float>(clientW_), static_cast<float>(clientH_));
}

Form::~Form() {
    if (Control* c = captureControl(); c && c->widget() && window_ && window_->isAncestorOf(c->widget())) releaseCapture();
    for (Timer* t : timers_) t->timer_->stop();
    auto& r = registry();
    r.erase(std::remove(r.begin(), r.end(), this), r.end());
}

void Form::setCaption(const std::string& c) {
    caption_ = c;
    window_->setWindowTitle(detail::qs(c));
}

void Form::setClientSize(float widthTwips, float heightTwips) {
    clientW_ = widthTwips;
    clientH_ = heightTwips;
    QSize s(twipsToPixels(clientW_), twipsToPixels(clientH_));
    if (border_ == FormBorder::Sizable) {
        window_->setMinimumSize(0, 0);
        window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        window_->resize(s);
    } else {
        window_->setFixedSize(s);
    }
}

void Form::setBorderStyle(FormBorder b) {
    border_ = b;
    applyFlags();
    setClientSize(static_cast<float>(clientW_), static_cast<float>(clientH_));
}

void Form::setMaxButton(bool b) {
    maxButton_ = b;
    applyFlags();
}

void Form::setMinButton(bool b) {
    minButton_ = b;
    applyFlags();
}

void Form::setControlBox(bool b) {
    controlBox_ = b;
    applyFlags();
}

void Form::setShowInTaskbar(bool b) {
    showInTaskbar_ = b;
    applyFlags();
}

void Form::applyFlags() {
    bool wasVisible = window_->isVisible();
    Qt::WindowFlags f;
    if (border_ == FormBorder::None) {
        f = Qt::Window | Qt::FramelessWindowHint;
        if (!showInTaskbar_) f = Qt::Tool | Qt::FramelessWindowHint;
    } else {
        bool dialog = border_ == FormBorder::FixedDialog;
        f = (dialog || !showInTaskbar_) ? Qt::Dialog : Qt::Window;
        f |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (controlBox_) {
            f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
            // A fixed dialog border never has the minimise and maximise boxes.
            if (minButton_ && !dialog) f |= Qt::WindowMinimizeButtonHint;
            if (maxButton_ && !dialog && border_ == FormBorder::Sizable) f |= Qt::WindowMaximizeButtonHint;
        }
    }
    window_->setWindowFlags(f);
    if (wasVisible) window_->show();
}

void Form::setIcon(const QImage& icon) { window_->setWindowIcon(QIcon(QPixmap::fromImage(icon))); }

void Form::setBackColor(Color c) {
    detail::setRoleColor(window_.get(), {QPalette::Window}, c);
    window_->update();
}

void Form::setPicture(const QImage& img) {
    picture_ = img;
    window_->update();
}

void Form::setFont(const Font& f) { window_->setFont(detail::toQFont(f)); }

void Form::load() {
    if (loaded_ || loading_) return;
    loading_ = true;
    createControls();
    loaded_ = true;
    registry().push_back(this);
    for (Timer* t : timers_) t->update();
    guarded(onLoad);
    loading_ = false;
}

void Form::show() {
    load();
    if (!loaded_) return;  // the load handler unloaded it
    if (!window_->isVisible()) {
        if (!placed_) placeAtFirstShow();
        if (!showInTaskbar_) {
            // Kept out of the taskbar by riding on the program's main window.
            for (Form* f : registry()) {
                if (f != this && f->showInTaskbar_ && f->window_->windowHandle()) {
                    window_->winId();
                    if (window_->windowHandle()) window_->windowHandle()->setTransientParent(f->window_->windowHandle());
                    break;
                }
            }
        }
        window_->show();
    }
    window_->raise();
    window_->activateWindow();
}

void Form::placeAtFirstShow() {
    placed_ = true;
    if (startUp_ != StartUpPosition::CenterScreen && startUp_ != StartUpPosition::CenterOwner) return;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect avail = screen->availableGeometry();
    QSize s = window_->size();
    window_->move(avail.center().x() - s.width() / 2, avail.center().y() - s.height() / 2);
}

void Form::hide() {
    load();
    window_->hide();
}

void Form::unload() { requestUnload(kUnloadCode); }

bool Form::requestUnload(int16_t mode) {
    if (!loaded_ || unloading_) return true;
    unloading_ = true;
    int16_t cancel = 0;
    if (onQueryUnload) guarded([&] { onQueryUnload(cancel, mode); });
    if (cancel == 0 && onUnload) guarded([&] { onUnload(cancel); });
    if (cancel != 0) {
        unloading_ = false;
        return false;
    }
    window_->hide();
    for (Timer* t : timers_) t->timer_->stop();
    if (Control* c = captureControl(); c && c->widget() && window_->isAncestorOf(c->widget())) releaseCapture();
    loaded_ = false;
    placed_ = false;
    auto& r = registry();
    r.erase(std::remove(r.begin(), r.end(), this), r.end());
    destroyControls();
    unloading_ = false;
    if (r.empty() && g_quitWhenLast) QCoreApplication::quit();
    return true;
}

bool Form::visible() const { return loaded_ && !window_->isHidden(); }

bool Form::enabled() const { return !window_->testAttribute(Qt::WA_ForceDisabled); }

void Form::setEnabled(bool e) { window_->setEnabled(e); }

void Form::setFocus() {
    if (!window_->isVisible() || !window_->isEnabled()) return;
    window_->activateWindow();
    window_->setFocus(Qt::OtherFocusReason);
}

void Form::setMousePointer(int16_t p) {
    pointer_ = p;
    if (p == kPointerHourglass)
        window_->setCursor(Qt::WaitCursor);
    else if (p == kPointerCrosshair)
        window_->setCursor(Qt::CrossCursor);
    else
        window_->unsetCursor();
}

void Form::refresh() {
    if (window_->isVisible())
        window_->repaint();
    else
        window_->update();
}

void Form::registerTimer(Timer* t) { timers_.push_back(t); }

void Form::unregisterTimer(Timer* t) { timers_.erase(std::remove(timers_.begin(), timers_.end(), t), timers_.end()); }

std::vector<Form*> loadedForms() { return registry(); }

void unloadAllForms() {
    for (Form* f : loadedForms()) {
        // A form may have gone with an earlier one's unload handler.
        auto& r = registry();
        if (std::find(r.begin(), r.end(), f) == r.end()) continue;
        if (f->loaded() && !f->unloading()) f->requestUnload(kUnloadCode);
    }
}

void setQuitWhenLastFormUnloads(bool q) { g_quitWhenLast = q; }

int runApplication() {
    QApplication::setQuitOnLastWindowClosed(false);
    setQuitWhenLastFormUnloads(true);
    if (registry().empty()) return 0;
    return QApplication::exec();
}

}  // namespace qtk
