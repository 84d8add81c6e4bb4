/*
 * Builds the brushed-metal look the pictures share. brushedMetal turns a seeded Rng into an opaque
 * noise image, so the same seed and tone always give the same pixels. keyFace paints that image
 * clipped to a rounded rectangle, adds top-to-bottom shading and outlines it. engrave, hline,
 * vline and bevelAround add stamped shapes and one-pixel frames on top. keyFace and engrave save
 * and restore the painter around their changes, so the helpers can be called in any order.
 */
#include "metal.h"

#include <QLinearGradient>
#include <algorithm>
#include <vector>

namespace artwork {
namespace {

// Box filter along a line, applied twice: a cheap bell-shaped smoothing that
// turns white noise into streaks about `radius` pixels long.
void smoothLine(std::vector<float>& v, int radius) {
    // Sliding sum: it starts as the window around index 0, with indices past either end clamped to
    // the end values. Each step adds the value entering the window and drops the one leaving it,
    // so the cost does not grow with radius. v must hold at least one value.
    const int n = static_cast<int>(v.size());
    std::vector<float> tmp(v.size());
    for (int pass = 0; pass < 2; ++pass) {
        float sum = 0;
        for (int i = -radius; i <= radius; ++i) sum += v[std::clamp(i, 0, n - 1)];
        for (int i = 0; i < n; ++i) {
            tmp[i] = sum / static_cast<float>(2 * radius + 1);
            sum += v[std::min(i + radius + 1, n - 1)] - v[std::max(i - radius, 0)];
        }
        // The swap makes this pass's output the next pass's input; after two swaps v holds the
        // twice-smoothed line.
        v.swap(tmp);
    }
}

// Rounds half up and clamps, so noise that overshoots saturates at 0 or 255 instead of wrapping.
int toByte(float v) { return std::clamp(static_cast<int>(v + 0.5f), 0, 255); }

}  // namespace

QImage brushedMetal(int width, int height, uint32_t seed, const MetalTone& tone) {
    QImage img(width, height, QImage::Format_RGB32);
    // One generator serves the whole image, drawn in a fixed order: row mark, the line's noise,
    // then each pixel's grain. Changing that order changes every pixel that follows.
    Rng rng(seed);
    std::vector<float> line(width);
    const int streakRadius = 24;
    // Smoothing shrinks the noise; this brings it back to about unit size.
    const float streakGain = 6.0f;
    float prevRow = 0;
    for (int y = 0; y < height; ++y) {
        // Neighbouring lines are related a little, as real brush marks are.
        const float rowMark = 0.55f * rng.signedUnit() + 0.45f * prevRow;
        prevRow = rowMark;
        for (float& v : line) v = rng.signedUnit();
        smoothLine(line, streakRadius);
        // The lift falls linearly from topLift at row 0 to 0 at the last row; a single-row image
        // gets none, which also avoids dividing by zero.
        const float lift = height > 1 ? tone.topLift * (1.0f - static_cast<float>(y) / (height - 1)) : 0;
        auto* out = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const float v = tone.base + lift + tone.rows * rowMark + tone.streaks * streakGain * line[x] +
                            tone.grain * rng.signedUnit();
            // Red sits 3 below the grey and blue 3 above, which cools the tint; a v of 200 gives
            // (197, 199, 203).
            out[x] = qRgb(toByte(v - 3), toByte(v - 1), toByte(v + 3));
        }
    }
    return img;
}

void keyFace(QPainter& p, const QRectF& face, qreal radius, uint32_t seed, QColor edge) {
    // The metal and shading cover the whole device, and the clip keeps only the face.
    const int w = p.device()->width(), h = p.device()->height();
    QPainterPath shape;
    shape.addRoundedRect(face, radius, radius);
    p.save();
    p.setClipPath(shape);
    p.drawImage(0, 0, brushedMetal(w, h, seed, {.base = 200, .rows = 5, .streaks = 2, .grain = 2, .topLift = 0}));
    QLinearGradient shade(0, 0, 0, h);
    shade.setColorAt(0, QColor(255, 255, 255, 80));
    shade.setColorAt(0.5, QColor(255, 255, 255, 0));
    shade.setColorAt(1, QColor(0, 0, 0, 64));
    p.fillRect(QRect(0, 0, w, h), shade);
    p.restore();
    // The outline is drawn after the clip is lifted, so the half of the pen outside the face is
    // not cut off.
    p.save();
    p.setPen(QPen(edge, 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(face, radius, radius);
    p.restore();
}

void engrave(QPainter& p, const QPainterPath& shape, QColor ink) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 120));
    // The rim goes down first and the ink over it, so only the strip one pixel below the shape
    // stays light.
    p.drawPath(shape.translated(0, 1));
    p.setBrush(ink);
    p.drawPath(shape);
    p.restore();
}

// Both ends are inclusive, so hline(p, 2, 5, y, c) fills 4 pixels.
void hline(QPainter& p, int x0, int x1, int y, QColor c) { p.fillRect(QRect(x0, y, x1 - x0 + 1, 1), c); }
void vline(QPainter& p, int x, int y0, int y1, QColor c) { p.fillRect(QRect(x, y0, 1, y1 - y0 + 1), c); }

void bevelAround(QPainter& p, const QRect& r, int thickness, bool inset) {
    for (int d = 1; d <= thickness; ++d) {
        // The ring next to the edge is the strongest; outer rings fade into the face.
        const int a = 40 + 70 * (thickness - d + 1) / thickness;
        const QColor dark(0, 0, 0, a), light(255, 255, 255, a + 30);
        const QColor& topLeft = inset ? dark : light;
        const QColor& bottomRight = inset ? light : dark;
        // Ring d lies d pixels outside r; QRect's right() and bottom() are its last pixels, not
        // one past them.
        const int x0 = r.left() - d, x1 = r.right() + d, y0 = r.top() - d, y1 = r.bottom() + d;
        hline(p, x0, x1, y0, topLeft);
        // The top-left colour owns the top row and left column, and the other two edges start one
        // pixel in. No pixel is painted twice, so no corner gets double alpha.
        vline(p, x0, y0 + 1, y1, topLeft);
        hline(p, x0 + 1, x1, y1, bottomRight);
        vline(p, x1, y0 + 1, y1 - 1, bottomRight);
    }
}

}  // namespace artwork
