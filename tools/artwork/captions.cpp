// Captions under the buttons and the speed indicators of the playback group.
// A caption word stands centred under the control it names; the play
// caption's REWIND and PLAY stand where the backward and forward speed
// indicators appear, so an indicator takes the place of its word.
#include <cmath>
#include <map>
#include <vector>

#include "metal.h"
#include "pixelfont.h"
#include "pictures.h"

namespace artwork {
namespace {

const QColor kCaptionInk(34, 38, 44);
const QColor kCaptionRim(255, 255, 255, 110);
const QColor kLampInk(126, 238, 96);
constexpr int kTextTop = 1;  // every caption and indicator's letters share one line

struct Word {
    const char* text;
    const char* under;  // the control the word is centred on; nullptr: the caption's own centre
};

const std::map<std::string, std::vector<Word>>& words() {
    static const std::map<std::string, std::vector<Word>> table{
        {"imgCfile", {{"FILE", nullptr}}},
        {"imgCsetting", {{"SETTINGS", nullptr}}},
        {"imgCsave", {{"SAVE", nullptr}}},
        {"imgCbe", {{"BEGIN", "imgBegin"}, {"END", "imgEnd"}}},
        {"imgCstep", {{"FRAME ADVANCE", nullptr}}},
        {"imgCplay", {{"REWIND", "img1XN"}, {"PAUSE", "imgPausePlay"}, {"PLAY", "img1X"}}},
        {"imgCsearch", {{"ACTIVITY SEARCH", nullptr}}},
        {"imgCzoom", {{"ZOOM", nullptr}}},
    };
    return table;
}

// Left edge of text of the given width centred on centre, kept inside the picture.
int centredLeft(double centre, int width, int pictureWidth) {
    const int left = static_cast<int>(std::floor(centre - width / 2.0 + 0.5));
    return std::clamp(left, 0, pictureWidth - width);
}

void stampText(QPainter& p, int x, std::string_view text) {
    drawText(p, x, kTextTop + 1, text, kCaptionRim);
    drawText(p, x, kTextTop, text, kCaptionInk);
}

}  // namespace

QImage drawCaption(const QImage& background, const Place& place) {
    const QRect r = place.pixels();
    QImage img = background.copy(r);
    QPainter p(&img);
    const auto found = words().find(place.name);
    if (found == words().end()) throw std::invalid_argument(std::string("no words for ") + place.name);

    int previousRight = -1;
    for (const Word& word : found->second) {
        const QRectF under = word.under ? QRectF(placeOf(word.under).pixels()) : QRectF(r);
        const int width = textWidth(word.text);
        if (width > r.width()) throw std::invalid_argument(std::string(word.text) + " does not fit");
        const int left = centredLeft(under.center().x() - r.left(), width, r.width());
        if (previousRight >= 0 && left < previousRight + 2 * textWidth(" "))
            throw std::invalid_argument(std::string(word.text) + " runs into the word before it");
        if (previousRight >= 0) {
            const int slash = textWidth("/");
            stampText(p, centredLeft((previousRight + left) / 2.0, slash, r.width()), "/");
        }
        stampText(p, left, word.text);
        previousRight = left + width;
    }
    return img;
}

QImage drawIndicator(const QImage& background, const Place& place) {
    const QRect r = place.pixels();
    QImage img = background.copy(r);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF window(0.5, 0.5, r.width() - 1, r.height() - 1);
    p.setPen(QPen(QColor(255, 255, 255, 150), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(window.translated(0, 0.5), 1.5, 1.5);
    p.setPen(QPen(QColor(24, 26, 30), 1.0));
    p.setBrush(QColor(14, 24, 16));
    p.drawRoundedRect(window.adjusted(0, 0, 0, -0.5), 1.5, 1.5);
    p.setRenderHint(QPainter::Antialiasing, false);

    // "img3XN" reads -3X, "img3X" reads 3X.
    const std::string_view name = place.name;
    std::string text;
    if (name.back() == 'N') text += '-';
    text += name.substr(3, 2);
    const int width = textWidth(text);
    const int left = centredLeft(r.width() / 2.0, width, r.width());
    drawText(p, left, kTextTop, text, kLampInk);
    return img;
}

}  // namespace artwork
