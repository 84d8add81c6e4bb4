// Frames decoded into DIBs by ClipReader, and TOWMV through libreelkit.so,
// its files read back by ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <filesystem>

#include "clip_file.h"
#include "kvr_fixture.h"
#include "reelkit.h"
#include "tool_run.h"
#include "../reelkit/reelkit_testing.h"

using namespace reelkit;
using wmftest::ScratchDir;

namespace {

TOWMV_function loadTowmv() {
    static void* handle = dlopen(REELKIT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    return handle ? reinterpret_cast<TOWMV_function>(dlsym(handle, "TOWMV")) : nullptr;
}

// A DIB's pixels as packed RGB, top row first.
std::vector<uint8_t> dibRgb(gdi::HBITMAP bitmap) {
    gdi::BITMAP bm{};
    if (gdi::GetObjectA(bitmap, sizeof bm, &bm) == 0 || !bm.bmBits) return {};
    std::vector<uint8_t> rgb(size_t(bm.bmWidth) * bm.bmHeight * 3);
    const auto* bits = static_cast<const uint8_t*>(bm.bmBits);
    for (int y = 0; y < bm.bmHeight; ++y)
        for (int x = 0; x < bm.bmWidth; ++x) {
            const uint8_t* s = bits + size_t(bm.bmHeight - 1 - y) * bm.bmWidthBytes + size_t(x) * 3;
            uint8_t* d = &rgb[(size_t(y) * bm.bmWidth + x) * 3];
            d[0] = s[2], d[1] = s[1], d[2] = s[0];
        }
    return rgb;
}

// Halves a packed RGB picture by averaging 2 x 2 blocks.
std::vector<uint8_t> halve(const std::vector<uint8_t>& rgb, int w, int h) {
    std::vector<uint8_t> out(size_t(w / 2) * (h / 2) * 3);
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x)
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) sum += rgb[((size_t(2 * y + dy)) * w + 2 * x + dx) * 3 + c];
                out[(size_t(y) * (w / 2) + x) * 3 + c] = static_cast<uint8_t>((sum + 2) / 4);
            }
    return out;
}

double meanOf(const std::vector<uint8_t>& v) {
    double s = 0;
    for (uint8_t b : v) s += b;
    return v.empty() ? -1 : s / v.size();
}

kvrfix::SceneOptions scene640() {
    kvrfix::SceneOptions s;
    s.width = 640;
    s.height = 480;
    s.frames = 50;
    s.quality = 85;
    s.motionFrames = {10, 20, 30, 40};
    return s;
}

// A clip of the scene whose `broken` frames are replaced by bytes that are no
// JPEG, and whose `unreadable` frames' sizes, in the index and in the chunk,
// run past the end of the file: walking the chunks finds neither them whole
// nor anything after them.
std::string writeClip(const ScratchDir& dir, const std::string& name, const kvrfix::SceneOptions& s,
                      const std::vector<int>& broken = {}, const std::vector<int>& unreadable = {}) {
    auto frames = kvrfix::renderFrames(s);
    for (int k : broken) frames[k].assign(300, 0x55);
    kvrfix::ClipOptions o;
    o.width = s.width;
    o.height = s.height;
    kvrfix::Clip clip = kvrfix::buildClip(frames, o);
    for (int k : unreadable) {
        kvrfix::putU32(clip.bytes, clip.entryAt(k) + 12, 0x7FFFFF00u);
        kvrfix::putU32(clip.bytes, clip.chunkOffset[k] + 4, 0x7FFFFF00u);
    }
    const std::string path = dir.file(name);
    kvrfix::writeFile(path, clip.bytes);
    return path;
}

class FrameBitmaps : public ::testing::Test {
protected:
    ScratchDir dir;
    kvrfix::SceneOptions scene = scene640();
};

}  // namespace

TEST_F(FrameBitmaps, DecodesAtTheClipSizeAndScaledToTheReaderSize) {
    scene.frames = 3;
    const std::string clip = writeClip(dir, "a.kvr", scene);
    const struct {
        int w, h;
        double minPsnr;
    } cases[] = {{640, 480, 35.0}, {320, 240, 30.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w);
        ClipReader reader(clip.c_str(), "rb", c.w, c.h);
        ASSERT_NE(reader.GetFile(), nullptr);
        gdi::HBITMAP bitmap = nullptr;
        int32_t key = -1;
        ASSERT_EQ(reader.LoadFrameBitmap(&bitmap, 1, &key), gdi::S_OK);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(key, 1);
        gdi::BITMAP bm{};
        ASSERT_NE(gdi::GetObjectA(bitmap, sizeof bm, &bm), 0);
        EXPECT_EQ(bm.bmWidth, c.w);
        EXPECT_EQ(bm.bmHeight, c.h);
        EXPECT_EQ(bm.bmBitsPixel, 24);
        auto source = kvrfix::renderRgb(scene, 1);
        if (c.w != scene.width) source = halve(source, scene.width, scene.height);
        EXPECT_GT(wmftest::psnr(dibRgb(bitmap), source), c.minPsnr);
        reader.ReleaseFrameBitmap();
        EXPECT_EQ(gdi::GetObjectA(bitmap, sizeof bm, &bm), 0);  // deleted
        EXPECT_EQ(reader.memory_dc, nullptr);
    }
}

TEST_F(FrameBitmaps, FramesThatCannotBeDecodedGiveAFailureAndNoBitmap) {
    // Frames large enough (over 64 KB) that the memory of one is kept for the next.
    scene.frames = 4;
    scene.width = 1280;
    scene.height = 960;
    scene.quality = 95;
    // Frame 3 is frame 0 again, cut off halfway by the end of the file (its
    // index with it): a block that held frame 0 fits it.
    auto frames = kvrfix::renderFrames(scene);
    frames[1].assign(300, 0x55);
    frames[3] = frames[0];
    kvrfix::ClipOptions o;
    o.width = scene.width;
    o.height = scene.height;
    kvrfix::Clip cut = kvrfix::buildClip(frames, o);
    cut.bytes.resize(cut.dataOffset[3] + frames[3].size() / 2);
    const std::string clip = dir.file("b.kvr");
    kvrfix::writeFile(clip, cut.bytes);
    ASSERT_GT(std::filesystem::file_size(clip), 3u * (64u << 10) + frames[0].size() / 2);
    ClipReader reader(clip.c_str(), "rb", 64, 48);
    // Each after a frame that decoded, whose bytes a block that no read
    // filled could still hold: broken, unreadable, just past the end, far
    // past it.
    for (int32_t index : {1, 3, 4, 500}) {
        SCOPED_TRACE(index);
        gdi::HBITMAP good = nullptr;
        int32_t goodKey = 0;
        ASSERT_EQ(reader.LoadFrameBitmap(&good, 0, &goodKey), gdi::S_OK);
        reader.ReleaseFrameBitmap();
        gdi::HBITMAP sentinel = reinterpret_cast<gdi::HBITMAP>(uintptr_t{0x1234});
        gdi::HBITMAP bitmap = sentinel;
        int32_t key = 0;
        EXPECT_LT(reader.LoadFrameBitmap(&bitmap, index, &key), 0);
        EXPECT_EQ(bitmap, sentinel);
        EXPECT_EQ(reader.previous_object, nullptr);  // the DIB was never selected
        EXPECT_EQ(reader.jpeg_stream, nullptr);
        EXPECT_EQ(reader.jpeg_memory, nullptr);
        const gdi::HBITMAP dib = reader.frame_dib;
        reader.ReleaseFrameBitmap();
        gdi::BITMAP bm{};
        EXPECT_EQ(gdi::GetObjectA(dib, sizeof bm, &bm), 0);
    }
    gdi::HBITMAP bitmap = nullptr;
    int32_t key = 0;
    EXPECT_EQ(reader.LoadFrameBitmap(&bitmap, 2, &key), gdi::S_OK);  // the reader carries on
    reader.ReleaseFrameBitmap();
}

class Towmv : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ScratchDir;
        clip_ = new std::string(writeClip(*dir_, "source.kvr", scene640()));
    }
    static void TearDownTestSuite() {
        delete clip_;
        delete dir_;
    }
    int towmv(const std::string& source, const std::string& target, int32_t selector, int32_t first,
              int32_t count, int32_t w = 640, int32_t h = 480) {
        TOWMV_function f = loadTowmv();
        EXPECT_NE(f, nullptr);
        return f ? f(source.c_str(), target.c_str(), selector, first, count, w, h) : -1;
    }
    static ScratchDir* dir_;
    static std::string* clip_;
};
ScratchDir* Towmv::dir_ = nullptr;
std::string* Towmv::clip_ = nullptr;

TEST_F(Towmv, FiftyFramesOpenInFfprobeAtFourFramesPerSecond) {
    const std::string out = dir_->file("fifty.wmv");
    ASSERT_EQ(towmv(*clip_, out, 1, 0, 50), 1);
    wmftest::expectWmv(out, 640, 480, 50);  // packets at 0, 0.25 ... 12.25 s
    EXPECT_EQ(wmftest::probeVideo(out, "r_frame_rate"), "4/1");
    // The first decoded frame against the scene it was made from.
    const double first = wmftest::psnr(wmftest::decodeFrameRgb(out, 0, 640, 480),
                                       kvrfix::renderRgb(scene640(), 0));
    EXPECT_GT(first, 33.0) << first;  // 36.1 dB when written
    // A later frame is that frame of the range, not another one.
    const auto decoded20 = wmftest::decodeFrameRgb(out, 20, 640, 480);
    EXPECT_GT(wmftest::psnr(decoded20, kvrfix::renderRgb(scene640(), 20)),
              wmftest::psnr(decoded20, kvrfix::renderRgb(scene640(), 19)));
}

TEST_F(Towmv, SelectorChoosesTheProfile) {
    const struct {
        int32_t selector;
        bool audioDeclared;
    } cases[] = {{1, false}, {2, true}, {3, false}, {0, true}, {7, true}, {-3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        const std::string out = dir_->file("sel" + std::to_string(c.selector + 10) + ".wmv");
        ASSERT_EQ(towmv(*clip_, out, c.selector, 5, 4, 160, 120), 1);
        wmftest::expectWmv(out, 160, 120, 4);
        const auto audio = wmftest::run("ffprobe -v error -select_streams a -show_entries stream=index "
                                        "-of csv=p=0 " + wmftest::quoted(out));
        EXPECT_EQ(!audio.out.empty(), c.audioDeclared);
    }
}

TEST_F(Towmv, FailuresGiveZeroAndNoFile) {
    const struct {
        const char* what;
        std::string source, target;
    } cases[] = {
        {"missing source", dir_->file("nothing.kvr"), dir_->file("f1.wmv")},
        {"source not a clip", dir_->file("not-a-clip.kvr"), dir_->file("f2.wmv")},
        {"target folder missing", *clip_, dir_->file("no/such/folder.wmv")},
    };
    wmftest::run("echo hello > " + wmftest::quoted(dir_->file("not-a-clip.kvr")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(towmv(c.source, c.target, 1, 0, 5), 0);
        EXPECT_FALSE(std::filesystem::exists(c.target));
    }
}

TEST_F(Towmv, TargetThatIsTheSourceLeavesTheClipAlone) {
    const std::string copy = dir_->file("self.kvr");
    std::filesystem::copy_file(*clip_, copy, std::filesystem::copy_options::overwrite_existing);
    const auto before = std::filesystem::file_size(copy);
    EXPECT_EQ(towmv(copy, copy, 1, 0, 5), 0);
    EXPECT_EQ(std::filesystem::file_size(copy), before);
    EXPECT_EQ(wmftest::run("cmp -s " + wmftest::quoted(copy) + " " + wmftest::quoted(*clip_)).status, 0);
}

// A path is bytes: a folder name that is not UTF-8, or a path far longer
// than a name, is as good a target for the video as for a clip.
TEST_F(Towmv, WritesToEveryPathThatToaviWritesTo) {
    std::string deep = dir_->path().string();
    while (deep.size() < 1600) deep += "/" + std::string(120, 'd');
    const std::string longTarget = deep + "/" + std::string(1800 - deep.size() - 5, 'v');  // + ".wmv"
    ASSERT_EQ(longTarget.size() + 4, 1800u);
    const struct {
        const char* what;
        std::string stem;  // the target without ".kvr" or ".wmv"
    } cases[] = {{"latin-1 folder", dir_->file("caf\xE9") + "/out"}, {"1800-character path", longTarget}};
    static void* handle = dlopen(REELKIT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    auto toavi = handle ? reinterpret_cast<TOAVI_function>(dlsym(handle, "TOAVI")) : nullptr;
    ASSERT_NE(toavi, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::create_directories(std::filesystem::path(c.stem).parent_path());
        EXPECT_EQ(toavi(clip_->c_str(), (c.stem + ".kvr").c_str(), 0, 4, 640, 480), 1);
        ASSERT_EQ(towmv(*clip_, c.stem + ".wmv", 1, 0, 4, 160, 120), 1);
        wmftest::expectWmv(c.stem + ".wmv", 160, 120, 4);
    }
}

TEST_F(Towmv, UndecodableFramesKeepTheirPlace) {
    auto s = scene640();
    s.frames = 8;
    s.width = 320;
    s.height = 240;
    const std::string clip = writeClip(*dir_, "broken.kvr", s, {0, 4});
    const std::string out = dir_->file("broken.wmv");
    // Frames 0 to 9 of an 8-frame clip: 0 cannot be decoded and nothing came
    // before it; 4 cannot be decoded; 8 and 9 lie past the end. The video is
    // whole in length, but two frames of the clip are not in it.
    ASSERT_EQ(towmv(clip, out, 1, 0, 10, 320, 240), 0);
    ASSERT_EQ(wmftest::packetTimes(out).size(), 10u);
    EXPECT_TRUE(wmftest::decodesCleanly(out));
    auto frame = [&](int k) { return wmftest::decodeFrameRgb(out, k, 320, 240); };
    EXPECT_LT(meanOf(frame(0)), 20.0);  // black
    EXPECT_GT(meanOf(frame(1)), 60.0);
    EXPECT_GT(wmftest::psnr(frame(4), kvrfix::renderRgb(s, 3)), 30.0);  // frame 3 again
    EXPECT_GT(wmftest::psnr(frame(9), kvrfix::renderRgb(s, 7)), 30.0);  // the last frame again
}

// A camera's clip without pad bytes after odd-sized frames, its frame list
// ending on an odd offset: every frame goes into the video as itself.
TEST_F(Towmv, AClipWithoutPadBytesGivesEveryFrameAsItself) {
    auto s = scene640();
    s.frames = 7;
    s.width = 320;
    s.height = 240;
    s.motionFrames = {2, 4, 6};
    s.parity = kvrfix::Parity::AllOdd;
    kvrfix::ClipOptions o;
    o.width = 320;
    o.height = 240;
    o.padOddFrames = false;
    const kvrfix::Clip clip = kvrfix::buildSceneClip(s, o);
    ASSERT_EQ(clip.indexOffset % 2, 1u);
    const std::string path = dir_->file("unpadded.kvr");
    kvrfix::writeFile(path, clip.bytes);
    const std::string out = dir_->file("unpadded.wmv");
    ASSERT_EQ(towmv(path, out, 1, 0, 7, 320, 240), 1);
    ASSERT_EQ(wmftest::packetTimes(out).size(), 7u);
    for (int k : {2, 4, 6}) {
        SCOPED_TRACE(k);
        const auto decoded = wmftest::decodeFrameRgb(out, k, 320, 240);
        EXPECT_GT(wmftest::psnr(decoded, kvrfix::renderRgb(s, k)), wmftest::psnr(decoded, kvrfix::renderRgb(s, k - 1)));
    }
}

// A frame whose bytes cannot be read (its size runs past the end of the
// file, in the index and in its chunk) is not in the video either, and the
// chunks after it cannot be found: those frames cannot be read, though the
// clip's frame list goes on. Frames asked for past the end of a clip,
// also past the largest frame number, take the last frame's picture (black
// before the first) without making the video less whole.
TEST_F(Towmv, UnreadableFramesFailTheExportFramesPastTheEndDoNot) {
    auto s = scene640();
    s.frames = 8;
    s.width = 320;
    s.height = 240;
    const std::string unreadable = writeClip(*dir_, "unreadable.kvr", s, {}, {3});
    const std::string sound = writeClip(*dir_, "sound.kvr", s);
    const struct {
        const char* what;
        const std::string& clip;
        int32_t first, count;
        int result;
        int lastPicture;  // the scene frame the last one shows; -1 black
    } cases[] = {{"unreadable frame", unreadable, 0, 8, 0, 2},
                 {"after the unreadable frame", unreadable, 4, 2, 0, -1},
                 {"past the end", sound, 4, 6, 1, 7},
                 {"past the largest frame number", sound, INT32_MAX, 3, 1, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir_->file(std::string(c.what) + ".wmv");
        EXPECT_EQ(towmv(c.clip, out, 1, c.first, c.count, 320, 240), c.result);
        ASSERT_EQ(wmftest::packetTimes(out).size(), static_cast<size_t>(c.count));
        const auto last = wmftest::decodeFrameRgb(out, c.count - 1, 320, 240);
        if (c.lastPicture >= 0) {
            EXPECT_GT(wmftest::psnr(last, kvrfix::renderRgb(s, c.lastPicture)), 30.0);
        } else {
            EXPECT_LT(meanOf(last), 20.0);
        }
    }
}

// An empty frame (a chunk of size 0) is a frame of the clip that holds no
// picture: it takes the last frame's picture, black before the first, and
// the video is whole.
TEST_F(Towmv, EmptyFramesTakeTheLastPictureAndAreNoFailure) {
    auto s = scene640();
    s.frames = 6;
    s.width = 320;
    s.height = 240;
    s.motionFrames = {1, 2, 3, 4, 5};
    auto frames = kvrfix::renderFrames(s);
    frames[0].clear();
    frames[3].clear();
    kvrfix::ClipOptions o;
    o.width = 320;
    o.height = 240;
    const std::string path = dir_->file("empty-frames.kvr");
    kvrfix::writeFile(path, kvrfix::buildClip(frames, o).bytes);
    const std::string out = dir_->file("empty-frames.wmv");
    ASSERT_EQ(towmv(path, out, 1, 0, 6, 320, 240), 1);
    ASSERT_EQ(wmftest::packetTimes(out).size(), 6u);
    auto frame = [&](int k) { return wmftest::decodeFrameRgb(out, k, 320, 240); };
    EXPECT_LT(meanOf(frame(0)), 20.0);
    const auto third = frame(3);
    EXPECT_GT(wmftest::psnr(third, kvrfix::renderRgb(s, 2)), wmftest::psnr(third, kvrfix::renderRgb(s, 4)));
    EXPECT_GT(wmftest::psnr(frame(4), kvrfix::renderRgb(s, 4)), 30.0);
}

TEST_F(Towmv, NoFramesAskedForWritesNothing) {
    const std::string out = dir_->file("none.wmv");
    EXPECT_EQ(towmv(*clip_, out, 1, 0, 0), 1);
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(Towmv, EndOfTheFileThatCannotBeWrittenGivesZero) {
    // Every frame is taken, but the last bytes (the index and the rewritten
    // header) no longer fit, as on a disk that fills up at the very end. The
    // video that lost them never takes the target's name.
    const std::string whole = dir_->file("whole.wmv");
    ASSERT_EQ(towmv(*clip_, whole, 1, 0, 8, 160, 120), 1);
    const auto size = std::filesystem::file_size(whole);
    const std::string cut = dir_->file("cut.wmv");
    int result = -1;
    {
        rktest::FileSizeLimit limit(size - 1);
        result = towmv(*clip_, cut, 1, 0, 8, 160, 120);
    }
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(std::filesystem::exists(cut));
}
