// A hand-made capital pixel font, 7 pixels tall, for the captions and the
// speed indicators: at 9 and 11 pixel high bitmaps only whole-pixel strokes
// stay legible, and drawing them ourselves keeps the output identical on
// every machine whatever fonts it has.
#pragma once

#include <QColor>
#include <QPainter>
#include <string_view>

namespace artwork {

inline constexpr int kGlyphHeight = 7;

// Width in pixels of text at scale 1 (glyphs one pixel apart). Throws
// std::invalid_argument for a character the font lacks.
int textWidth(std::string_view text);

// Paints the text with its top-left corner at x, y; each font pixel becomes a
// scale x scale square, blended by the colour's alpha.
void drawText(QPainter& p, int x, int y, std::string_view text, QColor colour, int scale = 1);

}  // namespace artwork
