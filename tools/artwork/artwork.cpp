/*
 * Draws every picture of the window's artwork and pairs each with the name it is stored under. The
 * icon is drawn first because the background embeds it, and buttons, captions and indicators are
 * then drawn over the background.
 */
#include "pictures.h"

namespace artwork {

std::vector<Picture> drawAll() {
    std::vector<Picture> all;
    const QImage icon = drawIcon();
    const QImage background = drawBackground(icon);
    all.push_back({"background", background});
    all.push_back({"icon", icon});
    for (const Place& b : kButtons) all.push_back({b.name, drawButton(background, b)});
    for (const Place& c : kCaptions) all.push_back({c.name, drawCaption(background, c)});
    for (const Place& i : kIndicators) all.push_back({i.name, drawIndicator(background, i)});
    all.push_back({"imgBar", drawTrack()});
    all.push_back({"picBlock", drawThumb()});
    return all;
}

}  // namespace artwork
