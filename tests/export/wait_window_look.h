// What a picture of the wait window shows: its teal background around the
// label, and the dark pixels of the caption's text on the label's teal. Used
// on a picture of the window taken in the process and on one of the whole
// screen taken from outside it.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

#include <ostream>

namespace exptest {

struct WaitWindowLook {
    int around = 0, tealAround = 0;  // the window's pixels outside the label, and the teal ones
    int label = 0, tealLabel = 0;    // the label's pixels, and the teal ones
    int darkLabel = 0;               // the label's dark pixels: its text

    // Teal all round the label, and a caption's worth of dark text on a
    // label that is mostly teal. A window never painted (black, or what lay
    // there before) fails it, and so does one painted without its text.
    bool showsTextOnTeal() const {
        return around > 0 && tealAround * 100 >= around * 99 && tealLabel * 2 >= label && darkLabel >= 60;
    }
    friend std::ostream& operator<<(std::ostream& os, const WaitWindowLook& l) {
        return os << "teal around the label " << l.tealAround << "/" << l.around << ", teal in the label "
                  << l.tealLabel << "/" << l.label << ", dark text pixels " << l.darkLabel;
    }
};

// `window` is where the wait window lies in `shot`; `label` is the label's
// place inside the window.
inline WaitWindowLook lookOfWaitWindow(const QImage& shot, const QRect& window, const QRect& label) {
    WaitWindowLook look;
    const QRect inShot = window & shot.rect();
    const QRect labelInShot = label.translated(window.topLeft());
    for (int y = inShot.top(); y <= inShot.bottom(); ++y)
        for (int x = inShot.left(); x <= inShot.right(); ++x) {
            const QColor c(shot.pixel(x, y));
            const bool teal = c.red() == 0 && c.green() == 128 && c.blue() == 128;
            if (labelInShot.contains(x, y)) {
                ++look.label;
                look.tealLabel += teal;
                look.darkLabel += c.red() < 80 && c.green() < 80 && c.blue() < 80;
            } else {
                ++look.around;
                look.tealAround += teal;
            }
        }
    return look;
}

}  // namespace exptest
