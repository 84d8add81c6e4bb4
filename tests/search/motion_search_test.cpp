// The motion search driven through the main window on synthetic clips whose
// changes are known: a meadow with noise, and white squares painted in from
// a given frame on. STILLKIT renders the frames; every render is recorded with
// the frame it was given, so the sequence of comparisons can be read back.
#include <QApplication>
#include <QColor>
#include <QImage>
#include <QMetaObject>
#include <QWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "analyse_bmp.h"
#include "file_cutter.h"
#include "immutable.h"
#include "named_pipe.h"
#include "window_fixture.h"

namespace quarrow_test {
namespace {

// A square painted white from frame `from` on.
struct Square {
    int from, left, top, size;
};

struct BoxAt {
    int x, y;
    friend bool operator==(const BoxAt&, const BoxAt&) = default;
};

std::ostream& operator<<(std::ostream& o, const BoxAt& b) { return o << "(" << b.x << ", " << b.y << ")"; }

std::string fileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class MotionSearchTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        std::filesystem::create_symlink(QUARROW_STILLKIT_LIBRARY, folder.file("libstillkit.so"));
        previous_ = quarrow::setJpgToBmp([this](const char* jpg, const char* bmp, int32_t w, int32_t h) {
            analysed.push_back(st().clip.ExtractedFrameIndex);
            const int32_t result = renders ? quarrow::stillkitJpgToBmp(jpg, bmp, w, h) : 0;
            if (onRender) onRender(analysed.size());
            return result;
        });
    }
    void TearDown() override {
        quarrow::setJpgToBmp(previous_);
        WindowTest::TearDown();
    }

    // A clip of the meadow with the squares, opened, with the whole frame as
    // the search area.
    std::string openClip(int frames, int width, int height, std::vector<Square> squares = {},
                         std::function<void(int, std::vector<uint8_t>&)> paint = {}) {
        kvrfix::SceneOptions s;
        s.width = width, s.height = height, s.frames = frames;
        auto& encoded = clips_["clip.kvr"];
        encoded.clear();
        for (int k = 0; k < frames; ++k) {
            std::vector<uint8_t> rgb = kvrfix::renderRgb(s, k);
            for (const Square& q : squares)
                if (k >= q.from)
                    for (int y = q.top; y < q.top + q.size; ++y)
                        for (int x = q.left; x < q.left + q.size; ++x)
                            for (int c = 0; c < 3; ++c) rgb[(size_t(y) * width + x) * 3 + c] = 255;
            if (paint) paint(k, rgb);
            encoded.push_back(kvrfix::encodeJpeg(rgb.data(), width, height, 90));
        }
        kvrfix::ClipOptions o;
        o.width = uint32_t(width), o.height = uint32_t(height);
        const std::string path = folder.file("clip.kvr");
        kvrfix::writeFile(path, kvrfix::buildClip(encoded, o).bytes);
        open(path);
        EXPECT_TRUE(st().window.AviLoaded);
        st().area.ImageSearchRect = quarrow::RECT{0, 0, width, height};
        return path;
    }

    // Moves to a start frame with the frame buttons, as a user would.
    void stepForward(int times) {
        for (int i = 0; i < times; ++i) form->imgRightStep_Click();
    }

    int shown() {
        for (size_t k = 0; k < clips_["clip.kvr"].size(); ++k) {
            const std::string path = folder.file("expected.jpg");
            kvrfix::writeFile(path, clips_["clip.kvr"][k]);
            if (form->picShowAVI.hasPicture() && form->picShowAVI.picture() == qtk::readPictureFile(path))
                return int(k);
        }
        return -1;
    }

    // Runs fn with the events that the search processes next.
    void later(std::function<void()> fn) { QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection); }

    void expectIdle() {
        const auto& f = st().form;
        EXPECT_FALSE(f.SearchingForward);
        EXPECT_FALSE(f.SearchingBackward);
        EXPECT_TRUE(st().window.SearchRefA);
        EXPECT_TRUE(st().window.SearchRefB);
        EXPECT_EQ(form->imgLeftSearch.mousePointer(), qtk::kPointerDefault);
        EXPECT_EQ(form->imgRightSearch.mousePointer(), qtk::kPointerDefault);
    }

    // Pure blue 8 x 8 outlines in the marked picture, by their top-left corner.
    std::vector<BoxAt> markedBoxes() {
        const QImage img = qtk::readPictureFile(folder.file("temp.bmp")).convertToFormat(QImage::Format_RGB32);
        auto blue = [&](int x, int y) {
            return x >= 0 && y >= 0 && x < img.width() && y < img.height() && img.pixel(x, y) == qRgb(0, 0, 255);
        };
        std::vector<BoxAt> boxes;
        int bluePixels = 0;
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                if (!blue(x, y)) continue;
                ++bluePixels;
                if (blue(x - 1, y) || blue(x, y - 1)) continue;
                bool outline = true;
                for (int i = 0; i < 8; ++i)
                    outline = outline && blue(x + i, y) && blue(x + i, y + 7) && blue(x, y + i) && blue(x + 7, y + i);
                outline = outline && !blue(x + 3, y + 3) && !blue(x + 8, y) && !blue(x, y + 8);
                if (outline) boxes.push_back({x, y});
            }
        }
        EXPECT_EQ(bluePixels, int(boxes.size()) * 28) << "blue pixels outside 8 x 8 outlines";
        // In the order the changed blocks are listed: bottom of the picture first.
        std::sort(boxes.begin(), boxes.end(), [](BoxAt a, BoxAt b) { return a.y != b.y ? a.y > b.y : a.x < b.x; });
        return boxes;
    }

    std::vector<int> analysed;  // the frame of each render, in order
    bool renders = true;        // false: the renderer writes nothing and says nothing
    std::function<void(size_t)> onRender;

private:
    quarrow::JpgToBmpFn previous_;
    std::map<std::string, std::vector<std::vector<uint8_t>>> clips_;
};

std::vector<int> range(int from, int to) {
    std::vector<int> v;
    for (int k = from; k <= to; ++k) v.push_back(k);
    return v;
}

TEST_F(MotionSearchTest, SearchesWithoutHitCompareToTheEndOfTheClip) {
    const struct {
        const char* name;
        std::function<void(quarrow::Form1&)> start;
        bool forward;
        std::vector<int> analysed;  // the first is the reference of the first comparison
        int16_t endFrame;            // CurFrame at the end
        int shownFrame;
    } cases[] = {
        {"backward from 5", [](quarrow::Form1& f) { for (int i = 0; i < 5; ++i) f.imgRightStep_Click(); }, false,
         {5, 4, 3, 2, 1, 0, 9}, 9, 9},
        {"forward from 7", [](quarrow::Form1& f) { for (int i = 0; i < 7; ++i) f.imgRightStep_Click(); }, true,
         {7, 8, 9}, -1, 9},
        {"forward from the end marker", [](quarrow::Form1& f) { for (int i = 0; i < 9; ++i) f.imgRightStep_Click(); }, true,
         {9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, -1, 9},
        {"forward from the last frame", [](quarrow::Form1& f) { f.imgEnd_Click(); }, true, {9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, -1, 9},
        {"backward from 0", [](quarrow::Form1&) {}, false, {0, 9}, 9, 9},
        {"backward from the backward end marker", [](quarrow::Form1& f) { f.imgRightStep_Click(); f.imgLeftStep_Click(); }, false,
         {0, 9}, 9, 9},
        {"forward from 8", [](quarrow::Form1& f) { for (int i = 0; i < 8; ++i) f.imgRightStep_Click(); }, true, {8, 9}, -1, 9},
    };
    openClip(10, 320, 240);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form->imgBegin_Click();
        c.start(*form);
        analysed.clear();
        if (c.forward)
            form->imgRightSearch_Click();
        else
            form->imgLeftSearch_Click();
        EXPECT_EQ(analysed, c.analysed);
        EXPECT_EQ(st().window.CurFrame, c.endFrame);
        EXPECT_EQ(shown(), c.shownFrame);
        expectIdle();
        EXPECT_TRUE(st().form.SearchStopRequest);
        EXPECT_EQ(st().form.MarkedImagePath, "");
        EXPECT_FALSE(st().form.MarkedImageShown);
        EXPECT_FALSE(std::filesystem::exists(folder.file("temp.bmp")));
    }
    EXPECT_TRUE(modal->boxes().empty());
}

// Another process may cut "1.bmp" at any moment while a search reads it: the
// viewer is never killed for it (a bitmap read through a mapping would fault
// the reader with SIGBUS). A frame found cut short is refused with the bitmap
// message and the search goes on to an end; once the cutting stops, the next
// search reads every frame whole again.
TEST_F(MotionSearchTest, ASearchSurvivesAnotherProcessCuttingTheComparisonBitmap) {
    openClip(120, 640, 480);
    {
        const quarrow_test::FileCutter cutter(folder.file("1.bmp"), 54 + 80 * 480 * 24);
        ASSERT_TRUE(cutter.running());
        form->imgRightSearch_Click();
    }
    expectIdle();
    for (const auto& box : modal->boxes()) EXPECT_EQ(box.text, quarrow::kNotBmpText);

    modal->clearRecord();
    form->imgBegin_Click();
    analysed.clear();
    form->imgRightSearch_Click();
    EXPECT_EQ(analysed, range(0, 119));
    EXPECT_EQ(st().window.CurFrame, -1);
    EXPECT_FALSE(st().form.MarkedImageShown);
    EXPECT_TRUE(modal->boxes().empty());
}

// The renderer reports nothing, so a "1.bmp" it cannot write would leave the
// last frame's picture there to be compared as every later frame, and the
// search would end without a hit. The old bitmap is made unreadable as one
// before each frame is rendered: a read-only one is replaced, and one that can
// be neither written nor removed ends the search at once with a box that says
// why.
TEST_F(MotionSearchTest, AComparisonBitmapThatCannotBeRenewedIsNeverCompared) {
    enum class Kept { ReadOnly, Writable, Immutable, Folder };
    const std::string bitmap = folder.file("1.bmp");
    const struct {
        const char* name;
        Kept kept;
        bool renders;
        std::string box;  // "": the search finds the square
    } cases[] = {
        {"read-only file", Kept::ReadOnly, true, ""},
        {"renderer that writes nothing", Kept::Writable, false, quarrow::kNotBmpText},
        {"immutable file", Kept::Immutable, true,
         "imgRightSearch_Click\r\nError:70\r\nPermission denied: " + bitmap},
        {"folder", Kept::Folder, true, "imgRightSearch_Click\r\nError:75\r\nPath/File access error: " + bitmap},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(bitmap);
        openClip(10, 320, 240, {{9, 64, 96, 32}});
        // What an earlier search left: frame 0 as the comparison bitmap.
        if (c.kept == Kept::Folder) {
            ASSERT_TRUE(std::filesystem::create_directory(bitmap));
        } else {
            quarrow::stillkitJpgToBmp(folder.file("Temp.jpg").c_str(), bitmap.c_str(), 320, 240);
            if (c.kept != Kept::Writable)
                std::filesystem::permissions(bitmap, std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::group_read |
                                                         std::filesystem::perms::others_read);
        }
        std::optional<quarrow_test::ImmutableFile> immutable;
        if (c.kept == Kept::Immutable && !immutable.emplace(bitmap).made()) {
            std::printf("skipped \"%s\": this process may not make a file immutable here\n", c.name);
            continue;
        }
        modal->clearRecord();
        analysed.clear();
        renders = c.renders;
        form->imgRightSearch_Click();
        renders = true;
        immutable.reset();
        expectIdle();
        if (!c.renders) {
            // Every frame is refused, none compared: no hit, and a box each.
            EXPECT_EQ(analysed, range(0, 9));
            EXPECT_FALSE(st().form.MarkedImageShown);
            ASSERT_EQ(modal->boxes().size(), analysed.size());
            for (const auto& box : modal->boxes()) EXPECT_EQ(box.text, c.box);
        } else if (c.box.empty()) {
            EXPECT_EQ(analysed, range(0, 9));
            EXPECT_EQ(st().clip.ExtractedFrameIndex, 9);  // the last frame: CurFrame holds the end marker
            EXPECT_TRUE(st().form.MarkedImageShown);
            EXPECT_FALSE(markedBoxes().empty());
            EXPECT_TRUE(modal->boxes().empty());
        } else {
            EXPECT_TRUE(analysed.empty()) << "nothing rendered that could not be read back";
            EXPECT_EQ(st().window.CurFrame, 0);
            EXPECT_FALSE(st().form.MarkedImageShown);
            ASSERT_EQ(modal->boxes().size(), 1u);
            EXPECT_EQ(modal->boxes()[0].text, c.box);
            EXPECT_EQ(modal->boxes()[0].icon, qtk::MsgIcon::Critical);
        }
    }
    std::filesystem::remove_all(bitmap);
}

// The temporary files are the viewer's own. Whatever else holds one of their
// names when the viewer comes to write it (a link to another file, a second
// name of another file, a pipe, another user's file it could write) is
// replaced by a new file of the viewer's: the other file is never written,
// nor made, and a pipe never waited on.
TEST_F(MotionSearchTest, TemporaryFilesAreNeverWrittenIntoAnotherFile) {
    enum class Held { Link, LinkToNothing, SecondName, Pipe, OtherOwner };
    const struct {
        const char* what;
        Held held;
    } holders[] = {
        {"a symbolic link to another file", Held::Link},
        {"a symbolic link to no file yet", Held::LinkToNothing},
        {"a second name of another file", Held::SecondName},
        {"a named pipe", Held::Pipe},
        // Last: only root can give a file to another user.
        {"another user's file open to all", Held::OtherOwner},
    };
    constexpr uid_t kOtherUser = 65534;
    const std::string other = folder.file("other.dat");
    const std::vector<uint8_t> theirs = {'n', 'o', 't', ' ', 'y', 'o', 'u', 'r', 's'};
    for (const auto& h : holders) {
        if (h.held == Held::OtherOwner && ::geteuid() != 0)
            GTEST_SKIP() << "the rows before ran; a file of another user needs root to make";
        for (const char* name : {"Temp.jpg", "1.bmp", "temp.bmp"}) {
            SCOPED_TRACE(std::string(name) + " held by " + h.what);
            for (const char* n : {"Temp.jpg", "1.bmp", "temp.bmp", "other.dat"}) std::filesystem::remove(folder.file(n));
            const std::string path = folder.file(name);
            if (h.held != Held::LinkToNothing && h.held != Held::OtherOwner) kvrfix::writeFile(other, theirs);
            std::optional<quarrow_test::NamedPipe> pipe;
            if (h.held == Held::Link || h.held == Held::LinkToNothing) std::filesystem::create_symlink(other, path);
            if (h.held == Held::SecondName) std::filesystem::create_hard_link(other, path);
            if (h.held == Held::Pipe && !pipe.emplace(path).made()) FAIL() << "no pipe made";
            // The planted file is kept open, not linked: a second name would
            // make it another case.
            int planted = -1;
            struct stat before {};
            if (h.held == Held::OtherOwner) {
                kvrfix::writeFile(path, theirs);
                ASSERT_EQ(::chown(path.c_str(), kOtherUser, kOtherUser), 0);
                ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
                planted = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_GE(planted, 0);
                ASSERT_EQ(::fstat(planted, &before), 0);
            }
            modal->clearRecord();
            const auto openAndSearch = [&] {
                openClip(10, 320, 240, {{6, 64, 96, 32}});
                form->imgRightSearch_Click();
            };
            if (pipe) {
                EXPECT_TRUE(quarrow_test::returnsWithoutAPeer(*pipe, openAndSearch)) << "waited on the pipe";
            } else {
                openAndSearch();
            }
            EXPECT_EQ(st().window.CurFrame, 6);
            EXPECT_TRUE(st().form.MarkedImageShown);
            EXPECT_TRUE(modal->boxes().empty());

            if (h.held == Held::LinkToNothing) {
                EXPECT_FALSE(std::filesystem::exists(other));
            } else if (h.held == Held::OtherOwner) {
                struct stat after {};
                std::string content(theirs.size() + 1, '\0');
                const bool stated = ::fstat(planted, &after) == 0;
                const ssize_t got = ::pread(planted, content.data(), content.size(), 0);
                ::close(planted);
                ASSERT_TRUE(stated);
                content.resize(static_cast<size_t>(std::max<ssize_t>(0, got)));
                EXPECT_EQ(content, std::string(theirs.begin(), theirs.end()));
                EXPECT_EQ(after.st_uid, kOtherUser);
                EXPECT_EQ(after.st_mode & 07777, 0666u);
                struct stat now {};
                EXPECT_TRUE(::lstat(path.c_str(), &now) == 0 && now.st_ino != before.st_ino)
                    << "the name still holds the planted file";
            } else if (h.held != Held::Pipe) {
                EXPECT_EQ(fileBytes(other), std::string(theirs.begin(), theirs.end()));
                EXPECT_EQ(std::filesystem::hard_link_count(other), 1u);
            }
            // Each name holds a file of the viewer's alone (read only then: a
            // pipe left there would hold the read), with what the viewer
            // wrote: the hit frame's bytes as the clip holds them, its
            // bitmap, the marked picture.
            bool own = true;
            for (const char* n : {"Temp.jpg", "1.bmp", "temp.bmp"}) {
                struct stat info {};
                own = own && ::lstat(folder.file(n).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                      info.st_nlink == 1 && info.st_uid == ::geteuid();
            }
            if (!own) {
                ADD_FAILURE() << "a name holds no file of the viewer's alone";
                continue;
            }
            const std::string clip = fileBytes(folder.file("clip.kvr"));
            EXPECT_EQ(fileBytes(folder.file("Temp.jpg")),
                      clip.substr(size_t(st().clip.ExtractedFramePos - 1), size_t(st().clip.ExtractedFrameSize)));
            EXPECT_EQ(fileBytes(folder.file("1.bmp")).substr(0, 2), "BM");
            EXPECT_EQ(std::filesystem::file_size(folder.file("1.bmp")), 54u + 320 * 240 * 3);
            EXPECT_EQ(qtk::readPictureFile(folder.file("temp.bmp")), form->picShowAVI.picture());
        }
    }
}

TEST_F(MotionSearchTest, HitStopsOnTheChangedFrameAndMarksTheBlocksInside) {
    const struct {
        const char* name;
        bool forward;
        int startSteps;
        std::vector<int> analysed;
        int16_t hitFrame;
        std::vector<BoxAt> boxes;
    } cases[] = {
        // The square covers blocks (4, 7), (5, 7), (4, 8), (5, 8): the marks
        // sit at X = 16 x column, Y = 16 x (15 - block row from the bottom).
        {"forward", true, 0, range(0, 6), 6, {{64, 128}, {80, 128}, {64, 112}, {80, 112}}},
        {"backward", false, 9, {9, 8, 7, 6, 5}, 5, {{64, 128}, {80, 128}, {64, 112}, {80, 112}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string clip = openClip(10, 320, 240, {{6, 64, 96, 32}});
        stepForward(c.startSteps);
        analysed.clear();
        c.forward ? form->imgRightSearch_Click() : form->imgLeftSearch_Click();
        EXPECT_EQ(analysed, c.analysed);
        EXPECT_EQ(st().window.CurFrame, c.hitFrame);
        expectIdle();
        const auto& f = st().form;
        EXPECT_FALSE(f.SearchStopRequest);
        EXPECT_TRUE(f.MarkedImageShown);
        EXPECT_EQ(f.MarkedImagePath, folder.file("temp.bmp"));
        EXPECT_EQ(f.HitFramePath, folder.file("Temp.jpg"));
        EXPECT_EQ(st().window.FramePicFile, folder.file("Temp.jpg"));
        EXPECT_EQ(markedBoxes(), c.boxes);
        // The marked picture is what the canvas shows; it is the hit frame's size.
        const QImage marked = qtk::readPictureFile(folder.file("temp.bmp"));
        EXPECT_EQ(marked.size(), QSize(320, 240));
        EXPECT_EQ(form->picShowAVI.picture(), marked);
        // and outside the marks it is the frame itself
        const QImage frame = qtk::readPictureFile(folder.file("Temp.jpg")).convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(marked.convertToFormat(QImage::Format_RGB32).pixel(200, 40), frame.pixel(200, 40));
        EXPECT_TRUE(modal->boxes().empty());
    }
}

TEST_F(MotionSearchTest, HitInBlockRowFourOfA480LineFrameIsMarkedAt48_416) {
    openClip(5, 640, 480, {{2, 48, 400, 16}});
    form->imgRightSearch_Click();
    EXPECT_EQ(st().window.CurFrame, 2);
    EXPECT_EQ(st().analysis.ChangedBlock, (std::vector<quarrow::BlockPoint>{{3, 26}}));
    EXPECT_EQ(markedBoxes(), (std::vector<BoxAt>{{48, 416}}));
}

// Drawing the search area draws its band on the screen alone; a drawing that
// did not end with an accepted box, and a dialog closed by its close box,
// must not keep the hit's marks out of the kept picture and "temp.bmp".
TEST_F(MotionSearchTest, AHitIsMarkedWhateverTheDrawingOfTheAreaLeftBehind) {
    const struct {
        const char* name;
        bool released;
    } cases[] = {
        {"a band smaller than 16 x 16, released", true},
        {"a press whose release never came", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(folder.file("temp.bmp"));
        openClip(10, 320, 240, {{6, 64, 96, 32}});
        form->imgSetting_Click();
        ASSERT_TRUE(form->settings.visible());
        form->settings.cmdSearchArea_Click();
        ASSERT_TRUE(st().area.DrawingSearchArea);
        form->picShowAVI_MouseDown(qtk::kLeftButton, 0, 100, 100);
        form->picShowAVI_MouseMove(qtk::kLeftButton, 0, 110, 108);
        if (c.released) form->picShowAVI_MouseUp(qtk::kLeftButton, 0, 110, 108);
        ASSERT_FALSE(form->ShaRect.visible()) << "no box was accepted";
        form->settings.widget()->close();  // the title bar's close box
        ASSERT_FALSE(form->settings.loaded());
        ASSERT_FALSE(st().area.DrawingSearchArea);

        form->imgRightSearch_Click();
        EXPECT_EQ(st().window.CurFrame, 6);
        expectIdle();
        ASSERT_TRUE(std::filesystem::exists(folder.file("temp.bmp")));
        EXPECT_EQ(markedBoxes(), (std::vector<BoxAt>{{64, 128}, {80, 128}, {64, 112}, {80, 112}}));
        // The canvas shows the marked picture, marks included.
        const QImage shown = form->picShowAVI.picture().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(shown.pixel(64, 128), qRgb(0, 0, 255));
        EXPECT_EQ(shown.pixel(87, 119), qRgb(0, 0, 255));
        EXPECT_TRUE(modal->boxes().empty());
    }
}

TEST_F(MotionSearchTest, OnlyChangesInsideTheAreaCountWithEdgesInclusive) {
    // Block origins of the square's change at frame 6: (64, 112), (80, 112),
    // (64, 128), (80, 128). A second square at frame 3 changes the block
    // whose origin is (224, 96).
    const struct {
        const char* name;
        quarrow::RECT area;
        int16_t endFrame;  // -1: no hit, ran to the end
        std::vector<BoxAt> boxes;
    } cases[] = {
        {"whole frame: the first change", {0, 0, 320, 240}, 3, {{224, 96}}},
        {"left and top edges on an origin", {80, 128, 200, 200}, 6, {{80, 128}}},
        {"right and bottom edges on an origin", {0, 0, 64, 112}, 6, {{64, 112}}},
        {"between the origins", {65, 113, 79, 127}, -1, {}},
        {"all changes outside", {0, 0, 48, 240}, -1, {}},
        {"one pixel left of the later change", {0, 0, 223, 240}, 6, {{64, 128}, {80, 128}, {64, 112}, {80, 112}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openClip(10, 320, 240, {{6, 64, 96, 32}, {3, 224, 80, 16}});
        st().area.ImageSearchRect = c.area;
        analysed.clear();
        form->imgRightSearch_Click();
        EXPECT_EQ(st().window.CurFrame, c.endFrame);
        expectIdle();
        if (c.endFrame < 0) {
            EXPECT_EQ(analysed, range(0, 9));
            EXPECT_FALSE(st().form.MarkedImageShown);
            EXPECT_FALSE(std::filesystem::exists(folder.file("temp.bmp")));
        } else {
            EXPECT_EQ(markedBoxes(), c.boxes);
        }
        std::filesystem::remove(folder.file("temp.bmp"));
    }
}

// A brightness step of 70 over the whole picture changes every block by about
// the same amount: the threshold for the pair lands inside that narrow spread,
// so Medium lists only its top, High (20 less) every tested block, and Low
// (50 more) none.
TEST_F(MotionSearchTest, BrightnessStepOverTheWholePicture) {
    auto brighten = [](int k, std::vector<uint8_t>& rgb) {
        if (k < 4) return;
        for (uint8_t& v : rgb) v = uint8_t(std::min(255, v + 70));
    };
    const struct {
        const char* sensitivity;
        int16_t endFrame;
        size_t minBoxes, maxBoxes;
    } cases[] = {{"Medium", 4, 1, 219}, {"High", 4, 220, 220}, {"Low", -1, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sensitivity);
        openClip(8, 320, 240, {}, brighten);
        st().analysis.Sensitivity = c.sensitivity;
        form->imgRightSearch_Click();
        EXPECT_EQ(st().window.CurFrame, c.endFrame);
        const size_t boxes = c.endFrame < 0 ? 0 : markedBoxes().size();  // 11 tested rows of 20 blocks
        EXPECT_GE(boxes, c.minBoxes);
        EXPECT_LE(boxes, c.maxBoxes);
        std::filesystem::remove(folder.file("temp.bmp"));
    }
}

// A search started while the picture shows the marked hit takes that picture,
// the bitmap the hit saved, boxes included, as its reference frame.
TEST_F(MotionSearchTest, SearchFromTheMarkedPictureComparesWithThatPicture) {
    const std::vector<BoxAt> squareBoxes = {{64, 128}, {80, 128}, {64, 112}, {80, 112}};
    const struct {
        const char* name;
        bool forward;
        std::vector<int> analysed;
        int16_t endFrame;
        std::vector<BoxAt> boxes;  // of a hit
    } cases[] = {
        {"forward: nothing changes after the hit", true, {6, 7, 8, 9}, -1, {}},
        {"backward: the square is gone the frame before", false, {6, 5}, 5, squareBoxes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openClip(10, 320, 240, {{6, 64, 96, 32}});
        std::filesystem::remove(folder.file("temp.bmp"));
        form->imgRightSearch_Click();
        ASSERT_EQ(st().window.CurFrame, 6);
        ASSERT_EQ(markedBoxes(), squareBoxes);
        // A click on the picture shows the plain frame, the next the marked one.
        form->picShowAVI_MouseUp(qtk::kLeftButton, 0, 5, 5);
        form->picShowAVI_MouseUp(qtk::kLeftButton, 0, 5, 5);
        ASSERT_TRUE(st().form.MarkedImageShown);
        ASSERT_EQ(st().window.FramePicFile, folder.file("temp.bmp"));
        const auto markedFile = fileBytes(folder.file("temp.bmp"));
        const QImage marked = qtk::readPictureFile(folder.file("temp.bmp")).convertToFormat(QImage::Format_RGB32);

        analysed.clear();
        QImage reference;  // the first comparison bitmap, as it was rendered
        onRender = [&](size_t n) {
            if (n == 1) reference = qtk::readPictureFile(folder.file("1.bmp")).convertToFormat(QImage::Format_RGB32);
        };
        c.forward ? form->imgRightSearch_Click() : form->imgLeftSearch_Click();
        onRender = {};
        EXPECT_TRUE(reference == marked) << "the reference is the marked picture as it is";
        EXPECT_EQ(analysed, c.analysed);
        EXPECT_EQ(st().window.CurFrame, c.endFrame);
        expectIdle();
        if (c.boxes.empty()) {
            EXPECT_FALSE(st().form.MarkedImageShown);
            EXPECT_EQ(st().form.MarkedImagePath, "");
            EXPECT_TRUE(fileBytes(folder.file("temp.bmp")) == markedFile) << "no marks saved since";
            EXPECT_EQ(shown(), 9);
        } else {
            EXPECT_TRUE(st().form.MarkedImageShown);
            EXPECT_EQ(markedBoxes(), c.boxes);
            const QImage frame = qtk::readPictureFile(folder.file("Temp.jpg")).convertToFormat(QImage::Format_RGB32);
            EXPECT_EQ(qtk::readPictureFile(folder.file("temp.bmp")).convertToFormat(QImage::Format_RGB32).pixel(72, 120),
                      frame.pixel(72, 120))
                << "where the square was, between the marks: the frame hit, without it";
        }
        EXPECT_TRUE(modal->boxes().empty());
    }
}

TEST_F(MotionSearchTest, PauseStopsTheSearchAtItsNextPass) {
    openClip(10, 320, 240);
    int shownAtPause = -2;
    onRender = [&](size_t n) {
        if (n == 3) later([&] {
                form->imgPausePlay_Click();
                shownAtPause = shown();
            });
    };
    form->imgRightSearch_Click();
    EXPECT_EQ(analysed, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(shownAtPause, 2);  // at once, before the search stops
    EXPECT_EQ(st().window.CurFrame, 2);
    EXPECT_EQ(shown(), 2);
    EXPECT_TRUE(st().form.SearchStopRequest);
    expectIdle();
}

TEST_F(MotionSearchTest, StopRequestWithTheFirstEventsActsAtTheSecondPass) {
    openClip(10, 320, 240);
    later([&] { form->imgPausePlay_Click(); });
    form->imgRightSearch_Click();
    EXPECT_EQ(analysed, (std::vector<int>{0, 1}));
    EXPECT_EQ(st().window.CurFrame, 1);
    expectIdle();
}

TEST_F(MotionSearchTest, SearchButtonsDuringASearch) {
    const struct {
        const char* name;
        bool secondForward;  // the button clicked during a backward search
        std::vector<int> analysed;
        int16_t endFrame;
    } cases[] = {
        {"other direction: stop, then search forward from there", true, {5, 4, 3, 3, 4, 5, 6, 7, 8, 9}, -1},
        {"same direction: stop only", false, {5, 4, 3}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openClip(10, 320, 240);
        stepForward(5);
        analysed.clear();
        std::vector<std::pair<bool, bool>> flags;  // (backward, forward) at each render
        onRender = [&](size_t n) {
            flags.emplace_back(st().form.SearchingBackward, st().form.SearchingForward);
            if (n == 3) later([&] { c.secondForward ? form->imgRightSearch_Click() : form->imgLeftSearch_Click(); });
        };
        form->imgLeftSearch_Click();
        onRender = {};
        EXPECT_EQ(analysed, c.analysed);
        EXPECT_EQ(st().window.CurFrame, c.endFrame);
        expectIdle();
        ASSERT_EQ(flags.size(), c.analysed.size());
        EXPECT_EQ(flags[0], std::make_pair(true, false));
        if (c.secondForward) {
            EXPECT_EQ(flags.back(), std::make_pair(false, true));
        }
    }
}

TEST_F(MotionSearchTest, ClosingDuringASearchCleansUpWhenItEnds) {
    openClip(10, 320, 240, {{1, 64, 96, 32}});
    st().area.ImageSearchRect = quarrow::RECT{0, 0, 10, 10};  // the change is never a hit
    bool filesKeptAtClose = false;
    onRender = [&](size_t n) {
        if (n == 4) later([&] {
                form->requestUnload(qtk::kUnloadControlMenu);
                filesKeptAtClose = st().form.ClosePending && std::filesystem::exists(folder.file("Temp.jpg")) &&
                                   std::filesystem::exists(folder.file("1.bmp"));
            });
    };
    form->imgRightSearch_Click();
    EXPECT_TRUE(filesKeptAtClose);
    EXPECT_EQ(analysed, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_FALSE(st().form.ClosePending);
    EXPECT_FALSE(form->loaded());
    EXPECT_FALSE(std::filesystem::exists(folder.file("Temp.jpg")));
    EXPECT_FALSE(std::filesystem::exists(folder.file("1.bmp")));
    EXPECT_FALSE(std::filesystem::exists(folder.file("temp.bmp")));
    EXPECT_TRUE(std::filesystem::exists(folder.file("clip.kvr")));
    expectIdle();
}

TEST_F(MotionSearchTest, ClicksThatStartNoSearch) {
    // No clip open.
    form->imgRightSearch_Click();
    EXPECT_TRUE(analysed.empty());

    // Drawing the search area: not even playback stops.
    openClip(10, 320, 240);
    form->imgRightPlay_Click();
    ASSERT_FALSE(form->imgCplay.visible());
    st().area.DrawingSearchArea = true;
    form->imgLeftSearch_Click();
    EXPECT_FALSE(form->imgCplay.visible());
    st().area.DrawingSearchArea = false;
    form->imgRightSearch_Click();
    EXPECT_TRUE(form->imgCplay.visible());  // stopped before searching
    EXPECT_EQ(analysed, range(0, 9));

    // A one-frame clip.
    analysed.clear();
    openClip(1, 320, 240);
    form->imgRightSearch_Click();
    form->imgLeftSearch_Click();
    EXPECT_TRUE(analysed.empty());
    expectIdle();
}

}  // namespace
}  // namespace quarrow_test
