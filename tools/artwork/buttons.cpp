// The fourteen buttons: tall brushed keys with a stamped symbol. Symbols are
// drawn in pixels about the key's centre; mirrored pairs share one drawing.
#include <QLinearGradient>
#include <QTransform>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>

#include "metal.h"
#include "pictures.h"

namespace artwork {
namespace {

// The dark colour every symbol is engraved or outlined in.
const QColor kInk(38, 42, 48);

QPainterPath triangle(QPointF a, QPointF b, QPointF c) {
    QPainterPath path;
    path.moveTo(a);
    path.lineTo(b);
    path.lineTo(c);
    path.closeSubpath();
    return path;
}

QPainterPath box(qreal x, qreal y, qreal w, qreal h) {
    QPainterPath path;
    path.addRect(x, y, w, h);
    return path;
}

// A triangle pointing right with its base at x and its tip at x + len.
QPainterPath pointRight(qreal x, qreal len, qreal half) {
    // For the play symbol the base is at -4.5 and the tip at 5.5, spanning ±7 in height, about the
    // key's centre.
    return triangle({x, -half}, {x + len, 0}, {x, half});
}

// Flips x about 0; symbols are drawn about the key centre, so the mirror stays centred.
QPainterPath mirrored(const QPainterPath& path) { return QTransform::fromScale(-1, 1).map(path); }

QPainterPath playSymbol() { return pointRight(-4.5, 10, 7); }

// Two 4 × 14 bars at x -6 to -2 and 2 to 6, with a gap of 4 between them.
QPainterPath pauseSymbol() { return box(-6, -7, 4, 14).united(box(2, -7, 4, 14)); }

QPainterPath endSymbol() {  // >>|
    // The triangles span -8 to -1 and -1 to 6, so they touch, and the bar runs from 6 to 8.
    return pointRight(-8, 7, 6).united(pointRight(-1, 7, 6)).united(box(6, -6, 2, 12));
}

QPainterPath stepForwardSymbol() {  // |>
    return box(-6, -6, 2, 12).united(pointRight(-2, 8, 6));
}

// A lens ring with a handle going down to the right.
QPainterPath magnifier(QPointF centre, qreal radius) {
    QPainterPath path;
    // Odd-even filling makes the inner ellipse a hole, leaving a ring 2.4 wide.
    path.setFillRule(Qt::OddEvenFill);
    path.addEllipse(centre, radius, radius);
    path.addEllipse(centre, radius - 2.4, radius - 2.4);
    // The rim point at 45° down and to the right: radius/√2 along each axis.
    const qreal d = radius * std::numbers::sqrt2 / 2;
    QPainterPath handle;
    const qreal len = radius * 0.85, half = 1.7;
    const QPointF a = centre + QPointF(d, d);
    // Perpendicular to the handle and half its width long, so a ± n spans 3.4.
    const QPointF n(-half / std::numbers::sqrt2, half / std::numbers::sqrt2);  // across the handle
    const QPointF along(len / std::numbers::sqrt2, len / std::numbers::sqrt2);
    handle.moveTo(a + n);
    handle.lineTo(a + along + n);
    handle.lineTo(a + along - n);
    handle.lineTo(a - n);
    handle.closeSubpath();
    QPainterPath ring;
    ring.addEllipse(centre, radius, radius);
    // Subtracting the whole disc trims any part of the handle that reaches inside the rim.
    return path.united(handle.subtracted(ring));
}

QPainterPath searchForwardSymbol() {
    // A shaft from -6 to 2.5 under a head from 2 to 7, lifted 9 so it sits above the lens, which
    // is centred at y = 4.
    const QPainterPath arrow = pointRight(2, 5, 4).united(box(-6, -1.5, 8.5, 3)).translated(0, -9);
    return arrow.united(magnifier({-1, 4}, 6));
}

QPainterPath zoomSymbol(bool in) {
    // The lens spans -9 to 6 and its handle reaches about 8.3, so together they sit about the
    // centre.
    const QPointF c(-1.5, -1.5);
    QPainterPath sign = box(c.x() - 3.5, c.y() - 1, 7, 2);
    // The minus is a 7 × 2 bar centred on the lens; zooming in adds an upright 2 × 7 to make a
    // plus.
    if (in) sign = sign.united(box(c.x() - 1, c.y() - 3.5, 2, 7));
    return magnifier(c, 7.5).united(sign);
}

QPainterPath gearSymbol() {
    constexpr int teeth = 8;
    constexpr qreal outer = 10.5, root = 7.6, hole = 3.4;
    QPainterPath gear;
    for (int i = 0; i < teeth; ++i) {
        const qreal a = 2 * std::numbers::pi * i / teeth;
        // With 8 teeth each step is 45°; a tooth's roots sit at ±0.30 of a step and its tip at
        // ±0.17, so the tip spans about 15° and the gap between roots 18°.
        const qreal step = 2 * std::numbers::pi / teeth;
        const auto at = [](qreal r, qreal angle) { return QPointF(r * std::cos(angle), r * std::sin(angle)); };
        const QPointF p0 = at(root, a - step * 0.30), p1 = at(outer, a - step * 0.17);
        const QPointF p2 = at(outer, a + step * 0.17), p3 = at(root, a + step * 0.30);
        // Only the first root point starts the path; closing it joins the last tooth back to the
        // first.
        if (i == 0)
            gear.moveTo(p0);
        else
            gear.lineTo(p0);
        gear.lineTo(p1);
        gear.lineTo(p2);
        gear.lineTo(p3);
    }
    gear.closeSubpath();
    QPainterPath hub;
    hub.addEllipse(QPointF(0, 0), hole, hole);
    // The hub hole has a radius of 3.4.
    return gear.subtracted(hub);
}

void folderSymbol(QPainter& p) {
    QPainterPath back;
    back.moveTo(-11, -9);
    back.lineTo(-4, -9);
    back.lineTo(-2, -7);
    back.lineTo(8, -7);
    back.lineTo(8, 8);
    back.lineTo(-11, 8);
    back.closeSubpath();
    // The tab and back are engraved first; the slanted, gradient-filled front is drawn afterwards
    // so it covers them.
    engrave(p, back, kInk);
    QPainterPath front;
    front.moveTo(-7, -2);
    front.lineTo(12, -2);
    front.lineTo(8, 8);
    front.lineTo(-11, 8);
    front.closeSubpath();
    p.save();
    p.setPen(QPen(kInk, 1.2));
    QLinearGradient face(0, -2, 0, 8);
    face.setColorAt(0, QColor(150, 156, 164));
    face.setColorAt(1, QColor(104, 110, 118));
    p.setBrush(face);
    p.drawPath(front);
    p.restore();
}

void diskSymbol(QPainter& p) {
    QPainterPath body;
    body.moveTo(-10, -10);
    body.lineTo(7, -10);
    body.lineTo(10, -7);
    body.lineTo(10, 10);
    body.lineTo(-10, 10);
    body.closeSubpath();
    // A body with its top-right corner cut, then a light shutter with a dark slot, and a label
    // with two ruled lines.
    engrave(p, body, kInk);
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(178, 184, 192));
    p.drawRect(QRectF(-5, -10, 11, 7));
    p.setBrush(kInk);
    p.drawRect(QRectF(2, -9, 2, 5));
    p.setBrush(QColor(226, 228, 232));
    p.drawRect(QRectF(-7, 1, 14, 9));
    p.setBrush(QColor(120, 126, 134));
    p.drawRect(QRectF(-5, 4, 10, 1));
    p.drawRect(QRectF(-5, 7, 10, 1));
    p.restore();
}

using SymbolPainter = std::function<void(QPainter&)>;

SymbolPainter stamp(QPainterPath path) {
    // The path is captured by value and engraved each time a button is drawn.
    return [path](QPainter& p) { engrave(p, path, kInk); };
}

const std::map<std::string, SymbolPainter>& symbols() {
    // Built on the first call; the keys are button place names, and every button needs an entry.
    static const std::map<std::string, SymbolPainter> table{
        {"imgFile", folderSymbol},
        {"imgSetting", stamp(gearSymbol())},
        {"imgSave", diskSymbol},
        {"imgBegin", stamp(mirrored(endSymbol()))},
        {"imgEnd", stamp(endSymbol())},
        {"imgLeftStep", stamp(mirrored(stepForwardSymbol()))},
        {"imgRightStep", stamp(stepForwardSymbol())},
        {"imgLeftPlay", stamp(mirrored(playSymbol()))},
        {"imgPausePlay", stamp(pauseSymbol())},
        {"imgRightPlay", stamp(playSymbol())},
        {"imgLeftSearch", stamp(mirrored(searchForwardSymbol()))},
        {"imgRightSearch", stamp(searchForwardSymbol())},
        {"imgZoomOut", stamp(zoomSymbol(false))},
        {"imgZoomIn", stamp(zoomSymbol(true))},
    };
    return table;
}

}  // namespace

QImage drawButton(const QImage& background, const Place& place) {
    const QRect r = place.pixels();
    // The key starts as a copy of the background under its place, so its corners keep the panel.
    QImage img = background.copy(r);
    const int w = r.width(), h = r.height();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);

    // Inset 1.5 so that 1-pixel strokes fall on pixel centres; the 1-pixel shadow offset still
    // fits within w-4.
    const QRectF face(1.5, 1.5, w - 4, h - 4);
    const qreal radius = 3.5;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 70));
    p.drawRoundedRect(face.translated(1, 1), radius, radius);

    keyFace(p, face, radius, seedOf(place.name), QColor(52, 56, 62));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 130), 1.0));
    p.drawRoundedRect(face.adjusted(1, 1, -1, -1), radius - 1, radius - 1);

    const auto symbol = symbols().find(place.name);
    // An unknown button name raises invalid_argument before any symbol is drawn.
    if (symbol == symbols().end()) throw std::invalid_argument(std::string("no symbol for ") + place.name);
    // Symbols are defined about (0, 0), so the origin moves to the face's centre.
    p.translate(face.center());
    symbol->second(p);
    return img;
}

}  // namespace artwork
