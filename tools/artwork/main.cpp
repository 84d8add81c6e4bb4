// quarrow-artwork FOLDER: draws every picture of the viewer's window into FOLDER:
// one PNG per control, named after it, plus background.png, icon.png and
// "Quarrowtamsel Interface.BMP" (the background as a 24-bit bitmap).
// The output depends on nothing but this program, so running it again
// reproduces the committed pictures pixel for pixel.
#include <QDir>
#include <QImageWriter>
#include <cstdio>
#include <exception>

#include "pictures.h"

namespace {

bool write(const QImage& image, const QString& path, const char* format) {
    QImageWriter writer(path, format);
    if (writer.write(image)) return true;
    std::fprintf(stderr, "quarrow-artwork: cannot write %s: %s\n", qPrintable(path), qPrintable(writer.errorString()));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quarrow-artwork FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.exists()) {
        std::fprintf(stderr, "quarrow-artwork: no folder %s\n", argv[1]);
        return 1;
    }
    try {
        bool ok = true;
        QImage background;
        for (const artwork::Picture& picture : artwork::drawAll()) {
            const QString name = QString::fromStdString(picture.name);
            ok = write(picture.image, folder.filePath(name + ".png"), "png") && ok;
            if (picture.name == "background") background = picture.image;
        }
        ok = write(background.convertToFormat(QImage::Format_RGB888),
                   folder.filePath("Quarrowtamsel Interface.BMP"), "bmp") &&
             ok;
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quarrow-artwork: %s\n", e.what());
        return 1;
    }
}
