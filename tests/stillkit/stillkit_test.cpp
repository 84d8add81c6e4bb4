// JPG_TO_BMP as the viewer calls it: the library opened by its absolute path,
// the export found by name. The bitmap files are checked byte by byte against
// the layout readers rely on, and their pixels against a second decoder and
// a second bitmap reader (Qt's).
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "file_cutter.h"
#include "held_files.h"
#include "qt_pool.h"
#include "test_jpeg.h"

namespace fs = std::filesystem;

namespace {

using JpgToBmp = int32_t (*)(const char*, const char*, int32_t, int32_t);

JpgToBmp exported() {
    static JpgToBmp fn = [] {
        void* lib = dlopen(STILLKIT_PATH, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return JpgToBmp{};
        return reinterpret_cast<JpgToBmp>(dlsym(lib, "JPG_TO_BMP"));
    }();
    return fn;
}

// Calls the export and checks the one result it ever gives.
void convert(const std::string& jpg, const std::string& bmp, int32_t w, int32_t h) {
    ASSERT_NE(exported(), nullptr) << dlerror();
    EXPECT_EQ(exported()(jpg.c_str(), bmp.c_str(), w, h), 0);
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// A bitmap file checked against the layout for width x height; gives its
// pixels top-down as red, green, blue.
testjpeg::Rgb checkedBitmap(const std::string& path, int w, int h) {
    const auto file = testjpeg::readFile(path);
    const uint32_t sizeImage = static_cast<uint32_t>((w + 7) / 8 * h * 24);
    const size_t stride = (static_cast<size_t>(w) * 3 + 3) / 4 * 4;
    testjpeg::Rgb img{w, h, {}};
    EXPECT_EQ(file.size(), 54 + sizeImage) << path;
    if (file.size() != 54 + sizeImage) return img;
    EXPECT_EQ(le16(file, 0), 0x4D42);
    EXPECT_EQ(le32(file, 2), 54 + sizeImage) << "bfSize";
    EXPECT_EQ(le16(file, 6), 0);
    EXPECT_EQ(le16(file, 8), 0);
    EXPECT_EQ(le32(file, 10), 54u) << "bfOffBits";
    EXPECT_EQ(le32(file, 14), 40u) << "biSize";
    EXPECT_EQ(static_cast<int32_t>(le32(file, 18)), w);
    EXPECT_EQ(static_cast<int32_t>(le32(file, 22)), h) << "positive: bottom-up";
    EXPECT_EQ(le16(file, 26), 1);
    EXPECT_EQ(le16(file, 28), 24);
    EXPECT_EQ(le32(file, 30), 0u);
    EXPECT_EQ(le32(file, 34), sizeImage);
    for (size_t at = 38; at < 54; at += 4) EXPECT_EQ(le32(file, at), 0u) << "offset " << at;
    // Padding and the surplus after the last row hold zeros.
    for (int row = 0; row < h; ++row)
        for (size_t i = static_cast<size_t>(w) * 3; i < stride; ++i)
            EXPECT_EQ(file[54 + row * stride + i], 0) << "padding of row " << row;
    for (size_t i = 54 + stride * h; i < file.size(); ++i) EXPECT_EQ(file[i], 0) << "surplus byte " << i;
    img.pixels.resize(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = &file[54 + static_cast<size_t>(h - 1 - y) * stride];
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) img.pixels[(static_cast<size_t>(y) * w + x) * 3 + k] = row[x * 3 + 2 - k];
    }
    return img;
}

testjpeg::Rgb fromQImage(QImage q) {
    q = q.convertToFormat(QImage::Format_RGB888);
    testjpeg::Rgb img{q.width(), q.height(), std::vector<uint8_t>(static_cast<size_t>(q.width()) * q.height() * 3)};
    for (int y = 0; y < q.height(); ++y)
        std::memcpy(&img.pixels[static_cast<size_t>(y) * q.width() * 3], q.constScanLine(y),
                    static_cast<size_t>(q.width()) * 3);
    return img;
}

struct Diff {
    double mean = 0;
    int max = 0;
};

Diff compare(const testjpeg::Rgb& a, const testjpeg::Rgb& b) {
    Diff d;
    if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return {255, 255};
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const int e = std::abs(a.pixels[i] - b.pixels[i]);
        d.mean += e;
        d.max = std::max(d.max, e);
    }
    d.mean /= static_cast<double>(a.pixels.size());
    return d;
}

bool allZero(const testjpeg::Rgb& img) {
    return !img.pixels.empty() && std::all_of(img.pixels.begin(), img.pixels.end(), [](uint8_t v) { return v == 0; });
}

class JpgToBmpTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "stillkit-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string jpeg(const std::string& name, const std::vector<uint8_t>& bytes) const {
        testjpeg::writeFile(path(name), bytes);
        return path(name);
    }
    fs::path dir_;
};

}  // namespace

TEST_F(JpgToBmpTest, LayoutAndPixelsMatchASecondDecoder) {
    const auto photo640 = testjpeg::encode(testjpeg::photoLike(640, 480));
    const auto photo320 = testjpeg::encode(testjpeg::photoLike(320, 240, 4));
    const auto photo99 = testjpeg::encode(testjpeg::photoLike(99, 75, 2));
    const auto small = testjpeg::photoLike(160, 120, 6);
    // The marked search hit comes back here as the bitmap the viewer saved.
    auto savedByQt = [](const testjpeg::Rgb& img) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        const QImage q(img.pixels.data(), img.width, img.height, img.width * 3, QImage::Format_RGB888);
        EXPECT_TRUE(q.save(&buffer, "BMP"));
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> picture;  // a JPEG or a bitmap file
        int w, h;
        bool stretched;  // else the decode must match Qt's to the byte
    };
    const Case cases[] = {
        {"640x480 at its own size", photo640, 640, 480, false},
        {"99 wide at its own size", photo99, 99, 75, false},
        {"shrunk to width 99", photo640, 99, 75, true},
        {"shrunk to width 7", photo320, 7, 5, true},
        {"320x240 stretched to 640x480", photo320, 640, 480, true},
        {"4:3 stretched to 16:9", photo640, 640, 360, true},
        {"4:3 stretched to 16:9, growing", photo320, 1280, 720, true},
        {"grey", testjpeg::encodeGray(small), 160, 120, false},
        {"grey stretched", testjpeg::encodeGray(small), 200, 90, true},
        {"CMYK", testjpeg::encodeCmyk(small, 200), 160, 120, false},
        {"without Huffman tables", testjpeg::withoutHuffmanTables(photo320), 320, 240, false},
        {"bitmap as the viewer saves it", savedByQt(testjpeg::photoLike(99, 75, 3)), 99, 75, false},
        {"bitmap as the viewer saves it, 4:3 stretched to 16:9", savedByQt(testjpeg::photoLike(320, 240, 3)), 640, 360, true},
        {"top-down bitmap, padded rows", testjpeg::encodeBitmap(testjpeg::photoLike(33, 17, 5), {.topDown = true, .padding = 0xCC}), 33, 17, false},
        {"top-down bitmap shrunk", testjpeg::encodeBitmap(small, {.topDown = true}), 99, 75, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string src = jpeg("frame.jpg", c.picture);
        convert(src, path("1.bmp"), c.w, c.h);
        const testjpeg::Rgb ours = checkedBitmap(path("1.bmp"), c.w, c.h);

        // Qt reads the file as the same picture.
        const testjpeg::Rgb asQtReadsIt = fromQImage(QImage(QString::fromStdString(path("1.bmp")), "BMP"));
        EXPECT_EQ(compare(ours, asQtReadsIt).max, 0);

        // Qt decodes the picture (and stretches it smoothly where asked).
        QImage ref = QImage::fromData(c.picture.data(), static_cast<int>(c.picture.size()));
        ASSERT_FALSE(ref.isNull());
        if (ref.width() != c.w || ref.height() != c.h)
            ref = ref.scaled(c.w, c.h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Both stretch smoothly with the same pixel-centre alignment, so only
        // rounding and filter details differ.
        const Diff d = compare(ours, fromQImage(ref));
        EXPECT_LE(d.mean, c.stretched ? 1.0 : 0.0) << "max " << d.max;
        EXPECT_LE(d.max, c.stretched ? 8 : 0) << "mean " << d.mean;
    }
}

TEST_F(JpgToBmpTest, AJpegThatCannotBeReadStillGivesTheUnrenderedBitmap) {
    const auto good = testjpeg::encode(testjpeg::photoLike(64, 48));
    fs::create_directory(path("folder.jpg"));
    ASSERT_EQ(mkfifo(path("pipe.jpg").c_str(), 0600), 0);
    struct Case { const char* what; std::string jpg; };
    const Case cases[] = {
        {"missing", path("missing.jpg")},
        {"empty", jpeg("empty.jpg", {})},
        {"text", jpeg("text.jpg", {'n', 'o', 't', ' ', 'a', ' ', 'J', 'P', 'E', 'G'})},
        {"header cut short", jpeg("cut.jpg", std::vector<uint8_t>(good.begin(), good.begin() + 30))},
        {"a folder", path("folder.jpg")},
        {"a pipe nobody writes to", path("pipe.jpg")},
    };
    for (const Case& c : cases) {
        testjpeg::writeFile(path("1.bmp"), std::vector<uint8_t>(5000, 0x5A));
        convert(c.jpg, path("1.bmp"), 99, 20);
        EXPECT_TRUE(allZero(checkedBitmap(path("1.bmp"), 99, 20))) << c.what;
    }
}

TEST_F(JpgToBmpTest, ASizeThatGivesNoBitmapWritesNothing) {
    const std::string src = jpeg("frame.jpg", testjpeg::encode(testjpeg::photoLike(64, 48)));
    const std::vector<uint8_t> old = {'k', 'e', 'e', 'p'};
    struct Case { int32_t w, h; };
    // Sizes beyond what can be allocated, or beyond any side a JPEG can have.
    for (const Case c : {Case{0, 48}, Case{64, 0}, Case{0, 0}, Case{-64, 48}, Case{64, -48}, Case{INT32_MIN, INT32_MIN},
                         Case{30000, 30000}, Case{INT32_MAX, INT32_MAX}, Case{1, 200000000}, Case{70000, 1}}) {
        testjpeg::writeFile(path("1.bmp"), old);
        convert(src, path("1.bmp"), c.w, c.h);
        EXPECT_EQ(testjpeg::readFile(path("1.bmp")), old) << c.w << " x " << c.h;
        convert(src, path("new.bmp"), c.w, c.h);
        EXPECT_FALSE(fs::exists(path("new.bmp"))) << c.w << " x " << c.h;
    }
}

TEST_F(JpgToBmpTest, NullPathsAndUnwritableTargetsDoNothing) {
    const std::string src = jpeg("frame.jpg", testjpeg::encode(testjpeg::photoLike(64, 48)));
    ASSERT_NE(exported(), nullptr);
    EXPECT_EQ(exported()(nullptr, path("1.bmp").c_str(), 64, 48), 0);
    EXPECT_EQ(exported()(src.c_str(), nullptr, 64, 48), 0);
    EXPECT_EQ(exported()(nullptr, nullptr, 64, 48), 0);
    EXPECT_FALSE(fs::exists(path("1.bmp")));

    convert(src, path("no/such/folder/1.bmp"), 64, 48);
    EXPECT_FALSE(fs::exists(path("no")));
    fs::create_directory(path("dir.bmp"));
    convert(src, path("dir.bmp"), 64, 48);
    EXPECT_TRUE(fs::is_directory(path("dir.bmp")));
    // A pipe nobody reads would block an ordinary open for writing.
    ASSERT_EQ(mkfifo(path("pipe.bmp").c_str(), 0600), 0);
    convert(src, path("pipe.bmp"), 64, 48);
    EXPECT_TRUE(fs::is_fifo(path("pipe.bmp")));
}

TEST_F(JpgToBmpTest, ASecondCallReplacesTheFileCompletely) {
    const std::string a = jpeg("a.jpg", testjpeg::encode(testjpeg::photoLike(640, 480)));
    const std::string b = jpeg("b.jpg", testjpeg::encode(testjpeg::photoLike(64, 48, 9)));
    convert(a, path("1.bmp"), 640, 480);
    const auto big = testjpeg::readFile(path("1.bmp"));
    convert(b, path("1.bmp"), 7, 5);
    convert(b, path("fresh.bmp"), 7, 5);
    const auto second = testjpeg::readFile(path("1.bmp"));
    EXPECT_EQ(second.size(), 54u + 24 * 5);
    EXPECT_EQ(second, testjpeg::readFile(path("fresh.bmp")));
    EXPECT_NE(std::vector<uint8_t>(big.begin(), big.begin() + 54), std::vector<uint8_t>(second.begin(), second.begin() + 54));
    // And back: the same call twice gives the same file.
    convert(a, path("1.bmp"), 640, 480);
    EXPECT_EQ(testjpeg::readFile(path("1.bmp")), big);
}

// The search renders every frame into the same file; whatever happened to the
// file since the last call, the result is the whole new bitmap in the file at
// the path, and nothing else is touched.
TEST_F(JpgToBmpTest, EachCallWritesTheFileAtThePathWhateverBecameOfTheLastOne) {
    const std::string a = jpeg("a.jpg", testjpeg::encode(testjpeg::photoLike(99, 75, 1)));
    const std::string b = jpeg("b.jpg", testjpeg::encode(testjpeg::photoLike(99, 75, 2)));
    convert(b, path("expected.bmp"), 99, 75);
    const auto expected = testjpeg::readFile(path("expected.bmp"));
    const size_t size = expected.size();
    auto inode = [this](const std::string& name) {
        struct stat st {};
        return ::stat(path(name).c_str(), &st) == 0 ? st.st_ino : ino_t{0};
    };
    auto overwrite = [this](uint8_t value, off_t at, size_t n) {
        const int fd = ::open(path("1.bmp").c_str(), O_WRONLY);
        const std::vector<uint8_t> bytes(n, value);
        EXPECT_EQ(::pwrite(fd, bytes.data(), n, at), static_cast<ssize_t>(n));
        ::close(fd);
    };
    struct Case {
        const char* what;
        std::function<void()> meanwhile;
        bool sameFile;  // the call writes the file that was there before it
    };
    const Case cases[] = {
        {"nothing", [] {}, true},
        {"its bytes overwritten in place, padding and surplus too", [&] { overwrite(0xEE, 0, size); }, true},
        {"moved away and replaced by another file of the same size",
         [&] {
             fs::rename(path("1.bmp"), path("moved.bmp"));
             testjpeg::writeFile(path("1.bmp"), std::vector<uint8_t>(size, 0x77));
         },
         false},
        {"removed", [&] { fs::remove(path("1.bmp")); }, false},
        {"cut short", [&] { fs::resize_file(path("1.bmp"), 100); }, true},
        {"grown", [&] { fs::resize_file(path("1.bmp"), size + 5000); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path("moved.bmp"));
        convert(a, path("1.bmp"), 99, 75);
        const auto first = testjpeg::readFile(path("1.bmp"));
        ASSERT_EQ(first.size(), size);
        ASSERT_NE(first, expected);
        const ino_t before = inode("1.bmp");
        c.meanwhile();
        convert(b, path("1.bmp"), 99, 75);
        EXPECT_EQ(testjpeg::readFile(path("1.bmp")), expected);
        if (c.sameFile) {
            EXPECT_EQ(inode("1.bmp"), before) << "rewritten in place";
        }
        if (fs::exists(path("moved.bmp"))) {
            EXPECT_EQ(testjpeg::readFile(path("moved.bmp")), first) << "the file moved away is not written";
        }
    }
}

// Nothing of what the file held shows in the new bitmap: not where a picture
// is not drawn (a JPEG that cannot be read), nor in the row padding and the
// surplus after the rows, whether the file is new to the library or the one
// it wrote last time, refilled in place.
TEST_F(JpgToBmpTest, TheOldBytesOfTheFileNeverShow) {
    const auto small = testjpeg::photoLike(160, 120, 6);
    struct Case { const char* what; std::vector<uint8_t> picture; int w, h; };
    const Case cases[] = {
        {"missing", {}, 99, 20},
        {"decoded at its own size", testjpeg::encode(testjpeg::photoLike(77, 41, 3)), 77, 41},
        {"stretched", testjpeg::encode(small), 99, 75},
        {"CMYK", testjpeg::encodeCmyk(small, 200), 160, 120},
        {"cut short", [&] { auto j = testjpeg::encode(small); j.resize(j.size() / 2); return j; }(), 161, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string src = c.picture.empty() ? path("missing.jpg") : jpeg("frame.jpg", c.picture);
        fs::remove(path("fresh.bmp"));
        convert(src, path("fresh.bmp"), c.w, c.h);
        const auto expected = testjpeg::readFile(path("fresh.bmp"));
        checkedBitmap(path("fresh.bmp"), c.w, c.h);
        for (int round = 0; round < 2; ++round) {
            // The first round a new file of the right size, the second the
            // file the library wrote last, refilled in place.
            if (round == 0) {
                fs::remove(path("1.bmp"));
                testjpeg::writeFile(path("1.bmp"), std::vector<uint8_t>(expected.size(), 0xFF));
            } else {
                std::FILE* f = std::fopen(path("1.bmp").c_str(), "r+b");
                ASSERT_NE(f, nullptr);
                const std::vector<uint8_t> ff(expected.size(), 0xFF);
                std::fwrite(ff.data(), 1, ff.size(), f);
                std::fclose(f);
            }
            convert(src, path("1.bmp"), c.w, c.h);
            EXPECT_EQ(testjpeg::readFile(path("1.bmp")), expected) << "round " << round;
        }
    }
}

TEST_F(JpgToBmpTest, TheBitmapMayReplaceItsOwnJpeg) {
    const auto picture = testjpeg::encode(testjpeg::photoLike(320, 240, 4));
    convert(jpeg("copy.jpg", picture), path("expected.bmp"), 16, 12);
    ASSERT_LT(testjpeg::readFile(path("expected.bmp")).size(), picture.size()) << "a bitmap shorter than the JPEG";
    const std::string self = jpeg("self.jpg", picture);
    convert(self, self, 16, 12);
    EXPECT_EQ(testjpeg::readFile(self), testjpeg::readFile(path("expected.bmp")));
}

// A caller may delete, move or unmount what it converted once the call is
// back: the library holds none of its files, whether it wrote the target
// anew, rewrote it in place or could not render into it.
TEST_F(JpgToBmpTest, NothingOfEitherFileIsHeldAfterTheCall) {
    const std::string frame = jpeg("frame.jpg", testjpeg::encode(testjpeg::photoLike(320, 240, 3)));
    const std::string broken = jpeg("broken.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0x00});
    struct Case { const char* what; std::string jpg; int w, h; };
    const Case cases[] = {
        {"a new target", frame, 320, 240},
        {"the same target again", frame, 320, 240},
        {"stretched", frame, 640, 480},
        {"a JPEG that cannot be decoded", broken, 320, 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        convert(c.jpg, path("1.bmp"), c.w, c.h);
        ASSERT_TRUE(fs::exists(path("1.bmp")));
        const std::vector<std::string> held = quarrow_test::heldIn(dir_.string());
        EXPECT_TRUE(held.empty()) << quarrow_test::listed(held);
    }
}

// Runs `conversions` calls of JPG_TO_BMP in a child process while another
// child keeps cutting the target to nothing and growing it back; gives the
// converting child's wait status.
int convertWhileCut(const std::string& jpg, const std::string& bmp, int w, int h, int conversions) {
    const quarrow_test::FileCutter cutter(bmp, 54 + static_cast<off_t>((w + 7) / 8) * h * 24);
    if (!cutter.running()) return -1;
    const pid_t converter = ::fork();
    if (converter == 0) {
        for (int i = 0; i < conversions; ++i) exported()(jpg.c_str(), bmp.c_str(), w, h);
        ::_exit(0);
    }
    int status = -1;
    if (converter > 0) ::waitpid(converter, &status, 0);
    return status;
}

// Another process may cut the bitmap file at any moment; the caller is never
// killed for it (a file written through a mapping would fault its writer with
// SIGBUS), and once the cutting stops a call writes the whole bitmap again.
TEST_F(JpgToBmpTest, ACallerSurvivesAnotherProcessCuttingTheTarget) {
    ASSERT_NE(exported(), nullptr) << dlerror();
    const std::string frame = jpeg("frame.jpg", testjpeg::encode(testjpeg::photoLike(1920, 1080, 5)));
    convert(frame, path("expected.bmp"), 1920, 1080);
    const int status = convertWhileCut(frame, path("1.bmp"), 1920, 1080, 300);
    ASSERT_TRUE(WIFEXITED(status)) << "the caller was killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    convert(frame, path("1.bmp"), 1920, 1080);
    EXPECT_EQ(testjpeg::readFile(path("1.bmp")), testjpeg::readFile(path("expected.bmp")));
}

// A target that may not be written any more (immutable, where this process
// may set that) is left as it is, and the caller goes on.
TEST_F(JpgToBmpTest, AnImmutableTargetIsLeftAsItIsAndTheCallerGoesOn) {
    ASSERT_NE(exported(), nullptr) << dlerror();
    const std::string a = jpeg("a.jpg", testjpeg::encode(testjpeg::photoLike(640, 480, 1)));
    const std::string b = jpeg("b.jpg", testjpeg::encode(testjpeg::photoLike(640, 480, 2)));
    convert(b, path("expected.bmp"), 640, 480);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The same caller converts, finds the file made immutable, converts
        // again: 0 when it went on and the file kept the first bitmap, 3 when
        // the flag cannot be set here.
        const std::string target = path("1.bmp");
        exported()(a.c_str(), target.c_str(), 640, 480);
        const auto first = testjpeg::readFile(target);
        const int fd = ::open(target.c_str(), O_RDONLY);
        int flags = 0;
        if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) ::_exit(3);
        int immutable = flags | FS_IMMUTABLE_FL;
        if (::ioctl(fd, FS_IOC_SETFLAGS, &immutable) != 0) ::_exit(3);
        exported()(b.c_str(), target.c_str(), 640, 480);
        const bool kept = testjpeg::readFile(target) == first;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        ::_exit(kept ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // However the child ended, the folder must stay removable.
    if (const int fd = ::open(path("1.bmp").c_str(), O_RDONLY); fd >= 0) {
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        ::close(fd);
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the caller was killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "this process may not make a file immutable here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the immutable file was changed";
    // Writable again, it takes the next bitmap.
    convert(b, path("1.bmp"), 640, 480);
    EXPECT_EQ(testjpeg::readFile(path("1.bmp")), testjpeg::readFile(path("expected.bmp")));
}

TEST_F(JpgToBmpTest, AWriteThatFailsPartWayLeavesAShortFileOfNewBytes) {
    const std::string black = jpeg("black.jpg", testjpeg::encode(testjpeg::solid(640, 480, 0, 0, 0)));
    const std::string white = jpeg("white.jpg", testjpeg::encode(testjpeg::solid(640, 480, 255, 255, 255)));
    convert(white, path("whole.bmp"), 640, 480);
    const auto whole = testjpeg::readFile(path("whole.bmp"));
    ASSERT_EQ(whole.size(), 54u + 640 * 480 * 3);
    convert(black, path("1.bmp"), 640, 480);
    // The file-size limit stops the write part-way, as a full disk would.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{400000, 400000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        exported()(white.c_str(), path("1.bmp").c_str(), 640, 480);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The new header with only the rows that were written: a reader sees a
    // file too short for its header, not the old picture's last rows.
    const auto got = testjpeg::readFile(path("1.bmp"));
    EXPECT_EQ(got.size(), 400000u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin())) << "only bytes of the new bitmap";
}

TEST_F(JpgToBmpTest, DamagedJpegsGiveABitmapOfTheRightSize) {
    const auto good = testjpeg::encode(testjpeg::photoLike(120, 90));
    std::vector<std::vector<uint8_t>> damaged;
    for (size_t cut : {good.size() / 2, good.size() - 1, good.size() - 300}) damaged.emplace_back(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut));
    std::srand(11);
    for (int round = 0; round < 60; ++round) {
        auto bad = good;
        for (int i = 0; i <= round % 10; ++i) bad[static_cast<size_t>(std::rand()) % bad.size()] = static_cast<uint8_t>(std::rand());
        damaged.push_back(std::move(bad));
    }
    // A header that claims a picture of 60000 x 60000 pixels over a few bytes.
    auto huge = good;
    for (size_t i = 2; i + 9 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = huge[i + 7] = 0xEA;
            huge[i + 6] = huge[i + 8] = 0x60;
            break;
        }
    damaged.push_back(huge);
    for (size_t i = 0; i < damaged.size(); ++i) {
        convert(jpeg("bad.jpg", damaged[i]), path("1.bmp"), i % 2 ? 120 : 77, i % 2 ? 90 : 41);
        checkedBitmap(path("1.bmp"), i % 2 ? 120 : 77, i % 2 ? 90 : 41);
        ASSERT_FALSE(HasFailure()) << "damaged case " << i;
    }
    EXPECT_TRUE(allZero(checkedBitmap(path("1.bmp"), 120, 90))) << "the 60000 x 60000 claim is refused";
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    // Qt converts and scales the large pictures on its pool's threads.
    return quarrow_test::endQtPoolThreads() ? rc : 1;
}
