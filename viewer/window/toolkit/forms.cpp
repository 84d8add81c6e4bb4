// Forms: top-level windows with load and unload handling, and the registry of
// loaded forms that lets the program unload them all and end with the last.
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "placement.h"
#include "widgets_p.h"

namespace qtk {

namespace {

std::vector<Form*>& registry() {
    static std::vector<Form*> r;
    return r;
}

bool g_quitWhenLast = false;

// A loop that pumps events between frames of its own work (the motion search
// does so a thousand times a second) would have its windows repainted at each
// pump, far more often than a screen shows them. So a pump within one display
// frame of the last one that let repaints through holds the forms' pending
// repaints back: what is to be repainted keeps adding up in the window, and is
// asked for again by the first pump after the frame or, when none comes, by a
// timer at the frame's end. Nothing is dropped, and a repaint that code forces
// (refresh, before a long call) goes straight to the screen as before.
constexpr std::chrono::milliseconds kDisplayFrame{16};

struct PaintPacer {
    std::chrono::steady_clock::time_point lastPump{};
    std::chrono::steady_clock::time_point lastLetThrough{};
    std::vector<QPointer<QWidget>> held;
    std::vector<Label*> captions;  // labels whose widgets wait for their caption
    QPointer<QTimer> timer;        // goes with the application
};

PaintPacer& pacer() {
    static PaintPacer p;
    return p;
}

void showDeferredCaptions() {
    std::vector<Label*> waiting;
    waiting.swap(pacer().captions);
    for (Label* l : waiting) l->showCaption();
}

void releaseHeldPaints();

// Arms the timer for the end of the display frame that began with the last
// repaints let through.
void armFrameEnd(std::chrono::steady_clock::time_point now) {
    PaintPacer& p = pacer();
    if (!QCoreApplication::instance()) return;
    if (!p.timer) {
        p.timer = new QTimer(QCoreApplication::instance());
        p.timer->setSingleShot(true);
        p.timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(p.timer, &QTimer::timeout, p.timer, [] { releaseHeldPaints(); });
    }
    if (p.timer->isActive()) return;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(kDisplayFrame - (now - p.lastLetThrough));
    p.timer->start(std::max<std::chrono::milliseconds>(left, std::chrono::milliseconds{1}));
}

void releaseHeldPaints() {
    PaintPacer& p = pacer();
    p.lastLetThrough = std::chrono::steady_clock::now();
    if (p.timer) p.timer->stop();
    showDeferredCaptions();
    // As the window's own update request is posted: after the input.
    for (const QPointer<QWidget>& w : p.held)
        if (w) QCoreApplication::postEvent(w, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    p.held.clear();
}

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
    bool event(QEvent* e) override {
        // A repaint asked for or forced starts here (one of a window just
        // uncovered does not, and shows a waiting caption a frame late): the
        // labels that wait for their captions take them first.
        if (e->type() == QEvent::UpdateRequest) showDeferredCaptions();
        return QWidget::event(e);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Window));
        if (!form_->background().isNull()) p.drawImage(0, 0, form_->background());
    }

private:
    Form* form_;
};

// How far the window system's frame reaches beyond a window's inside: none
// known for a window never shown.
QMargins frameMargins(const QWidget* w) {
    const QRect frame = w->frameGeometry(), inside = w->geometry();
    return {inside.left() - frame.left(), inside.top() - frame.top(), frame.right() - inside.right(),
            frame.bottom() - inside.bottom()};
}

// The part of a widget that its containers leave on screen, in screen pixels.
QRect onScreen(const QWidget* w) {
    if (!w->isVisible()) return {};
    QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        r &= QRect(p->mapToGlobal(QPoint(0, 0)), p->size());
    return r;
}

// Whether the window system shows the window now. Qt takes a window for
// exposed from the moment the window itself is mapped; a window manager that
// reparents it into a frame may map that frame later, and until then the
// server throws away whatever is painted into the window. So on X11 the
// server is asked (a round trip) whether the window and every window above
// it, the frame among them, are mapped.
bool showsOnScreen(QWindow* win) {
    if (!win || !win->isExposed()) return false;
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return true;
    xcb_get_window_attributes_reply_t* a =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, static_cast<xcb_window_t>(win->winId())), nullptr);
    const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    return viewable;
}

}  // namespace

void detail::pacePaints() {
    PaintPacer& p = pacer();
    const auto now = std::chrono::steady_clock::now();
    p.lastPump = now;
    if (now - p.lastLetThrough >= kDisplayFrame) {
        releaseHeldPaints();
        return;
    }
    bool holding = false;
    for (Form* f : registry()) {
        QWidget* w = f->widget();
        if (!w || !w->isVisible()) continue;
        // A window with nothing to repaint has no request to hold; asking it
        // again at the frame's end costs a look at an empty list.
        QCoreApplication::removePostedEvents(w, QEvent::UpdateRequest);
        if (std::find(p.held.begin(), p.held.end(), w) == p.held.end()) p.held.emplace_back(w);
        holding = true;
    }
    if (holding) armFrameEnd(now);
}

bool detail::pumpingFast() {
    return QCoreApplication::instance() && std::chrono::steady_clock::now() - pacer().lastPump < kDisplayFrame;
}

void detail::deferCaption(Label* l) {
    pacer().captions.push_back(l);
    armFrameEnd(std::chrono::steady_clock::now());
}

void detail::forgetCaption(Label* l) {
    auto& c = pacer().captions;
    c.erase(std::remove(c.begin(), c.end(), l), c.end());
}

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

void Form::setStartUpClearOf(const Form& owner, const Control& keepClear) {
    clearOwner_ = &owner;
    keepClear_ = &keepClear;
}

void Form::placeAtFirstShow() {
    placed_ = true;
    if (clearOwner_) {
        placeClearOfOwner();
        return;
    }
    if (startUp_ != StartUpPosition::CenterScreen && startUp_ != StartUpPosition::CenterOwner) return;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect avail = screen->availableGeometry();
    QSize s = window_->size();
    window_->move(avail.center().x() - s.width() / 2, avail.center().y() - s.height() / 2);
}

void Form::placeClearOfOwner() {
    const QWidget* owner = clearOwner_->widget();
    // An owner off screen has nothing to keep free: the window system places it.
    if (!owner->isVisible() || !owner->screen()) return;
    // The frame is known once the window has been on screen; before that the
    // owner's, drawn by the same window system, stands in for it.
    QMargins margins = frameMargins(window_.get());
    if (margins.isNull()) margins = frameMargins(owner);
    const QSize frame = window_->size().grownBy(margins);
    const QPoint at = placeClearOf(owner->screen()->availableGeometry(), owner->frameGeometry(),
                                   onScreen(keepClear_->widget()), frame);
    // The inside is placed, within the frame put there: Qt places a frame by
    // the margins it last saw, and a window shown again after its unloading
    // has lost those, so its frame would stand a title bar higher.
    window_->setGeometry(QRect(at + QPoint(margins.left(), margins.top()), window_->size()));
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

bool Form::paintOnScreen(std::chrono::milliseconds hangBound) {
    if (!QCoreApplication::instance()) return false;
    // Nothing else may wake the wait below for a long time: a window system
    // that sends no event at all still lets the bound pass, a few times a
    // second, without spinning.
    QTimer wake;
    wake.start(50);
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (!visible()) return false;
        if (showsOnScreen(window_->windowHandle())) {
            window_->repaint();
            // The flushed paint is ahead of the round trip in the connection,
            // so the window system has taken it once the answer is here. Still
            // shown then, it was shown for the paint; otherwise (unmapped
            // meanwhile, reparented by a window manager that came late) it is
            // waited for and painted again.
            QGuiApplication::sync();
            if (!visible()) return false;
            if (showsOnScreen(window_->windowHandle())) return true;
        }
        if (waited.elapsed() >= hangBound.count()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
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
