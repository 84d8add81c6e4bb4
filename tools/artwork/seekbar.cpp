// The seek bar's track and thumb. Both sit on the bar's green; the track is
// stretched to the bar's width, so it has no detail along its length but
// its rounded ends.
#include <QLinearGradient>

#include "metal.h"
#include "pictures.h"

namespace artwork {
namespace {

const QColor kBarGreen(36, 141, 16);

}  // namespace

QImage drawTrack() {
    QImage img(kTrackWidth, kTrackHeight, QImage::Format_RGB32);
    img.fill(kBarGreen);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // A lit edge along the top of the bar, the groove in its middle.
    hline(p, 0, kTrackWidth - 1, 0, QColor(255, 255, 255, 60));
    hline(p, 0, kTrackWidth - 1, kTrackHeight - 1, QColor(0, 0, 0, 50));
    const QRectF groove(3.5, 4.5, kTrackWidth - 7, 6);
    p.setPen(QPen(QColor(255, 255, 255, 90), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(groove.translated(0, 1), 3, 3);
    QLinearGradient depth(0, groove.top(), 0, groove.bottom());
    depth.setColorAt(0, QColor(6, 20, 4));
    depth.setColorAt(1, QColor(22, 66, 12));
    p.setPen(QPen(QColor(8, 30, 4), 1.0));
    p.setBrush(depth);
    p.drawRoundedRect(groove, 3, 3);
    return img;
}

QImage drawThumb() {
    QImage img(kThumbWidth, kThumbHeight, QImage::Format_RGB32);
    img.fill(kBarGreen);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    keyFace(p, QRectF(0.5, 0.5, kThumbWidth - 1, kThumbHeight - 1), 3, seedOf("picBlock"), QColor(24, 40, 20));

    // Grip ridges in the middle of the knob.
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int i = -2; i <= 2; ++i) {
        const int x = kThumbWidth / 2 + 3 * i - 1;
        vline(p, x, 4, kThumbHeight - 5, QColor(60, 64, 70, 200));
        vline(p, x + 1, 4, kThumbHeight - 5, QColor(255, 255, 255, 150));
    }
    return img;
}

}  // namespace artwork
