// The drawing of each kind of picture. Everything that sits on the window's
// background is cut from it first, so only what a picture adds shows.
#pragma once

#include <QImage>
#include <string>
#include <vector>

#include "layout.h"

namespace artwork {

struct Picture {
    std::string name;  // the control's name, or "background" / "icon"
    QImage image;
};

QImage drawIcon();
QImage drawBackground(const QImage& icon);
QImage drawButton(const QImage& background, const Place& place);
QImage drawCaption(const QImage& background, const Place& place);
QImage drawIndicator(const QImage& background, const Place& place);
QImage drawTrack();
QImage drawThumb();

// Every picture the viewer ships, each at its control's pixel size.
std::vector<Picture> drawAll();

}  // namespace artwork
