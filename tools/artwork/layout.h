// Where each picture of the main window stands, in twips as the window is
// designed (15 twips make one pixel). The pictures are drawn at exactly their
// control's pixel size so that they show 1:1, and the ones that sit on the
// background take its pixels beneath them, so their edges do not show.
#pragma once

#include <QRect>
#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

namespace artwork {

inline constexpr int kTwipsPerPixel = 15;

struct Place {
    const char* name;
    int left, top, width, height;  // twips, in window coordinates

    QRect pixels() const {
        return {left / kTwipsPerPixel, top / kTwipsPerPixel, width / kTwipsPerPixel, height / kTwipsPerPixel};
    }
};

inline constexpr int kBackgroundWidth = 836;
inline constexpr int kBackgroundHeight = 563;
inline constexpr Place kDisplayArea{"fraBox", 2520, 1080, 8970, 5415};
inline constexpr Place kSeekBar{"picBar", 2500, 6600, 9000, 245};
inline constexpr int kTrackWidth = 633, kTrackHeight = 15;
inline constexpr int kThumbWidth = 50, kThumbHeight = 15;
inline constexpr int kIconSize = 64;

inline constexpr std::array<Place, 14> kButtons{{
    {"imgFile", 495, 7215, 555, 795},
    {"imgSetting", 1410, 7215, 555, 780},
    {"imgSave", 2415, 7215, 555, 765},
    {"imgBegin", 3450, 7215, 450, 765},
    {"imgEnd", 4095, 7215, 450, 765},
    {"imgLeftStep", 5040, 7215, 450, 765},
    {"imgRightStep", 5715, 7215, 450, 765},
    {"imgLeftPlay", 6840, 7230, 360, 765},
    {"imgPausePlay", 7380, 7215, 555, 765},
    {"imgRightPlay", 8160, 7230, 360, 765},
    {"imgLeftSearch", 9240, 7215, 450, 765},
    {"imgRightSearch", 9885, 7215, 435, 765},
    {"imgZoomOut", 10980, 7215, 450, 765},
    {"imgZoomIn", 11565, 7215, 450, 765},
}};

inline constexpr std::array<Place, 8> kCaptions{{
    {"imgCfile", 555, 8115, 390, 135},
    {"imgCsetting", 1245, 8115, 825, 165},
    {"imgCsave", 2445, 8115, 480, 165},
    {"imgCbe", 3510, 8115, 1050, 165},
    {"imgCstep", 4860, 8115, 1470, 165},
    {"imgCplay", 6735, 8115, 1980, 165},
    {"imgCsearch", 9120, 8115, 1500, 165},
    {"imgCzoom", 11250, 8115, 510, 165},
}};

// The backward indicators stand where the caption reads REWIND, the forward
// ones where it reads PLAY.
inline constexpr std::array<Place, 10> kIndicators{{
    {"img1X", 8250, 8115, 210, 135},
    {"img2X", 8250, 8115, 225, 135},
    {"img3X", 8250, 8115, 225, 135},
    {"img4X", 8250, 8115, 225, 135},
    {"img5X", 8250, 8115, 225, 135},
    {"img1XN", 6765, 8115, 285, 135},
    {"img2XN", 6765, 8115, 285, 135},
    {"img3XN", 6765, 8115, 285, 135},
    {"img4XN", 6765, 8115, 285, 135},
    {"img5XN", 6765, 8115, 285, 135},
}};

// The place of a button, caption or indicator by its control's name.
inline const Place& placeOf(std::string_view name) {
    for (const Place& p : kButtons)
        if (name == p.name) return p;
    for (const Place& p : kCaptions)
        if (name == p.name) return p;
    for (const Place& p : kIndicators)
        if (name == p.name) return p;
    throw std::invalid_argument("no control named " + std::string(name));
}

}  // namespace artwork
