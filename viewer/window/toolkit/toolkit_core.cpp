// The toolkit's common ground: units, colours, fonts, pictures from files,
// event pumping, failures escaping handlers, mouse routing and capture, and
// the placing of controls in their containers.
#include <turbojpeg.h>

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QPalette>

#include <array>
#include <cmath>
#include <memory>

#include "widgets_p.h"

namespace qtk {

int twipsToPixels(double twips) { return static_cast<int>(std::lround(twips / kTwipsPerPixel)); }

namespace detail {

QColor toQColor(Color c) {
    if (c & 0x80000000u) {
        QPalette pal = QApplication::palette();
        switch (c) {
        case kSysWindowText: return pal.color(QPalette::WindowText);
        case kSysWindowBackground: return pal.color(QPalette::Base);
        case kSysButtonText: return pal.color(QPalette::ButtonText);
        case kSysButtonFace:
        default: return pal.color(QPalette::Button);
        }
    }
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

void setRoleColor(QWidget* w, std::initializer_list<QPalette::ColorRole> roles, Color c) {
    if (!w) return;
    QPalette pal = w->palette();
    for (auto r : roles) pal.setColor(r, toQColor(c));
    w->setPalette(pal);
}

namespace {

// The faces that stand in for the design's fonts. Each is loaded from its own
// file, so text looks and measures the same whatever else the machine has (a
// family looked up by name alone may land on any face that claims it).
struct StandIn {
    const char* designName;
    const char* family;
    QFont::Stretch stretch;
    std::array<const char*, 4> files;  // regular, bold, italic, bold italic
};

const std::array<StandIn, 2> kStandIns{{
    // Liberation Sans has Arial's advance widths and line metrics.
    {"Arial",
     "Liberation Sans",
     QFont::AnyStretch,
     {"/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
      "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf",
      "/usr/share/fonts/truetype/liberation/LiberationSans-Italic.ttf",
      "/usr/share/fonts/truetype/liberation/LiberationSans-BoldItalic.ttf"}},
    // The classic dialog face is narrow: at 8 points it sets 13-pixel lines
    // with letters 6 pixels wide on average. DejaVu Sans Condensed at the same
    // 11 pixels has both; the plain DejaVu Sans and Liberation Sans run 7 and
    // 6.4 pixels a letter, Liberation Sans Narrow 5.5 on 12-pixel lines.
    {"MS Sans Serif",
     "DejaVu Sans",
     QFont::SemiCondensed,
     {"/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Oblique.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-BoldOblique.ttf"}},
}};

const StandIn* standInFor(const std::string& name) {
    for (const StandIn& s : kStandIns)
        if (name == s.designName) return &s;
    return nullptr;
}

// Loads every stand-in file once, when the first font is made (the font
// database needs the application). Holds the files that failed.
const std::vector<std::string>& loadStandIns() {
    static std::vector<std::string> missing;
    static bool loaded = false;
    if (loaded || !QGuiApplication::instance()) return missing;
    loaded = true;
    for (const StandIn& s : kStandIns) {
        for (const char* file : s.files) {
            const int id = QFontDatabase::addApplicationFont(QString::fromUtf8(file));
            if (id < 0 || !QFontDatabase::applicationFontFamilies(id).contains(QString::fromUtf8(s.family)))
                missing.emplace_back(file);
        }
    }
    return missing;
}

}  // namespace

QFont toQFont(const Font& f, int shrinkPx) {
    QFont q;
    if (const StandIn* s = standInFor(f.name)) {
        loadStandIns();
        q.setFamily(QString::fromUtf8(s->family));
        q.setStretch(s->stretch);
    } else {
        q.setFamily(qs(f.name));
    }
    q.setStyleHint(QFont::SansSerif);
    // Whole-pixel advances, as the design's platform lays text out: with the
    // fractional ones a line of Arial at 16 pixels runs a few pixels longer
    // (4.44 pixels for each space, "t" and "f" instead of 4), enough to push
    // the last word of a label that was made to fit onto a line of its own.
    q.setHintingPreference(QFont::PreferFullHinting);
    // Sizes are points at the fixed 96 dots per inch that the twips assume.
    const int px = static_cast<int>(std::lround(f.size * 96.0 / 72.0)) - std::max(0, shrinkPx);
    q.setPixelSize(std::max(1, px));
    q.setBold(f.bold);
    q.setItalic(f.italic);
    q.setUnderline(f.underline);
    return q;
}

int16_t buttonBits(Qt::MouseButtons b) {
    int16_t r = 0;
    if (b & Qt::LeftButton) r |= kLeftButton;
    if (b & Qt::RightButton) r |= kRightButton;
    if (b & Qt::MiddleButton) r |= kMiddleButton;
    return r;
}

int16_t shiftBits(Qt::KeyboardModifiers m) {
    int16_t r = 0;
    if (m & Qt::ShiftModifier) r |= kShiftMask;
    if (m & Qt::ControlModifier) r |= kCtrlMask;
    if (m & Qt::AltModifier) r |= kAltMask;
    return r;
}

}  // namespace detail

std::vector<std::string> missingFontFiles() { return detail::loadStandIns(); }

// ---------------------------------------------------------------- pictures

namespace {

struct TjHandle {
    tjhandle h = tjInitDecompress();
    ~TjHandle() {
        if (h) tjDestroy(h);
    }
};

constexpr size_t kMaxPicturePixels = size_t(1) << 28;

QImage decodeJpeg(const QByteArray& data) {
    TjHandle tj;
    if (!tj.h) throw Failure(kErrOutOfMemory, "Out of memory");
    int w = 0, h = 0, sub = 0, cs = 0;
    auto* src = reinterpret_cast<const unsigned char*>(data.constData());
    auto len = static_cast<unsigned long>(data.size());
    if (tjDecompressHeader3(tj.h, src, len, &w, &h, &sub, &cs) != 0 || w <= 0 || h <= 0)
        throw Failure(kErrInvalidPicture, "Invalid picture");
    if (static_cast<size_t>(w) * static_cast<size_t>(h) > kMaxPicturePixels) throw Failure(kErrOutOfMemory, "Out of memory");
    QImage img(w, h, QImage::Format_RGB32);
    if (img.isNull()) throw Failure(kErrOutOfMemory, "Out of memory");
    img.fill(Qt::gray);  // what a truncated picture shows where its data ends
    // BGRX bytes are Qt's 0xffRRGGBB words on this little-endian machine.
    if (tjDecompress2(tj.h, src, len, img.bits(), w, static_cast<int>(img.bytesPerLine()), h, TJPF_BGRX, 0) != 0) {
        // A damaged tail is a warning: the picture shows what could be read.
        if (tjGetErrorCode(tj.h) != TJERR_WARNING) throw Failure(kErrInvalidPicture, "Invalid picture");
    }
    return img;
}

}  // namespace

QImage readPictureFile(const std::string& path) {
    if (path.empty()) throw Failure(kErrFileNotFound, "File not found");
    QFile f(detail::qs(path));
    if (!f.exists()) throw Failure(kErrFileNotFound, "File not found");
    if (!f.open(QIODevice::ReadOnly)) throw Failure(kErrPermissionDenied, "Permission denied");
    QByteArray data = f.readAll();
    if (data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0xFF && static_cast<unsigned char>(data[1]) == 0xD8)
        return decodeJpeg(data);
    QImage img;
    if (!img.loadFromData(data)) throw Failure(kErrInvalidPicture, "Invalid picture");
    return img.convertToFormat(QImage::Format_RGB32);
}

// ---------------------------------------------------------------- events

void doEvents() {
    if (!QCoreApplication::instance()) return;
    detail::pacePaints();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

namespace {

std::function<void(const std::exception&)>& failureHandler() {
    static std::function<void(const std::exception&)> h;
    return h;
}

void defaultFailureBox(const std::exception& e) {
    if (auto* f = dynamic_cast<const Failure*>(&e))
        msgBox("Run-time error '" + std::to_string(f->number()) + "':\r\n\r\n" + f->description(), MsgIcon::Critical);
    else
        msgBox(std::string("Run-time error:\r\n\r\n") + e.what(), MsgIcon::Critical);
}

}  // namespace

void setUnhandledFailureHandler(std::function<void(const std::exception&)> handler) {
    failureHandler() = std::move(handler);
}

void guarded(std::function<void()> fn) {
    // fn is a copy: the handler may take its own control away while it runs.
    if (!fn) return;
    // Nothing may be thrown through Qt's event dispatch.
    try {
        fn();
    } catch (const std::exception& e) {
        try {
            if (failureHandler())
                failureHandler()(e);
            else
                defaultFailureBox(e);
        } catch (...) {
        }
    } catch (...) {
        try {
            defaultFailureBox(std::runtime_error("unknown failure"));
        } catch (...) {
        }
    }
}

void setTabOrder(std::initializer_list<Control*> controls) {
    QWidget* prev = nullptr;
    for (Control* c : controls) {
        QWidget* w = c ? c->widget() : nullptr;
        if (!w) continue;
        if (prev) QWidget::setTabOrder(prev, w);
        prev = w;
    }
}

// ---------------------------------------------------------------- mouse

namespace {
Control* g_capture = nullptr;
}

void setCapture(Control& c) { g_capture = &c; }
void releaseCapture() { g_capture = nullptr; }
Control* captureControl() { return g_capture; }

namespace detail {

void routeMouse(QWidget* from, Control* owner, int kind, QMouseEvent* e) {
    Control* target = owner;
    QPointF pos = e->position();
    if (g_capture && g_capture != owner && g_capture->widget()) {
        target = g_capture;
        pos = g_capture->widget()->mapFromGlobal(e->globalPosition());
    }
    (void)from;
    if (!target) return;
    // On a press or release the button concerned; on a move the buttons held.
    int16_t button = kind == 1 ? buttonBits(e->buttons()) : buttonBits(e->button());
    int16_t shift = shiftBits(e->modifiers());
    double x = pos.x(), y = pos.y();
    guarded([=] { target->mouseInput(kind, button, shift, x, y); });
}

}  // namespace detail

// ---------------------------------------------------------------- controls

Control::Control(Container& parent, QWidget* w, float left, float top, float width, float height)
    : parent_(parent), widget_(w) {
    if (auto* o = dynamic_cast<detail::OwnedWidget*>(w)) o->owner = this;
    w->setParent(parent.clientWidget());
    double u = parent.unitTwips();
    l_ = left * u;
    t_ = top * u;
    w_ = width * u;
    h_ = height * u;
    place();
    w->show();
}

Control::~Control() {
    if (g_capture == this) g_capture = nullptr;
    if (widget_) {
        if (auto* o = dynamic_cast<detail::OwnedWidget*>(widget_.data())) o->owner = nullptr;
        widget_->disconnect();
        widget_->hide();
        // Later: the control may go from inside one of its own widget's events.
        widget_->deleteLater();
    }
}

QWidget* Control::widget() const {
    if (lagging_) const_cast<Control*>(this)->catchUp();
    return widget_.data();
}

float Control::left() const { return static_cast<float>(l_ / parent_.unitTwips()); }
float Control::top() const { return static_cast<float>(t_ / parent_.unitTwips()); }

float Control::width() const {
    if (lagging_) const_cast<Control*>(this)->catchUp();
    return static_cast<float>(w_ / parent_.unitTwips());
}

float Control::height() const {
    if (lagging_) const_cast<Control*>(this)->catchUp();
    return static_cast<float>(h_ / parent_.unitTwips());
}

void Control::setLeft(float v) { setGeometryTw(v * parent_.unitTwips(), t_, w_, h_); }
void Control::setTop(float v) { setGeometryTw(l_, v * parent_.unitTwips(), w_, h_); }

void Control::setWidth(float v) {
    if (v < 0) throw Failure(kErrInvalidPropertyValue, "Invalid property value");
    setGeometryTw(l_, t_, v * parent_.unitTwips(), h_);
}

void Control::setHeight(float v) {
    if (v < 0) throw Failure(kErrInvalidPropertyValue, "Invalid property value");
    setGeometryTw(l_, t_, w_, v * parent_.unitTwips());
}

void Control::move(float left, float top) {
    double u = parent_.unitTwips();
    setGeometryTw(left * u, top * u, w_, h_);
}

void Control::move(float left, float top, float width, float height) {
    if (width < 0 || height < 0) throw Failure(kErrInvalidPropertyValue, "Invalid property value");
    double u = parent_.unitTwips();
    setGeometryTw(left * u, top * u, width * u, height * u);
}

void Control::setGeometryTw(double l, double t, double w, double h) {
    l_ = l;
    t_ = t;
    w_ = w;
    h_ = h;
    place();
}

void Control::takeWidgetSize(int wPx, int hPx) {
    w_ = wPx * kTwipsPerPixel;
    h_ = hPx * kTwipsPerPixel;
    place();
}

void Control::place() {
    if (!widget_) return;
    int o = parent_.clientOriginPx();
    int x = twipsToPixels(l_), y = twipsToPixels(t_);
    int w = std::max(0, twipsToPixels(w_)), h = std::max(0, twipsToPixels(h_));
    const QRect to(o + x, o + y, w, h);
    // Placing a widget where it already is still has Qt forget what it knows
    // of the window's opaque areas; a step of a long clip mostly leaves the
    // seek bar's thumb on the same pixel. A widget never placed yet is placed
    // even there: Qt would give it a size of its own when it is shown.
    const QRect before = widget_->geometry();
    if (to == before && widget_->testAttribute(Qt::WA_Resized) && widget_->testAttribute(Qt::WA_Moved)) return;
    widget_->setGeometry(to);
    if (widget_->size() != before.size()) sizeChanged();
}

bool Control::visible() const { return widget_ && !widget_->isHidden(); }

void Control::setVisible(bool v) {
    if (widget_) widget_->setVisible(v);
}

bool Control::enabled() const { return widget_ && !widget_->testAttribute(Qt::WA_ForceDisabled); }

void Control::setEnabled(bool e) {
    if (widget_) widget_->setEnabled(e);
}

void Control::setFocus() {
    if (!widget_ || !widget_->isVisible() || !widget_->isEnabled() || widget_->focusPolicy() == Qt::NoFocus) return;
    widget_->setFocus(Qt::OtherFocusReason);
}

bool Control::hasFocus() const { return widget_ && widget_->hasFocus(); }

void Control::setMousePointer(int16_t p) {
    // The search sets its button's pointer at every frame; the same pointer
    // again changes nothing on screen.
    if (p == pointer_) return;
    pointer_ = p;
    if (!widget_) return;
    switch (p) {
    case kPointerCrosshair: widget_->setCursor(Qt::CrossCursor); break;
    case kPointerHourglass: widget_->setCursor(Qt::WaitCursor); break;
    case 1: widget_->setCursor(Qt::ArrowCursor); break;
    case 3: widget_->setCursor(Qt::IBeamCursor); break;
    default: widget_->unsetCursor(); break;
    }
}

void Control::setFont(const Font& f) {
    font_ = f;
    fontSet_ = true;
    if (widget_) widget_->setFont(detail::toQFont(f, shrink_));
    sizeChanged();
}

void Control::setFontShrink(int pixels) {
    shrink_ = std::max(0, pixels);
    if (fontSet_) setFont(font_);
}

Font Control::font() const {
    if (fontSet_) return font_;
    Font f;
    if (widget_) {
        QFont q = widget_->font();
        f.bold = q.bold();
        f.italic = q.italic();
        f.underline = q.underline();
        if (q.pixelSize() > 0) f.size = q.pixelSize() * 72.0 / 96.0;
    }
    return f;
}

void Control::raiseGotFocus() {
    if (onGotFocus) onGotFocus();
}

void Control::raiseLostFocus() {
    if (onLostFocus) onLostFocus();
}

void Control::mouseInput(int, int16_t, int16_t, double, double) {}

void Control::raiseMouse(int kind, int16_t button, int16_t shift, float x, float y, bool inside, MouseHandler down,
                         MouseHandler move, MouseHandler up, std::function<void()> click) {
    if (kind == 0) {
        pressedLeft_ = (button & kLeftButton) != 0;
        if (down) down(button, shift, x, y);
    } else if (kind == 1) {
        if (move) move(button, shift, x, y);
    } else {
        bool clicked = pressedLeft_ && (button & kLeftButton) && inside;
        if (button & kLeftButton) pressedLeft_ = false;
        auto alive = lifeToken();
        if (up) up(button, shift, x, y);
        if (clicked && click && !alive.expired()) click();
    }
}

}  // namespace qtk
