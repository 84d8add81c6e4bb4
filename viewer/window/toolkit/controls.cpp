// The small controls: image buttons, labels, frames, scroll bars, timers,
// option buttons, the combo box, the rectangle shape and push buttons.
#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTimer>

#include <cmath>

#include "widgets_p.h"

namespace qtk {

using detail::qs;
using detail::ss;
using detail::setRoleColor;

namespace {

// True only when the widget exists and the pixel point lies in its half-open bounds: on a
// 100-pixel-wide widget x = 99.5 is inside and x = 100 is not; raiseMouse receives this as whether
// the point is over the control.
bool inside(QWidget* w, double xPx, double yPx) {
    return w && xPx >= 0 && yPx >= 0 && xPx < w->width() && yPx < w->height();
}

// Mouse tracking delivers moves with no button held, and the image never takes the keyboard focus.
class ImageWidget : public detail::Hooked<QWidget> {
public:
    ImageWidget() {
        forwardMouse = true;
        setMouseTracking(true);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    // Nothing is drawn when the owner is not an Image or has no picture; stretched, the picture is
    // scaled smoothly to fill the widget, otherwise it is drawn unscaled from the top-left, and
    // fit has already sized the control to it.
    void paintEvent(QPaintEvent*) override {
        auto* img = dynamic_cast<Image*>(owner);
        if (!img || img->picture().isNull()) return;
        QPainter p(this);
        if (img->stretch()) {
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(rect(), img->picture());
        } else {
            p.drawImage(0, 0, img->picture());
        }
    }
};

// Plain text keeps a caption from being read as markup; the background fill is what setBackStyle
// switches between opaque and transparent.
class LabelWidget : public detail::Hooked<QLabel> {
public:
    LabelWidget() {
        forwardMouse = true;
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        setAutoFillBackground(true);
    }
};

class FrameWidget : public detail::Hooked<QWidget> {
public:
    FrameWidget() {
        setAutoFillBackground(true);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    // Nothing is drawn with border style 0; the box starts half a font height down so its top line
    // runs through the caption's middle: with a 16-pixel font it starts at y = 8.
    void paintEvent(QPaintEvent*) override {
        auto* f = dynamic_cast<Frame*>(owner);
        if (!f || !f->borderStyle()) return;
        QPainter p(this);
        QFontMetrics fm(font());
        int top = fm.height() / 2;
        QRect r = rect().adjusted(0, top, -1, -1);
        // Etched: a dark line with a light one beside it.
        p.setPen(palette().color(QPalette::Dark));
        p.drawRect(r.adjusted(0, 0, -1, -1));
        p.setPen(palette().color(QPalette::Light));
        p.drawRect(r.adjusted(1, 1, 0, 0));
        // The caption's rectangle is filled with the window colour first, which breaks the etched
        // line behind the text.
        if (!f->caption().empty()) {
            QString text = qs(f->caption());
            QRect tr = detail::frameCaptionRect(fm, text);
            p.fillRect(tr, palette().color(QPalette::Window));
            p.setPen(palette().color(QPalette::WindowText));
            p.drawText(tr, Qt::AlignCenter, text);
        }
    }
};

}  // namespace

// The caption sits 6 pixels in from the left with 4 pixels of padding: text 40 pixels wide gives a
// rectangle from x = 6 to x = 49, one font height tall.
QRect detail::frameCaptionRect(const QFontMetrics& fm, const QString& caption) {
    return QRect(6, 0, fm.horizontalAdvance(caption) + 4, fm.height());
}

namespace {

// Clicks pass through the shape to whatever lies beneath it.
class ShapeWidget : public detail::Hooked<QWidget> {
public:
    ShapeWidget() {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        auto* s = dynamic_cast<Shape*>(owner);
        if (!s) return;
        QPainter p(this);
        QColor c = detail::toQColor(s->borderColor());
        // Four strips of the border width, each inside the rectangle: a 100 by 50 shape with width
        // 3 gets rows 0 to 2 and 47 to 49 and columns 0 to 2 and 97 to 99; r.bottom() is the last
        // row, hence the + 1.
        int w = std::max<int>(1, s->borderWidth());
        QRect r = rect();
        // The border lies inside the shape's bounds.
        p.fillRect(QRect(r.left(), r.top(), r.width(), w), c);
        p.fillRect(QRect(r.left(), r.bottom() - w + 1, r.width(), w), c);
        p.fillRect(QRect(r.left(), r.top(), w, r.height()), c);
        p.fillRect(QRect(r.right() - w + 1, r.top(), w, r.height()), c);
    }
};

using ScrollWidget = detail::Hooked<QScrollBar>;
using RadioWidget = detail::Hooked<QRadioButton>;
using ComboWidget = detail::Hooked<QComboBox>;
using ButtonWidget = detail::Hooked<QPushButton>;

}  // namespace

// ---------------------------------------------------------------- Image

Image::Image(Container& parent, float left, float top, float width, float height)
    : Control(parent, new ImageWidget, left, top, width, height) {}

// readPictureFile runs before setPicture, so if it throws, the picture and size stay as they were.
void Image::loadPicture(const std::string& path) { setPicture(readPictureFile(path)); }

void Image::setPicture(const QImage& img) {
    picture_ = img;
    fit();
}

void Image::setStretch(bool s) {
    stretch_ = s;
    fit();
}

// A stretched image, or one with no picture, keeps whatever size it was given.
void Image::fit() {
    // Without stretching the control takes the picture's own size.
    if (!stretch_ && !picture_.isNull()) takeWidgetSize(picture_.width(), picture_.height());
    if (widget()) widget()->update();
}

// k converts pixels to twips and then to the container's unit, so a container that measures in
// pixels gets the same numbers back, and one that measures in twips gets pixels times
// kTwipsPerPixel.
void Image::mouseInput(int kind, int16_t button, int16_t shift, double xPx, double yPx) {
    // An image has no scale of its own: its events measure in its container's.
    double k = kTwipsPerPixel / container().unitTwips();
    float x = static_cast<float>(xPx * k), y = static_cast<float>(yPx * k);
    raiseMouse(kind, button, shift, x, y, inside(widget(), xPx, yPx), onMouseDown, onMouseMove, onMouseUp, onClick);
}

// ---------------------------------------------------------------- Label

Label::Label(Container& parent, float left, float top, float width, float height, const std::string& caption)
    : Control(parent, new LabelWidget, left, top, width, height), caption_(caption) {
    showCaption();
}

// A label destroyed while its caption waits must leave the deferred list, which still holds its
// pointer.
Label::~Label() {
    if (lagging_) detail::forgetCaption(this);
}

void Label::setCaption(const std::string& c) {
    caption_ = c;
    // The search numbers every frame in its label: setting the text and
    // measuring it for the size cost more than the frame's own step.
    if (detail::pumpingFast()) {
        // Only the first deferral registers the label; later captions just replace caption_, so
        // the deferred display shows the latest text once.
        if (!lagging_) {
            lagging_ = true;
            detail::deferCaption(this);
        }
        return;
    }
    showCaption();
}

// The lag is cleared before the text is set, so showing a caption also cancels its deferred
// display.
void Label::showCaption() {
    if (lagging_) {
        lagging_ = false;
        detail::forgetCaption(this);
    }
    if (auto* l = dynamic_cast<QLabel*>(widget())) l->setText(qs(caption_));
    fitText();
}

// A pending caption is shown first so the fit measures the current text; auto-size turns word wrap
// off, so the size hint is the text's single-line width.
void Label::setAutoSize(bool a) {
    if (lagging_) showCaption();
    autoSize_ = a;
    if (auto* l = dynamic_cast<QLabel*>(widget())) l->setWordWrap(!a);
    fitText();
}

// takeWidgetSize can come back here through sizeChanged; fitting_ stops that second fit.
void Label::fitText() {
    if (!autoSize_ || fitting_) return;
    auto* l = dynamic_cast<QLabel*>(widget());
    if (!l) return;
    fitting_ = true;
    QSize s = l->sizeHint();
    takeWidgetSize(s.width(), s.height());
    fitting_ = false;
}

void Label::sizeChanged() { fitText(); }

// Any non-zero style becomes 1, which is opaque; 0 is transparent.
void Label::setBackStyle(int16_t s) {
    backStyle_ = s ? 1 : 0;
    if (widget()) widget()->setAutoFillBackground(backStyle_ == 1);
}

void Label::setBackColor(Color c) { setRoleColor(widget(), {QPalette::Window}, c); }
void Label::setForeColor(Color c) { setRoleColor(widget(), {QPalette::WindowText}, c); }

// The sunken panel adds a frame width to the size hint, so an auto-sized label is refitted.
void Label::setBorderStyle(int16_t b) {
    if (auto* l = dynamic_cast<QLabel*>(widget())) l->setFrameStyle(b ? (QFrame::Panel | QFrame::Sunken) : QFrame::NoFrame);
    fitText();
}

// 1 aligns right, 2 centres, any other value aligns left; text always starts at the top.
void Label::setAlignment(int16_t a) {
    auto* l = dynamic_cast<QLabel*>(widget());
    if (!l) return;
    Qt::Alignment h = a == 1 ? Qt::AlignRight : a == 2 ? Qt::AlignHCenter : Qt::AlignLeft;
    l->setAlignment(h | Qt::AlignTop);
}

// A label raises only Click; it gives no mouse position, so the coordinates are passed as zero.
void Label::mouseInput(int kind, int16_t button, int16_t shift, double xPx, double yPx) {
    raiseMouse(kind, button, shift, 0, 0, inside(widget(), xPx, yPx), nullptr, nullptr, nullptr, onClick);
}

// ---------------------------------------------------------------- Frame

Frame::Frame(Container& parent, float left, float top, float width, float height, const std::string& caption,
             int16_t borderStyle)
    : Control(parent, new FrameWidget, left, top, width, height), caption_(caption), border_(borderStyle ? 1 : 0) {}

void Frame::setCaption(const std::string& c) {
    caption_ = c;
    if (widget()) widget()->update();
}

void Frame::setBorderStyle(int16_t b) {
    border_ = b ? 1 : 0;
    if (widget()) widget()->update();
}

void Frame::setForeColor(Color c) { setRoleColor(widget(), {QPalette::WindowText}, c); }
void Frame::setBackColor(Color c) { setRoleColor(widget(), {QPalette::Window}, c); }

// ---------------------------------------------------------------- ScrollBar

ScrollBar::ScrollBar(Container& parent, Orientation o, float left, float top, float width, float height)
    : Control(parent, new ScrollWidget(o == Orientation::Horizontal ? Qt::Horizontal : Qt::Vertical), left, top, width,
              height) {
    // The bar starts at 0 over 0 to 32767 with lastReported_ also 0, so a first setValue(0) raises
    // no Change.
    auto* sb = static_cast<QScrollBar*>(widget());
    sb->setFocusPolicy(Qt::StrongFocus);
    sb->setRange(0, 32767);
    sb->setSingleStep(1);
    sb->setPageStep(1);
    sb->setValue(0);
    lastReported_ = 0;
    QObject::connect(sb, &QScrollBar::valueChanged, sb, [this](int v) { guarded([&] { valueMoved(v); }); });
    QObject::connect(sb, &QScrollBar::sliderReleased, sb, [this] { guarded([&] { sliderReleased(); }); });
}

static QScrollBar* bar(const Control& c) { return static_cast<QScrollBar*>(c.widget()); }

int16_t ScrollBar::min() const { return static_cast<int16_t>(bar(*this)->minimum()); }
int16_t ScrollBar::max() const { return static_cast<int16_t>(bar(*this)->maximum()); }
int16_t ScrollBar::value() const { return static_cast<int16_t>(bar(*this)->value()); }
int16_t ScrollBar::smallChange() const { return static_cast<int16_t>(bar(*this)->singleStep()); }
int16_t ScrollBar::largeChange() const { return static_cast<int16_t>(bar(*this)->pageStep()); }

void ScrollBar::setMin(int16_t v) { bar(*this)->setMinimum(v); }
void ScrollBar::setMax(int16_t v) { bar(*this)->setMaximum(v); }
void ScrollBar::setValue(int16_t v) { bar(*this)->setValue(v); }

// Steps below 1 are refused with an invalid-property failure and the old step stays.
void ScrollBar::setSmallChange(int16_t v) {
    if (v < 1) throw Failure(kErrInvalidPropertyValue, "Invalid property value");
    bar(*this)->setSingleStep(v);
}

void ScrollBar::setLargeChange(int16_t v) {
    if (v < 1) throw Failure(kErrInvalidPropertyValue, "Invalid property value");
    bar(*this)->setPageStep(v);
}

// While the thumb is held every move raises Scroll and no Change; otherwise Change is raised only
// when the value differs from the one last reported.
void ScrollBar::valueMoved(int v) {
    if (bar(*this)->isSliderDown()) {
        if (onScroll) onScroll();
        return;
    }
    if (v == lastReported_) return;
    lastReported_ = v;
    if (onChange) onChange();
}

// A drag ends with one Change if it moved the bar: from 0 to 40 it raises Scroll per move, then
// Change once, leaving lastReported_ at 40.
void ScrollBar::sliderReleased() {
    int v = bar(*this)->value();
    if (v == lastReported_) return;
    lastReported_ = v;
    if (onChange) onChange();
}

// ---------------------------------------------------------------- Timer

Timer::Timer(Container& parent) : form_(parent.form()), timer_(std::make_unique<QTimer>()) {
    // The timer is registered with its form and then started only if update finds it enabled, with
    // an interval and its form loaded.
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { tick(); });
    form_.registerTimer(this);
    update();
}

Timer::~Timer() {
    // Disconnecting before the timer can be deleted later keeps a queued timeout from reaching
    // this destroyed object.
    form_.unregisterTimer(this);
    timer_->stop();
    timer_->disconnect();
    // Going from inside its own tick (its form unloaded there), the Qt timer
    // is still emitting and must outlive this.
    if (inHandler_) timer_.release()->deleteLater();
}

void Timer::setInterval(int32_t ms) {
    // The range is 0 to 65535 milliseconds; a refused value leaves the timer as it was, and 0
    // stops it through update.
    if (ms < 0 || ms > 65535) throw Failure(kErrInvalidPropertyValue, "Invalid property value");
    interval_ = ms;
    if (timer_->isActive()) timer_->stop();  // a new interval counts from now
    update();
}

void Timer::setEnabled(bool e) {
    // Enabling a timer that already runs does nothing, so its count is not restarted.
    if (e == enabled_) return;
    enabled_ = e;
    update();
}

// A running timer is left alone, so a second update keeps its period going.
void Timer::update() {
    bool run = enabled_ && interval_ > 0 && form_.loaded();
    if (!run) {
        timer_->stop();
    } else if (!timer_->isActive()) {
        timer_->start(interval_);
    }
}

void Timer::tick() {
    // A tick that arrives while onTimer still runs is dropped; the weak pointer tells whether this
    // Timer was destroyed inside the handler, and only if not is inHandler_ written again.
    if (inHandler_ || !enabled_ || interval_ <= 0) return;
    std::weak_ptr<char> alive = life_;
    inHandler_ = true;
    guarded(onTimer);
    if (!alive.expired()) inHandler_ = false;
}

// ---------------------------------------------------------------- OptionButton

OptionButton::OptionButton(Container& parent, float left, float top, float width, float height,
                           const std::string& caption)
    : Control(parent, new RadioWidget, left, top, width, height) {
    auto* rb = static_cast<QRadioButton*>(widget());
    rb->setFocusPolicy(Qt::StrongFocus);
    setCaption(caption);
    // toggled fires on both check and uncheck; only a check raises Click, so setting a button
    // already on raises nothing.
    QObject::connect(rb, &QRadioButton::toggled, rb, [this](bool on) {
        if (on) guarded(onClick);
    });
}

bool OptionButton::value() const { return static_cast<QRadioButton*>(widget())->isChecked(); }

void OptionButton::setValue(bool v) {
    auto* rb = static_cast<QRadioButton*>(widget());
    if (v) {
        rb->setChecked(true);
    } else if (rb->isChecked()) {
        // A set of exclusive buttons will not let its set one go by itself.
        rb->setAutoExclusive(false);
        rb->setChecked(false);
        rb->setAutoExclusive(true);
    }
}

void OptionButton::setCaption(const std::string& c) {
    caption_ = c;
    static_cast<QRadioButton*>(widget())->setText(qs(c));
}

void OptionButton::setForeColor(Color c) { setRoleColor(widget(), {QPalette::WindowText, QPalette::ButtonText}, c); }

// ---------------------------------------------------------------- ComboBox

ComboBox::ComboBox(Container& parent, float left, float top, float width, float height)
    : Control(parent, new ComboWidget, left, top, width, height) {
    auto* cb = static_cast<QComboBox*>(widget());
    // The text is editable but Enter adds nothing to the list; textEdited fires for typing only,
    // not for setEditText, and activated for a pick from the list.
    cb->setEditable(true);
    cb->setInsertPolicy(QComboBox::NoInsert);
    cb->setFocusPolicy(Qt::StrongFocus);
    QObject::connect(cb->lineEdit(), &QLineEdit::textEdited, cb, [this](const QString&) { guarded(onChange); });
    QObject::connect(cb, &QComboBox::activated, cb, [this](int) { guarded(onClick); });
}

static QComboBox* combo(const Control& c) { return static_cast<QComboBox*>(c.widget()); }

std::string ComboBox::text() const { return ss(combo(*this)->currentText()); }

// setEditText raises no textEdited, so Change is raised here, and only when the text really
// differs.
void ComboBox::setText(const std::string& t) {
    QString before = combo(*this)->currentText();
    combo(*this)->setEditText(qs(t));
    if (before != qs(t) && onChange) onChange();
}

void ComboBox::addItem(const std::string& item) {
    QComboBox* cb = combo(*this);
    QString keep = cb->currentText();
    cb->addItem(qs(item));
    // Filling the list leaves the text as it was.
    cb->setEditText(keep);
}

void ComboBox::clear() {
    QComboBox* cb = combo(*this);
    QString keep = cb->currentText();
    cb->clear();
    cb->setEditText(keep);
}

int16_t ComboBox::listCount() const { return static_cast<int16_t>(combo(*this)->count()); }

// An index outside the list reads as "" rather than failing.
std::string ComboBox::list(int16_t index) const {
    if (index < 0 || index >= combo(*this)->count()) return "";
    return ss(combo(*this)->itemText(index));
}

// The index is the first item whose text equals the current text exactly, or -1 when none does, so
// typed text that matches an item selects it.
int16_t ComboBox::listIndex() const {
    return static_cast<int16_t>(combo(*this)->findText(combo(*this)->currentText(), Qt::MatchExactly));
}

// -1 clears the text; Click is raised only if the text changes: with items "a" and "b" and text
// "b", setListIndex(1) raises nothing.
void ComboBox::setListIndex(int16_t i) {
    QComboBox* cb = combo(*this);
    if (i < -1 || i >= cb->count()) throw Failure(kErrInvalidPropertyValue, "Invalid property value");
    QString t = i < 0 ? QString() : cb->itemText(i);
    bool changed = cb->currentText() != t;
    cb->setCurrentIndex(i);
    cb->setEditText(t);
    if (changed) guarded(onClick);
}

void ComboBox::setBackColor(Color c) { setRoleColor(widget(), {QPalette::Base, QPalette::Button}, c); }

// ---------------------------------------------------------------- Shape

Shape::Shape(Container& parent, float left, float top, float width, float height)
    : Control(parent, new ShapeWidget, left, top, width, height) {}

void Shape::setBorderColor(Color c) {
    borderColor_ = c;
    if (widget()) widget()->update();
}

// A width below 1 is refused, so the painter's minimum of one pixel applies only to the initial
// value.
void Shape::setBorderWidth(int16_t w) {
    if (w < 1) throw Failure(kErrInvalidPropertyValue, "Invalid property value");
    borderWidth_ = w;
    if (widget()) widget()->update();
}

// ---------------------------------------------------------------- CommandButton

CommandButton::CommandButton(Container& parent, float left, float top, float width, float height,
                             const std::string& caption)
    : Control(parent, new ButtonWidget, left, top, width, height) {
    auto* b = static_cast<QPushButton*>(widget());
    b->setFocusPolicy(Qt::StrongFocus);
    // The focused button takes Enter as well as Space.
    b->setAutoDefault(true);
    setCaption(caption);
    QObject::connect(b, &QPushButton::clicked, b, [this] { guarded(onClick); });
}

void CommandButton::setCaption(const std::string& c) {
    caption_ = c;
    static_cast<QPushButton*>(widget())->setText(qs(c));
}

// A disabled button ignores the call; otherwise Click runs directly, without Qt's clicked signal.
void CommandButton::click() {
    if (!enabled()) return;
    guarded(onClick);
}

}  // namespace qtk
