// Brushed-metal surfaces and the few shading helpers every picture shares.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdint>
#include <string_view>

namespace artwork {

// A small fixed generator (xorshift32): the pictures must come out the same
// on every run and every machine, which the standard distributions do not
// promise.
class Rng {
public:
    explicit Rng(uint32_t seed) : s_(seed ? seed : 0x9e3779b9u) {}
    uint32_t next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 17;
        s_ ^= s_ << 5;
        return s_;
    }
    // Uniform in [-1, 1).
    float signedUnit() { return static_cast<float>(next() >> 8) / 8388608.0f - 1.0f; }

private:
    uint32_t s_;
};

// A seed drawn from a name (FNV-1a), so each picture has its own grain.
inline uint32_t seedOf(std::string_view name) {
    uint32_t h = 2166136261u;
    for (char ch : name) h = (h ^ static_cast<uint8_t>(ch)) * 16777619u;
    return h;
}

struct MetalTone {
    float base;      // mean grey level
    float rows;      // strength of the per-line brush marks
    float streaks;   // strength of the long streaks along a line
    float grain;     // per-pixel grain
    float topLift;   // extra brightness at the top edge, fading to 0 at the bottom
};

// An opaque brushed surface, its marks running horizontally, slightly cool.
QImage brushedMetal(int width, int height, uint32_t seed, const MetalTone& tone);

// A polished key face: brushed metal lit from above, clipped to a rounded
// rectangle and outlined in the edge colour.
void keyFace(QPainter& p, const QRectF& face, qreal radius, uint32_t seed, QColor edge);

// Paints a path as if stamped into the surface: a light rim one pixel below,
// then the dark shape.
void engrave(QPainter& p, const QPainterPath& shape, QColor ink);

// One-pixel lines in the colour given, for crisp bevels and grooves.
void hline(QPainter& p, int x0, int x1, int y, QColor c);
void vline(QPainter& p, int x, int y0, int y1, QColor c);

// A sunken (inset = true) or raised frame of the given thickness just outside r.
void bevelAround(QPainter& p, const QRect& r, int thickness, bool inset);

}  // namespace artwork
