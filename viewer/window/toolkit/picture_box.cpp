// The picture box. It keeps two images: the kept image (background, picture
// and whatever was drawn with automatic redraw on), from which it always
// repaints, and, only while something was drawn on the screen alone, the
// screen image that it shows instead until the next repaint.
#include <QBuffer>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>

#include "widgets_p.h"

namespace qtk {

namespace {

constexpr int kBorderPx = 2;

class PictureWidget : public detail::Hooked<QWidget> {
public:
    PictureWidget() {
        forwardMouse = true;
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (auto* box = dynamic_cast<PictureBox*>(owner)) box->paintTo(p);
    }
};

int px(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

PictureBox::PictureBox(Container& parent, float left, float top, float width, float height)
    : Control(parent, new PictureWidget, left, top, width, height) {
    rebuildKept(false);
}

PictureBox::~PictureBox() = default;

int PictureBox::clientOriginPx() const { return border_ ? kBorderPx : 0; }

QSize PictureBox::innerSize() const {
    QWidget* w = widget();
    if (!w) return {0, 0};
    int b = 2 * clientOriginPx();
    return {std::max(0, w->width() - b), std::max(0, w->height() - b)};
}

void PictureBox::setBorderStyle(int16_t b) {
    const int origin = clientOriginPx();
    border_ = b ? 1 : 0;
    sizeChanged();
    // The children are placed from the inside's origin, which the border
    // moves: each goes where its coordinates now say, as one placed after
    // the change would be.
    if (clientOriginPx() == origin || !widget()) return;
    for (QObject* child : widget()->children())
        if (auto* owned = dynamic_cast<detail::OwnedWidget*>(child); owned && owned->owner) owned->owner->place();
}

void PictureBox::setBackColor(Color c) {
    // A new background clears what was drawn, as a clear would.
    back_ = c;
    rebuildKept(false);
}

void PictureBox::setDrawWidth(int16_t w) {
    if (w < 1) throw Failure(kErrInvalidPropertyValue, "Invalid property value");
    drawWidth_ = w;
}

void PictureBox::setAutoSize(bool a) {
    autoSize_ = a;
    if (a && hasPicture()) setPicture(picture_);
}

void PictureBox::setAutoRedraw(bool a) {
    // The screen keeps what it shows; only the next repaint brings the kept image back.
    autoRedraw_ = a;
}

void PictureBox::loadPicture(const std::string& path) { setPicture(readPictureFile(path)); }

void PictureBox::setPicture(const QImage& img) {
    picture_ = img.isNull() ? QImage() : img.convertToFormat(QImage::Format_RGB32);
    if (autoSize_ && !picture_.isNull()) {
        int b = 2 * clientOriginPx();
        QSize want(picture_.width() + b, picture_.height() + b);
        if (widget() && widget()->size() != want) {
            // The size change would rebuild the kept image with the old
            // drawing; a new picture starts a clean one anyway.
            rebuilding_ = true;
            takeWidgetSize(want.width(), want.height());
            rebuilding_ = false;
        }
    }
    rebuildKept(false);
}

void PictureBox::clearPicture() {
    picture_ = QImage();
    rebuildKept(false);
}

void PictureBox::setScaleMode(int16_t m) {
    if (m != kScaleTwips && m != kScalePixels) throw Failure(kErrInvalidPropertyValue, "Invalid property value");
    scaleMode_ = m;
}

float PictureBox::scaleWidth() const {
    // A borderless box measures exactly its Width in twips; pixels are whole.
    if (!border_ && scaleMode_ == kScaleTwips) return static_cast<float>(widthTw());
    return static_cast<float>(innerSize().width() * kTwipsPerPixel / unitTwips());
}

float PictureBox::scaleHeight() const {
    if (!border_ && scaleMode_ == kScaleTwips) return static_cast<float>(heightTw());
    return static_cast<float>(innerSize().height() * kTwipsPerPixel / unitTwips());
}

float PictureBox::toScale(int pxv) const { return static_cast<float>(pxv * kTwipsPerPixel / unitTwips()); }

void PictureBox::sizeChanged() {
    if (!rebuilding_) rebuildKept(true);
}

void PictureBox::rebuildKept(bool keepDrawing) {
    keptDirty_ = keepDrawing ? std::max(keptDirty_, 1) : 2;
    screenValid_ = false;
    screen_ = QImage();
    drawn();
}

void PictureBox::ensureKept() const {
    QSize s = innerSize();
    if (keptDirty_ == 0 && kept_.size() == s) return;
    QImage fresh(s, QImage::Format_RGB32);
    if (!s.isEmpty()) {
        fresh.fill(detail::toQColor(back_));
        QPainter p(&fresh);
        if (!picture_.isNull()) p.drawImage(0, 0, picture_);
        if (keptDirty_ != 2 && !kept_.isNull()) p.drawImage(0, 0, kept_);
    }
    kept_ = fresh;
    keptDirty_ = 0;
}

const QImage& PictureBox::image() const {
    ensureKept();
    return kept_;
}

QImage& PictureBox::target() {
    ensureKept();
    if (autoRedraw_) {
        // Drawing into the kept image shows it: anything drawn on the screen alone goes.
        screenValid_ = false;
        screen_ = QImage();
        return kept_;
    }
    if (!screenValid_) {
        screen_ = kept_.copy();
        screenValid_ = true;
    }
    return screen_;
}

void PictureBox::drawn() {
    if (widget()) widget()->update();
}

QImage PictureBox::screenImage() const { return screenValid_ ? screen_ : image(); }

void PictureBox::paintTo(QPainter& p) const {
    QWidget* w = widget();
    if (!w) return;
    if (border_) {
        QRect r = w->rect();
        p.fillRect(r, detail::toQColor(kSysButtonFace));
        QColor dark = w->palette().color(QPalette::Dark), light = w->palette().color(QPalette::Light);
        QColor shadow = w->palette().color(QPalette::Shadow), mid = w->palette().color(QPalette::Midlight);
        p.setPen(dark);
        p.drawLine(r.left(), r.top(), r.right(), r.top());
        p.drawLine(r.left(), r.top(), r.left(), r.bottom());
        p.setPen(light);
        p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        p.drawLine(r.right(), r.top(), r.right(), r.bottom());
        p.setPen(shadow);
        p.drawLine(r.left() + 1, r.top() + 1, r.right() - 1, r.top() + 1);
        p.drawLine(r.left() + 1, r.top() + 1, r.left() + 1, r.bottom() - 1);
        p.setPen(mid);
        p.drawLine(r.left() + 1, r.bottom() - 1, r.right() - 1, r.bottom() - 1);
        p.drawLine(r.right() - 1, r.top() + 1, r.right() - 1, r.bottom() - 1);
    }
    int o = clientOriginPx();
    p.drawImage(o, o, screenValid_ ? screen_ : image());
}

void PictureBox::paintPicture(RectF dst, RectF src) {
    if (picture_.isNull()) throw Failure(kErrInvalidPicture, "Invalid picture");
    double k = unitTwips() / kTwipsPerPixel;  // units of this box to pixels
    QRectF d(dst.x * k, dst.y * k, dst.w * k, dst.h * k);
    QRectF s(src.x * k, src.y * k, src.w * k, src.h * k);
    if (d.width() <= 0 || d.height() <= 0 || s.width() <= 0 || s.height() <= 0) return;
    QImage& t = target();
    if (t.isNull()) return;
    QRect di = d.toRect(), si = s.toRect();
    bool whole = QRectF(di) == d && QRectF(si) == s;
    if (whole && t.rect().contains(di) && picture_.rect().contains(si)) {
        // Whole pixels: an area-averaging scale, which keeps detail when shrinking.
        QImage part = si == picture_.rect() ? picture_ : picture_.copy(si);
        QImage scaled = part.size() == di.size()
                            ? part
                            : part.scaled(di.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QPainter p(&t);
        p.drawImage(di.topLeft(), scaled);
    } else {
        QPainter p(&t);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(d, picture_, s);
    }
    drawn();
}

void PictureBox::cls() {
    if (autoRedraw_) {
        rebuildKept(false);
    } else {
        // What was drawn on the screen alone goes; the kept image shows again.
        screenValid_ = false;
        screen_ = QImage();
        drawn();
    }
}

void PictureBox::lineBox(float x1, float y1, float x2, float y2, Color c) {
    double k = unitTwips() / kTwipsPerPixel;
    int ax = px(x1 * k), ay = px(y1 * k), bx = px(x2 * k), by = px(y2 * k);
    int l = std::min(ax, bx), r = std::max(ax, bx), t = std::min(ay, by), b = std::max(ay, by);
    // Far edges excluded; a degenerate box still draws its one line.
    if (r > l) --r;
    if (b > t) --b;
    int w = drawWidth_;
    int before = (w - 1) / 2, after = w - 1 - before;
    QRect outer(QPoint(l - before, t - before), QPoint(r + after, b + after));
    QImage& img = target();
    if (img.isNull()) return;
    QPainter p(&img);
    QColor qc = detail::toQColor(c);
    p.fillRect(QRect(outer.left(), outer.top(), outer.width(), w), qc);
    p.fillRect(QRect(outer.left(), outer.bottom() - w + 1, outer.width(), w), qc);
    p.fillRect(QRect(outer.left(), outer.top(), w, outer.height()), qc);
    p.fillRect(QRect(outer.right() - w + 1, outer.top(), w, outer.height()), qc);
    drawn();
}

void PictureBox::drawFocusRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (right <= left || bottom <= top) return;
    if (!screenValid_) {
        screen_ = image().copy();
        screenValid_ = true;
    }
    QImage& img = screen_;
    auto flip = [&img](int64_t x, int64_t y) {
        // Every other pixel, so that the rectangle reads as dotted.
        if (((x + y) & 1) != 0) return;
        if (x < 0 || y < 0 || x >= img.width() || y >= img.height()) return;
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(static_cast<int>(y)));
        line[x] ^= 0x00FFFFFFu;
    };
    int64_t l = left, t = top, r = int64_t(right) - 1, b = int64_t(bottom) - 1;
    // Clip the walk to the image; every perimeter pixel is flipped exactly once.
    int64_t x0 = std::max<int64_t>(l, 0), x1 = std::min<int64_t>(r, img.width() - 1);
    int64_t y0 = std::max<int64_t>(t, 0), y1 = std::min<int64_t>(b, img.height() - 1);
    for (int64_t x = x0; x <= x1; ++x) {
        flip(x, t);
        if (b != t) flip(x, b);
    }
    for (int64_t y = std::max<int64_t>(t + 1, y0); y <= std::min<int64_t>(b - 1, y1); ++y) {
        flip(l, y);
        if (r != l) flip(r, y);
    }
    drawn();
}

void PictureBox::savePicture(const std::string& path) const {
    if (path.empty()) throw Failure(kErrFileNotFound, "File not found");
    QImage out = image().convertToFormat(QImage::Format_RGB888);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (out.isNull() || !buffer.open(QIODevice::WriteOnly) || !out.save(&buffer, "BMP"))
        throw Failure(kErrPathAccess, "Path/File access error");
    writeOwnFile(path, bytes.constData(), static_cast<size_t>(bytes.size()));
}

void PictureBox::refresh() {
    screenValid_ = false;
    screen_ = QImage();
    if (QWidget* w = widget()) {
        if (w->isVisible())
            w->repaint();
        else
            w->update();
    }
}

void PictureBox::mouseInput(int kind, int16_t button, int16_t shift, double xPx, double yPx) {
    int o = clientOriginPx();
    float x = static_cast<float>((xPx - o) * kTwipsPerPixel / unitTwips());
    float y = static_cast<float>((yPx - o) * kTwipsPerPixel / unitTwips());
    bool inside = widget() && widget()->rect().contains(QPoint(static_cast<int>(xPx), static_cast<int>(yPx)));
    raiseMouse(kind, button, shift, x, y, inside, onMouseDown, onMouseMove, onMouseUp, onClick);
}

}  // namespace qtk
