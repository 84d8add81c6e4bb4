// The program's icon: a field camera's lens on an olive plate.
#include <QLinearGradient>
#include <QRadialGradient>

#include "metal.h"
#include "pictures.h"

namespace artwork {

// Paints the icon layer by layer from back to front: plate, lens ring, dark throat, glass, two
// highlights, then the lamp. Each layer covers the ones before it, so the order of the steps
// matters. The coordinates are fixed numbers sized for a kIconSize of 64.
QImage drawIcon() {
    QImage img(kIconSize, kIconSize, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);

    // The half-pixel offsets put the one-pixel outlines on pixel centres so they stay crisp; the
    // faint white outline one pixel inside gives the plate a lit rim.
    QLinearGradient plate(0, 2, 0, 62);
    plate.setColorAt(0, QColor(96, 128, 70));
    plate.setColorAt(1, QColor(40, 60, 30));
    p.setPen(QPen(QColor(18, 28, 14), 1.0));
    p.setBrush(plate);
    p.drawRoundedRect(QRectF(2.5, 2.5, 59, 59), 12, 12);
    p.setPen(QPen(QColor(255, 255, 255, 70), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(3.5, 3.5, 57, 57), 11, 11);

    // The lens is lowered by 3 pixels, so the ring (radius 21, reaching y 13.5 to 55.5) keeps
    // clear of the lamp at the top right.
    const QPointF centre(31.5, 34.5);
    QLinearGradient ring(centre + QPointF(-20, -20), centre + QPointF(20, 20));
    ring.setColorAt(0, QColor(245, 247, 250));
    ring.setColorAt(0.5, QColor(170, 175, 182));
    ring.setColorAt(1, QColor(90, 95, 102));
    p.setPen(QPen(QColor(20, 22, 26), 1.0));
    p.setBrush(ring);
    p.drawEllipse(centre, 21, 21);

    // The pen stays off until the lamp, so the throat, glass and highlights have no outline.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(28, 30, 34));
    p.drawEllipse(centre, 16.5, 16.5);

    // The gradient's centre is moved 3 pixels up and left, so the glass looks lit from the top
    // left, on the same side as the larger highlight.
    QRadialGradient glass(centre + QPointF(-3, -3), 15);
    glass.setColorAt(0, QColor(80, 140, 205));
    glass.setColorAt(0.6, QColor(30, 60, 110));
    glass.setColorAt(1, QColor(8, 14, 30));
    p.setBrush(glass);
    p.drawEllipse(centre, 13, 13);

    p.setBrush(QColor(255, 255, 255, 170));
    p.drawEllipse(centre + QPointF(-5, -5.5), 4, 2.8);
    p.setBrush(QColor(255, 255, 255, 70));
    p.drawEllipse(centre + QPointF(5.5, 6), 2, 1.4);

    // The camera's busy lamp.
    QRadialGradient lamp(QPointF(49.5, 12.5), 4);
    lamp.setColorAt(0, QColor(255, 150, 130));
    lamp.setColorAt(0.5, QColor(220, 40, 30));
    lamp.setColorAt(1, QColor(120, 10, 10));
    p.setPen(QPen(QColor(40, 8, 8), 1.0));
    p.setBrush(lamp);
    p.drawEllipse(QPointF(50.5, 13.5), 3.5, 3.5);
    return img;
}

}  // namespace artwork
