// The window's brushed-metal panel: a sunken well round the display area,
// a groove above the button strip with dividers between the button groups,
// corner screws and the name plate in the free column on the left.
#include <QLinearGradient>

#include "metal.h"
#include "pixelfont.h"
#include "pictures.h"

namespace artwork {
namespace {

// The window shows only its client area of the picture.
constexpr int kClientWidth = 12510 / kTwipsPerPixel;   // 834
constexpr int kClientHeight = 8400 / kTwipsPerPixel;   // 560

void drawScrew(QPainter& p, QPointF c) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 110));
    p.drawEllipse(c + QPointF(0.6, 0.8), 4.6, 4.6);
    QLinearGradient head(c + QPointF(-4, -4), c + QPointF(4, 4));
    head.setColorAt(0, QColor(228, 230, 234));
    head.setColorAt(1, QColor(112, 116, 122));
    p.setPen(QPen(QColor(60, 64, 70), 1.0));
    p.setBrush(head);
    p.drawEllipse(c, 4.0, 4.0);
    p.setPen(QPen(QColor(50, 54, 60), 1.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c + QPointF(-2.6, 1.6), c + QPointF(2.6, -1.6));
    p.restore();
}

QRect unite(const Place& a, const Place& b) { return a.pixels().united(b.pixels()); }

}  // namespace

QImage drawBackground(const QImage& icon) {
    QImage img = brushedMetal(kBackgroundWidth, kBackgroundHeight, 0x51a7e3u,
                              {.base = 172, .rows = 6, .streaks = 2.5f, .grain = 2.0f, .topLift = 16});
    QPainter p(&img);

    // Raised edge of the panel.
    hline(p, 0, kClientWidth - 1, 0, QColor(255, 255, 255, 150));
    vline(p, 0, 1, kClientHeight - 1, QColor(255, 255, 255, 150));
    hline(p, 1, kClientWidth - 1, kClientHeight - 1, QColor(0, 0, 0, 110));
    vline(p, kClientWidth - 1, 1, kClientHeight - 2, QColor(0, 0, 0, 110));

    // The display area is covered by the viewport at run time; painting it
    // black keeps the panel right when shown alone.
    const QRect display = kDisplayArea.pixels();
    p.fillRect(display, Qt::black);
    bevelAround(p, display, 3, true);

    // The strip of buttons and captions: a groove above it, dividers between groups.
    QRect strip;
    for (const Place& b : kButtons) strip = strip.united(b.pixels());
    for (const Place& c : kCaptions) strip = strip.united(c.pixels());
    const int grooveY = strip.top() - 6;
    hline(p, 8, kClientWidth - 9, grooveY, QColor(0, 0, 0, 90));
    hline(p, 8, kClientWidth - 9, grooveY + 1, QColor(255, 255, 255, 150));

    const auto at = placeOf;
    const QRect groups[] = {
        unite(at("imgFile"), at("imgCfile")),
        unite(at("imgSetting"), at("imgCsetting")),
        unite(at("imgSave"), at("imgCsave")),
        unite(at("imgBegin"), at("imgCbe")).united(at("imgEnd").pixels()),
        unite(at("imgLeftStep"), at("imgCstep")).united(at("imgRightStep").pixels()),
        unite(at("imgLeftPlay"), at("imgCplay")).united(at("imgRightPlay").pixels()),
        unite(at("imgLeftSearch"), at("imgCsearch")).united(at("imgRightSearch").pixels()),
        unite(at("imgZoomOut"), at("imgCzoom")).united(at("imgZoomIn").pixels()),
    };
    // A divider stands midway between one group's last pixel and the next one's first.
    for (size_t i = 1; i < std::size(groups); ++i) {
        const int x = (groups[i - 1].right() + groups[i].left() + 1) / 2;
        vline(p, x, grooveY + 8, kClientHeight - 8, QColor(0, 0, 0, 80));
        vline(p, x + 1, grooveY + 8, kClientHeight - 8, QColor(255, 255, 255, 140));
    }

    for (QPointF c : {QPointF(10.5, 10.5), QPointF(kClientWidth - 11.5, 10.5), QPointF(10.5, kClientHeight - 11.5),
                      QPointF(kClientWidth - 11.5, kClientHeight - 11.5)})
        drawScrew(p, c);

    // Name plate, centred in the column left of the display area.
    const int column = display.left();
    const int iconTop = display.top() + 24;
    p.drawImage((column - icon.width()) / 2, iconTop, icon);
    const int nameTop = iconTop + icon.height() + 14;
    int y = nameTop;
    for (const char* word : {"QUARROW", "TAMSEL"}) {
        const int x = (column - 2 * textWidth(word)) / 2;
        drawText(p, x, y + 1, word, QColor(255, 255, 255, 130), 2);
        drawText(p, x, y, word, QColor(44, 48, 54), 2);
        y += 2 * kGlyphHeight + 6;
    }
    const char* line = "KVR CLIP VIEWER";
    const int x = (column - textWidth(line)) / 2;
    hline(p, x, x + textWidth(line) - 1, y + 2, QColor(0, 0, 0, 70));
    hline(p, x, x + textWidth(line) - 1, y + 3, QColor(255, 255, 255, 130));
    drawText(p, x, y + 9, line, QColor(255, 255, 255, 130));
    drawText(p, x, y + 8, line, QColor(60, 64, 72));
    return img;
}

}  // namespace artwork
