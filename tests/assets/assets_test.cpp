/*
 * Checks the committed interface pictures. Each resource under :/ui must have its control's pixel
 * size and the expected opacity, and the caption words must sit under the controls they name. The
 * interface bitmap in the program folder must be a plain 24-bit copy of the background. The
 * artwork tool must redraw every committed file pixel for pixel and refuse bad arguments. Pictures
 * load through uiPicture and are compared only after conversion to one ARGB format, so a
 * difference in stored format never fails a comparison by itself.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QSet>
#include <QTemporaryDir>
#include <QtEndian>
#include <vector>

#include "ui_picture.h"

namespace {

// One picture: its name, which with ".png" appended names its resource and file, and the size its
// control was designed at.
struct Expected {
    const char* name;
    int width, height;  // pixels
};

// Each control's design size in twips / 15.
const Expected kPictures[] = {
    {"background", 836, 563}, {"icon", 64, 64},
    {"imgFile", 37, 53}, {"imgSetting", 37, 52}, {"imgSave", 37, 51},
    {"imgBegin", 30, 51}, {"imgEnd", 30, 51}, {"imgLeftStep", 30, 51}, {"imgRightStep", 30, 51},
    {"imgLeftPlay", 24, 51}, {"imgPausePlay", 37, 51}, {"imgRightPlay", 24, 51},
    {"imgLeftSearch", 30, 51}, {"imgRightSearch", 29, 51}, {"imgZoomOut", 30, 51}, {"imgZoomIn", 30, 51},
    {"imgCfile", 26, 9}, {"imgCsetting", 55, 11}, {"imgCsave", 32, 11}, {"imgCbe", 70, 11},
    {"imgCstep", 98, 11}, {"imgCplay", 132, 11}, {"imgCsearch", 100, 11}, {"imgCzoom", 34, 11},
    {"img1X", 14, 9}, {"img2X", 15, 9}, {"img3X", 15, 9}, {"img4X", 15, 9}, {"img5X", 15, 9},
    {"img1XN", 19, 9}, {"img2XN", 19, 9}, {"img3XN", 19, 9}, {"img4XN", 19, 9}, {"img5XN", 19, 9},
    {"imgBar", 633, 15}, {"picBlock", 50, 15},
};

// Written by the artwork tool beside the pictures and expected in the program folder, so the
// tool's output holds one file more than kPictures lists.
const QString kInterfaceBitmap = "Quarrowtamsel Interface.BMP";

// Both sides of every pixel comparison pass through here, so a picture stored with a palette or
// without alpha equals the same pixels stored another way; an image without alpha reads as alpha
// 255.
QImage normalised(const QImage& img) { return img.convertToFormat(QImage::Format_ARGB32); }

bool fullyOpaque(const QImage& img) {
    const QImage argb = normalised(img);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(argb.pixel(x, y)) != 255) return false;
    return true;
}

// Each listed picture must load and have its control's exact size.
TEST(Assets, EveryPictureIsAResourceOfItsControlsExactSize) {
    QSet<QString> expected;
    for (const Expected& e : kPictures) {
        const QImage img = uiPicture(e.name);
        ASSERT_FALSE(img.isNull()) << e.name;
        EXPECT_EQ(img.width(), e.width) << e.name;
        EXPECT_EQ(img.height(), e.height) << e.name;
        expected.insert(QString(e.name) + ".png");
    }
    // Comparing whole sets catches both a listed picture with no resource and a resource that no
    // entry lists.
    const QStringList present = QDir(":/ui").entryList(QDir::Files);
    EXPECT_EQ(QSet<QString>(present.begin(), present.end()), expected);
}

TEST(Assets, EveryPictureButTheIconIsOpaque) {
    // A caption has to hide the indicators beneath it, and the window shows
    // every picture on top of others.
    for (const Expected& e : kPictures) {
        // The icon is the one picture expected to have transparent pixels; it is checked
        // separately below.
        if (QString(e.name) == "icon") continue;
        EXPECT_TRUE(fullyOpaque(uiPicture(e.name))) << e.name;
    }
    EXPECT_FALSE(fullyOpaque(uiPicture("icon"))) << "the icon's corners should be transparent";
}

// Columns of a caption where its letters differ from the background beneath
// it, grouped into words: runs of inked columns less than 3 blank columns apart.
std::vector<QRect> inkedWords(const QString& caption, QPoint topLeft) {
    const QImage img = normalised(uiPicture(caption));
    const QImage under = normalised(uiPicture("background")).copy(QRect(topLeft, img.size()));
    std::vector<QRect> words;
    // Starting at 3 lets the first inked column open a word. Inked columns with 2 blank columns
    // between them stay one word; with 3 between, the second column opens a new word.
    int blank = 3;
    for (int x = 0; x < img.width(); ++x) {
        QRect column;
        for (int y = 0; y < img.height(); ++y)
            if (img.pixel(x, y) != under.pixel(x, y)) column |= QRect(x, y, 1, 1);
        if (column.isNull()) {
            ++blank;
            continue;
        }
        if (blank >= 3) words.emplace_back();
        // The word's rectangle grows to cover every inked pixel of the column, so its bottom is
        // the lowest letter pixel.
        words.back() |= column;
        blank = 0;
    }
    return words;
}

TEST(Assets, CaptionWordsStandUnderTheControlsTheyName) {
    // Window pixel places from the design (twips / 15).
    const QPoint cplay(449, 541), cbe(234, 541);
    struct Case {
        const char* caption;
        QPoint at;
        size_t words;      // words and slashes
        size_t word;
        int left, width;   // the named control's columns
        const char* what;
    };
    // Word indices 0, 2 and 4 of imgCplay, and 0 and 2 of imgCbe, skip the slashes between the
    // words.
    const Case cases[] = {
        {"imgCplay", cplay, 5, 0, 451, 19, "REWIND under the backward indicators"},
        {"imgCplay", cplay, 5, 2, 492, 37, "PAUSE under the pause button"},
        {"imgCplay", cplay, 5, 4, 550, 15, "PLAY under the forward indicators"},
        {"imgCbe", cbe, 3, 0, 230, 30, "BEGIN under its button"},
        {"imgCbe", cbe, 3, 2, 273, 30, "END under its button"},
    };
    for (const Case& c : cases) {
        const std::vector<QRect> words = inkedWords(c.caption, c.at);
        ASSERT_EQ(words.size(), c.words) << c.caption;
        // Moved into window coordinates. Example: a word at caption columns 2 to 20 of imgCplay
        // lies at window columns 451 to 469, centre 460.5, inside the control's columns 451 to
        // 470.
        const QRect word = words[c.word].translated(c.at);
        const double centre = word.left() + word.width() / 2.0;
        EXPECT_GE(centre, c.left) << c.what;
        EXPECT_LE(centre, c.left + c.width) << c.what;
        // The indicators are 9 pixels high; the letters must not reach below them.
        EXPECT_LE(word.bottom(), c.at.y() + 8) << c.what;
    }
}

TEST(Assets, InterfaceBitmapIsA24BitCopyOfTheBackgroundInTheProgramsFolder) {
    const QString path = QDir(PROGRAM_DIR).filePath(kInterfaceBitmap);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray bytes = f.readAll();
    // 54 bytes are the 14-byte file header plus the 40-byte info header, so the reads below stay
    // inside the data.
    ASSERT_GE(bytes.size(), 54);
    const auto* h = reinterpret_cast<const uchar*>(bytes.constData());
    EXPECT_EQ(bytes.left(2), QByteArray("BM"));
    EXPECT_EQ(qFromLittleEndian<qint32>(h + 18), 836);
    EXPECT_EQ(qFromLittleEndian<qint32>(h + 22), 563);  // positive: bottom-up rows
    EXPECT_EQ(qFromLittleEndian<quint16>(h + 28), 24);
    EXPECT_EQ(qFromLittleEndian<quint32>(h + 30), 0u);  // uncompressed
    // Rows are padded to multiples of 4 bytes; 836 pixels take 2508 bytes, already a multiple of
    // 4, so the stride is 2508.
    const int stride = (836 * 3 + 3) / 4 * 4;
    // The file must end right after the last row: the pixel data offset plus 563 rows, with no
    // bytes after them.
    EXPECT_EQ(bytes.size(), qFromLittleEndian<quint32>(h + 10) + stride * 563);

    const QImage bitmap(path, "BMP");
    EXPECT_EQ(normalised(bitmap), normalised(uiPicture("background")));
}

QSet<QString> filesIn(const QString& folder, const QStringList& patterns) {
    const QStringList names = QDir(folder).entryList(patterns, QDir::Files);
    return {names.begin(), names.end()};
}

TEST(Assets, TheToolRedrawsTheCommittedPicturesPixelForPixel) {
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    QProcess tool;
    // The tool takes the output folder as its only argument and is given a minute to finish.
    tool.start(ARTWORK_TOOL, {out.path()});
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();

    const QStringList kinds{"*.png", "*.BMP"};
    const QSet<QString> drawn = filesIn(out.path(), kinds);
    // The tool must produce exactly the committed set of files, neither more nor fewer.
    EXPECT_EQ(drawn, filesIn(ASSETS_DIR, kinds));
    EXPECT_TRUE(drawn.contains(kInterfaceBitmap));
    // One file per listed picture plus the interface bitmap.
    EXPECT_EQ(drawn.size(), static_cast<qsizetype>(std::size(kPictures)) + 1);
    for (const QString& name : drawn) {
        const QImage fresh(QDir(out.path()).filePath(name));
        const QImage committed(QDir(ASSETS_DIR).filePath(name));
        ASSERT_FALSE(fresh.isNull()) << name.toStdString();
        EXPECT_EQ(normalised(fresh), normalised(committed)) << name.toStdString();
    }
}

TEST(Assets, TheToolRefusesAMissingFolderOrArgument) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString notAFolder = QDir(scratch.path()).filePath("missing");
    struct Case {
        QStringList args;
        int exitCode;
    };
    // No argument or two arguments give exit code 2; a folder that does not exist gives 1. Each
    // case must also write to standard error.
    const Case cases[] = {{{}, 2}, {{notAFolder}, 1}, {{scratch.path(), scratch.path()}, 2}};
    for (const Case& c : cases) {
        QProcess tool;
        tool.start(ARTWORK_TOOL, c.args);
        ASSERT_TRUE(tool.waitForFinished(60000));
        EXPECT_EQ(tool.exitCode(), c.exitCode) << c.args.join(' ').toStdString();
        EXPECT_FALSE(tool.readAllStandardError().isEmpty());
    }
    // A refused run must leave nothing behind: no file in the scratch folder, and the missing
    // folder is not created.
    EXPECT_TRUE(QDir(scratch.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_FALSE(QFile::exists(notAFolder));
}

}  // namespace
