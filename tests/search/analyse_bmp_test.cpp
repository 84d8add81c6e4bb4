// The block comparison, driven with hand-made bitmaps: the renderer is
// replaced by one that writes the next prepared bitmap at the path it is given.
#include "analyse_bmp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>

#include "failure.h"
#include "gray_blocks.h"
#include "recording_modal.h"

namespace {

using quarrow::BlockPoint;

// A bitmap as bytes, with every field the comparison tests open to change.
// Pixels are addressed in bitmap order: row 0 is the bottom row of the picture.
struct Bmp {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> bgr;  // 3 bytes per pixel, bitmap row order, no padding
    char type[2] = {'B', 'M'};
    uint16_t bits = 24;
    uint32_t colorsUsed = 0;
    uint32_t dataOffset = 54;
    uint8_t padByte = 0xEE;  // row padding, so a reader that does not skip it sees garbage
    size_t surplus = 0;      // bytes after the last row
    std::optional<size_t> truncateTo;
    std::optional<int32_t> headerWidth, headerHeight;  // fields that disagree with the rows

    Bmp(int32_t w, int32_t h, uint8_t grayLevel = 0) : width(w), height(h), bgr(size_t(w) * h * 3, grayLevel) {}

    void set(int x, int row, uint8_t b, uint8_t g, uint8_t r) {
        uint8_t* p = &bgr[(size_t(row) * width + x) * 3];
        p[0] = b, p[1] = g, p[2] = r;
    }
    // Paints block (block row, column) of 16 x 16 pixels a plain gray level.
    void block(int blockRow, int col, uint8_t level) {
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) set(col * 16 + x, blockRow * 16 + y, level, level, level);
    }

    std::vector<uint8_t> bytes() const {
        const size_t row = size_t(width) * 3, stride = (row + 3) / 4 * 4;
        std::vector<uint8_t> out(54, 0);
        auto put16 = [&](size_t at, uint16_t v) { out[at] = v & 0xFF, out[at + 1] = v >> 8; };
        auto put32 = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i) out[at + i] = (v >> (8 * i)) & 0xFF;
        };
        out[0] = type[0], out[1] = type[1];
        put32(2, uint32_t(54 + stride * height + surplus));
        put32(10, dataOffset);
        put32(14, 40);
        put32(18, uint32_t(headerWidth.value_or(width)));
        put32(22, uint32_t(headerHeight.value_or(height)));
        put16(26, 1);
        put16(28, bits);
        put32(46, colorsUsed);
        for (int y = 0; y < height; ++y) {
            out.insert(out.end(), bgr.begin() + y * row, bgr.begin() + (y + 1) * row);
            out.insert(out.end(), stride - row, padByte);
        }
        out.insert(out.end(), surplus, 0x77);
        if (truncateTo) out.resize(*truncateTo);
        return out;
    }
};

struct RenderCall {
    std::string jpg, bmp;
    int32_t width, height;
};

class AnalyseBmpTest : public ::testing::Test {
protected:
    quarrow_test::TempProgramFolder folder;
    quarrow_test::RecordingModal& modal = quarrow_test::RecordingModal::install();
    quarrow::ViewerState s;
    quarrow::AnalyseBMP& a = s.analysis;
    std::string jpeg = folder.file("Temp.jpg");
    std::string bitmap = folder.file("1.bmp");
    // Each render writes the next prepared file; nullopt leaves no file at all.
    std::deque<std::optional<std::vector<uint8_t>>> prepared;
    std::vector<RenderCall> calls;
    quarrow::JpgToBmpFn previous;

    void SetUp() override {
        s.clip.AviWidth = 640;
        s.clip.AviHeight = 480;
        previous = quarrow::setJpgToBmp([this](const char* jpg, const char* bmp, int32_t w, int32_t h) {
            calls.push_back({jpg, bmp, w, h});
            if (!prepared.empty()) {
                if (prepared.front()) std::ofstream(bmp, std::ios::binary).write(reinterpret_cast<const char*>(prepared.front()->data()), prepared.front()->size());
                prepared.pop_front();
            }
            return 0;
        });
    }
    void TearDown() override { quarrow::setJpgToBmp(previous); }

    int32_t analyse(const Bmp& b) { return analyseBytes(b.bytes()); }
    int32_t analyseBytes(std::optional<std::vector<uint8_t>> bytes) {
        prepared.push_back(std::move(bytes));
        return quarrow::AnalyseFrame(s, jpeg, 16);
    }

    // The search driver's order of buffers: the first frame of a run goes into
    // A without a comparison, then the frames alternate between B and A, each
    // compared with the one before.
    int32_t first(const Bmp& b) {
        s.window.SearchRefA = s.window.SearchRefB = true;
        a.FillBufferA = true, a.FillBufferB = false;
        return analyse(b);
    }
    int32_t next(const Bmp& b) {
        const bool intoB = s.window.SearchRefA == s.window.SearchRefB || !s.window.SearchRefA;
        a.FillBufferA = !intoB, a.FillBufferB = intoB;
        s.window.SearchRefA = intoB, s.window.SearchRefB = !intoB;
        return analyse(b);
    }
    int32_t pair(const Bmp& b0, const Bmp& b1) {
        first(b0);
        return next(b1);
    }
};

TEST_F(AnalyseBmpTest, BitmapPathIsBesideTheFramePicture) {
    const std::pair<std::string, std::string> cases[] = {
        {"/tmp/prog/Temp.jpg", "/tmp/prog/1.bmp"},
        {"Temp.jpg", "1.bmp"},
        {"/a.b/c", "/a.b/1.bmp"},
        {"/dir/", "/dir/1.bmp"},
        {"", "1.bmp"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(quarrow::compareBitmapPath(in), out) << in;
}

TEST_F(AnalyseBmpTest, RendererGetsBothPathsAndTheClipSize) {
    s.clip.AviWidth = 320, s.clip.AviHeight = 240;
    first(Bmp(320, 240));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].jpg, jpeg);
    EXPECT_EQ(calls[0].bmp, bitmap);
    EXPECT_EQ(calls[0].width, 320);
    EXPECT_EQ(calls[0].height, 240);
}

TEST_F(AnalyseBmpTest, ClipSizeBeyondSixteenBitsFailsBeforeRendering) {
    for (auto [w, h] : {std::pair{32768, 480}, std::pair{640, 40000}}) {
        s.clip.AviWidth = w, s.clip.AviHeight = h;
        a.FillBufferA = true;
        try {
            quarrow::AnalyseFrame(s, jpeg, 16);
            ADD_FAILURE() << "no failure for " << w << " x " << h;
        } catch (const qtk::Failure& f) {
            EXPECT_EQ(f.number(), 6);
        }
    }
    EXPECT_TRUE(calls.empty());
}

TEST_F(AnalyseBmpTest, IdenticalFramesFindNothing) {
    Bmp frame(640, 480, 90);
    frame.block(10, 10, 200);
    EXPECT_EQ(first(frame), 0);  // storing the reference compares nothing
    EXPECT_EQ(a.DiffThreshold, 0);
    EXPECT_EQ(next(frame), 0);
    EXPECT_EQ(a.ChangedCount, 0);
    EXPECT_TRUE(a.ChangedBlock.empty());
    EXPECT_EQ(a.DiffThreshold, 40);  // no Otsu value: the minimum
    EXPECT_EQ(a.BlockRows, 30);
    EXPECT_EQ(a.BlockCols, 40);
    EXPECT_EQ(a.PixelCount, 640 * 480);
}

// Differences of 0 and 100 only: the first of the equal maxima is t = 0, so
// the minimum 40 moved by the sensitivity decides; blocks in rows 0-3 are
// never listed.
TEST_F(AnalyseBmpTest, ZeroAndHundredHistogram) {
    Bmp before(640, 480, 50), after(640, 480, 50);
    after.block(2, 5, 150);   // below the tested rows
    after.block(4, 0, 150);
    after.block(4, 39, 150);
    after.block(29, 7, 150);  // top row of blocks
    const std::vector<BlockPoint> listed = {{0, 26}, {39, 26}, {7, 1}};
    const struct {
        const char* sensitivity;
        int16_t threshold;
    } cases[] = {{"High", 20}, {"Medium", 40}, {"", 40}, {"Low", 90}};
    for (const auto& c : cases) {
        a.Sensitivity = c.sensitivity;
        a.DiffThreshold = 0;
        EXPECT_EQ(pair(before, after), 3) << c.sensitivity;
        EXPECT_EQ(a.DiffThreshold, c.threshold) << c.sensitivity;
        EXPECT_EQ(a.ChangedBlock, listed) << c.sensitivity;
    }
}

// A block must differ by more than the threshold: 40 is no change at Medium.
TEST_F(AnalyseBmpTest, DifferenceEqualToTheThresholdIsNoChange) {
    Bmp before(640, 480, 100), after(640, 480, 100);
    after.block(9, 9, 140);
    const struct {
        const char* sensitivity;
        int32_t changed;
    } cases[] = {{"Medium", 0}, {"High", 1}, {"Low", 0}};
    for (const auto& c : cases) {
        a.Sensitivity = c.sensitivity;
        a.DiffThreshold = 0;
        EXPECT_EQ(pair(before, after), c.changed) << c.sensitivity;
    }
}

TEST_F(AnalyseBmpTest, ThresholdsWithoutOtsuValueKeepMoving) {
    const struct {
        const char* sensitivity;
        std::vector<int16_t> thresholds;
    } cases[] = {
        {"High", {20, 20, 20, 20}},
        {"Medium", {40, 40, 40, 40}},
        {"Low", {90, 140, 190, 240}},
        {"high", {40, 40, 40, 40}},
        {"LOW", {40, 40, 40, 40}},
        {"Very high", {40, 40, 40, 40}},
    };
    Bmp frame(320, 240, 128);
    s.clip.AviWidth = 320, s.clip.AviHeight = 240;
    for (const auto& c : cases) {
        a.Sensitivity = c.sensitivity;
        a.DiffThreshold = 0;
        first(frame);
        for (size_t i = 0; i < c.thresholds.size(); ++i) {
            EXPECT_EQ(next(frame), 0);
            EXPECT_EQ(a.DiffThreshold, c.thresholds[i]) << c.sensitivity << " comparison " << i;
        }
    }
}

// A brightness step over the whole picture changes every block by the same
// amount: no Otsu value, so the stored threshold alone decides.
TEST_F(AnalyseBmpTest, GlobalBrightnessStepAgainstTheStoredThreshold) {
    s.clip.AviWidth = 320, s.clip.AviHeight = 240;  // 15 x 20 blocks, 11 rows tested
    const Bmp dark(320, 240, 60), bright(320, 240, 160);
    const struct {
        const char* sensitivity;
        int32_t changed;  // at the step, after two identical pairs
        int16_t threshold;
    } cases[] = {{"Medium", 11 * 20, 40}, {"High", 11 * 20, 20}, {"Low", 0, 190}};
    for (const auto& c : cases) {
        a.Sensitivity = c.sensitivity;
        a.DiffThreshold = 0;
        first(dark);
        next(dark);
        next(dark);
        EXPECT_EQ(next(bright), c.changed) << c.sensitivity;
        EXPECT_EQ(a.DiffThreshold, c.threshold) << c.sensitivity;
    }
}

TEST_F(AnalyseBmpTest, ThresholdStopsAtTheTopOfItsRange) {
    a.BlockMeanA = a.BlockMeanB = {1, 2, 3};
    a.Sensitivity = "Low";
    for (auto [start, after] : {std::pair<int16_t, int16_t>{32700, 32750}, {32717, 32767}, {32740, 32767}, {32767, 32767}}) {
        a.DiffThreshold = start;
        quarrow::FindChangedBlocks(a);
        EXPECT_EQ(a.DiffThreshold, after) << start;
    }
}

TEST_F(AnalyseBmpTest, OtsuThresholdFromTheHistogram) {
    // Each case: (difference, how many blocks) and the threshold expected.
    const struct {
        std::vector<std::pair<int, int>> histogram;
        int16_t expected;
    } cases[] = {
        {{{0, 12}}, 77},                        // one class: the old value stays
        {{{37, 12}}, 77},                       // one class away from 0 as well
        {{{0, 30}, {100, 6}}, 0},               // equal maxima from 0 to 99: the first
        {{{10, 5}, {200, 5}}, 10},              // the first occupied bin
        {{{0, 10}, {50, 1}, {200, 10}}, 50},    // the best split is not the first one
        {{{0, 100}, {1, 100}, {255, 1000}}, 1}, // criterion beyond 32 bits
        {{{3, 2}, {4, 1}, {255, 1}}, 4},
    };
    for (const auto& c : cases) {
        a.BlockMeanA.clear(), a.BlockMeanB.clear();
        for (auto [d, n] : c.histogram) {
            for (int i = 0; i < n; ++i) {
                // Split the difference across both buffers and both signs.
                const bool flip = i % 2;
                a.BlockMeanA.push_back(flip ? 255 - d : 255);
                a.BlockMeanB.push_back(flip ? 255 : 255 - d);
            }
        }
        a.DiffThreshold = 77;
        quarrow::ComputeOtsuThreshold(a);
        EXPECT_EQ(a.DiffThreshold, c.expected) << "case with " << c.histogram.size() << " bins, first " << c.histogram[0].first;
    }
}

TEST_F(AnalyseBmpTest, ChangedBlockListsColumnAndRowsFromTheTop) {
    Bmp before(640, 480, 30), after(640, 480, 30);
    after.block(4, 3, 220);
    after.block(3, 20, 220);  // row 3: never tested
    EXPECT_EQ(pair(before, after), 1);
    EXPECT_EQ(a.ChangedBlock, (std::vector<BlockPoint>{{3, 26}}));
    EXPECT_EQ(a.BlockOrigin.size(), 30u);
    EXPECT_EQ(a.BlockOrigin[26][3], (BlockPoint{48, 416}));
    EXPECT_EQ(a.BlockOrigin[4][3], (BlockPoint{48, 64}));
}

TEST_F(AnalyseBmpTest, ListingOrderIsBottomRowFirstThenLeftToRight) {
    Bmp before(640, 480, 30), after(640, 480, 30);
    for (auto [r, c] : {std::pair{12, 1}, {5, 30}, {5, 2}, {12, 0}}) after.block(r, c, 220);
    EXPECT_EQ(pair(before, after), 4);
    EXPECT_EQ(a.ChangedBlock, (std::vector<BlockPoint>{{2, 25}, {30, 25}, {0, 18}, {1, 18}}));
}

TEST_F(AnalyseBmpTest, FramesBelowFiveBlockRowsNeverChange) {
    for (int h : {79, 64, 15}) {
        s.clip.AviWidth = 64, s.clip.AviHeight = h;
        Bmp before(64, h, 0), after(64, h, 250);
        for (int r = 0; r * 16 + 16 <= h; ++r) after.block(r, 1, 0);  // leave room for an Otsu split
        EXPECT_EQ(pair(before, after), 0) << h;
        EXPECT_EQ(a.BlockRows, h / 16) << h;
    }
}

TEST_F(AnalyseBmpTest, FramesWithoutBlocksCompareNothing) {
    s.clip.AviWidth = 15, s.clip.AviHeight = 200;
    a.DiffThreshold = 7;
    a.Sensitivity = "Low";
    EXPECT_EQ(pair(Bmp(15, 200, 0), Bmp(15, 200, 255)), 0);
    EXPECT_EQ(a.BlockCols, 0);
    EXPECT_EQ(a.DiffThreshold, 7);
    EXPECT_EQ(a.GrayValue.size(), 15u * 200);
}

TEST_F(AnalyseBmpTest, RightColumnsBeyondTheGridAreIgnored) {
    s.clip.AviWidth = 648;
    Bmp before(648, 480, 40), after(648, 480, 40);
    for (int y = 0; y < 480; ++y)
        for (int x = 640; x < 648; ++x) after.set(x, y, 255, 255, 255);
    EXPECT_EQ(pair(before, after), 0);
    EXPECT_EQ(a.BlockCols, 40);
    // and the grid itself is read: a real change in the last column is found
    after.block(8, 39, 255);
    EXPECT_EQ(pair(before, after), 1);
    EXPECT_EQ(a.ChangedBlock, (std::vector<BlockPoint>{{39, 22}}));
}

// Every pixel gets its own colour, so a reader that drifts by a padding byte
// or starts at the data-offset field gets different gray values.
Bmp patterned(int w, int h) {
    Bmp b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.set(x, y, uint8_t(x * 7 + y), uint8_t(x + y * 3), uint8_t(x * y + 11));
    return b;
}

float expectedGray(const Bmp& b, int x, int row) {
    const uint8_t* p = &b.bgr[(size_t(row) * b.width + x) * 3];
    return float((0.587 * p[1] + 0.299 * p[2]) + 0.114 * p[0]);
}

// Each frame is read from the file as it is now, however the renderer wrote
// it: in place, replaced by another file of the same size, or cut shorter.
TEST_F(AnalyseBmpTest, EachFrameIsReadFromTheFileAsItIsNow) {
    Bmp dark(640, 480, 20), light(640, 480, 220);
    first(dark);
    EXPECT_EQ(a.BlockMeanA[600], 20);
    EXPECT_EQ(a.GrayValue[1000], expectedGray(dark, 0, 0));
    // Another file put in its place under the same name (which the renderer
    // then writes in place).
    const auto bytes = light.bytes();
    const std::string other = folder.file("other.bmp");
    std::ofstream(other, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_EQ(std::rename(other.c_str(), bitmap.c_str()), 0);
    EXPECT_GT(next(light), 0);
    EXPECT_EQ(a.BlockMeanB[600], 220);
    EXPECT_EQ(a.GrayValue[1000], expectedGray(light, 0, 0));
    // The same file cut short: refused, as a whole-file read would refuse it.
    Bmp cut = dark;
    cut.truncateTo = 54 + 640 * 3 * 100;
    modal.boxes.clear();
    EXPECT_EQ(analyse(cut), 0);
    ASSERT_EQ(modal.boxes.size(), 1u);
    EXPECT_EQ(modal.boxes[0].text, quarrow::kNotBmpText);
}

TEST_F(AnalyseBmpTest, GrayValuesSkipRowPaddingAndStartAtByte54) {
    const struct {
        int width;
        uint32_t dataOffset;
        size_t surplus;
        int height = 40;
    } cases[] = {{642, 54, 0}, {641, 54, 0}, {643, 54, 0}, {648, 54, 0}, {99, 1078, 0}, {99, 54, 12 * 40},
                 // Frames read in several pieces, one of them ending inside a block row.
                 {1283, 54, 0, 709}, {3843, 54, 0, 150}};
    for (const auto& c : cases) {
        s.clip.AviWidth = c.width, s.clip.AviHeight = c.height;
        Bmp b = patterned(c.width, c.height);
        b.dataOffset = c.dataOffset;
        b.surplus = c.surplus;
        first(b);
        ASSERT_EQ(a.GrayValue.size(), size_t(c.width) * c.height) << c.width;
        int wrong = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) wrong += a.GrayValue[size_t(y) * c.width + x] != expectedGray(b, x, y);
        EXPECT_EQ(wrong, 0) << c.width << " wide";
        EXPECT_EQ(a.BlockCols, c.width / 16);
        // The block means from the same gray values, summed in the formula's order.
        std::vector<int32_t> means;
        for (int r = 0; r < c.height / 16; ++r)
            for (int col = 0; col < c.width / 16; ++col) {
                float sum = 0;
                for (int y = r * 16; y < r * 16 + 16; ++y)
                    for (int x = col * 16; x < col * 16 + 16; ++x) sum = expectedGray(b, x, y) + sum;
                means.push_back(int32_t(std::nearbyint(sum)) / 256);
            }
        EXPECT_EQ(a.BlockMeanA, means) << c.width << " wide";
    }
}

TEST_F(AnalyseBmpTest, GrayFormulaRunsInDoubleBeforeBecomingFloat) {
    s.clip.AviWidth = 16, s.clip.AviHeight = 16;
    Bmp b(16, 16);
    b.set(0, 0, 1, 1, 0);    // blue 1, green 1: in float arithmetic 0.701000035
    b.set(1, 0, 253, 0, 0);  // blue 253: in float arithmetic 28.842001
    first(b);
    EXPECT_EQ(a.GrayValue[0], 0.700999975f);
    EXPECT_EQ(a.GrayValue[1], 28.8419991f);
}

// Every vector path this processor can run gives the plain formula's bits:
// the gray value of every possible pixel, and block sums added in the order
// of the formula, for whole groups of blocks and the ones left over.
TEST(GrayAndBlockKernels, EveryPathThatCanRunMatchesThePlainFormula) {
    namespace gb = quarrow::grayblocks;
    const std::vector<gb::Kernels> kernels = gb::availableKernels();
    ASSERT_FALSE(kernels.empty());
    EXPECT_STREQ(kernels.back().name, "plain");
    EXPECT_STREQ(gb::bestKernels().name, kernels.front().name);
    // The widest path the processor offers is among them.
    std::ifstream cpuinfo("/proc/cpuinfo");
    const std::string info((std::istreambuf_iterator<char>(cpuinfo)), {});
    auto has = [&](const char* flag) { return info.find(std::string(" ") + flag + " ") != std::string::npos ||
                                              info.find(std::string(" ") + flag + "\n") != std::string::npos; };
    std::vector<std::string> names;
    for (const gb::Kernels& k : kernels) names.emplace_back(k.name);
    auto offered = [&](const char* name) { return std::find(names.begin(), names.end(), name) != names.end(); };
    EXPECT_TRUE(!(has("avx512f") && has("avx512bw")) || offered("avx512"));
    EXPECT_TRUE(!has("avx2") || offered("avx2"));

    // Every blue, green, red triple, 4096 pixels to a row.
    constexpr int64_t kWidth = 4096, kRows = (int64_t{1} << 24) / kWidth;
    std::vector<uint8_t> bgr(size_t(kWidth * kRows * 3));
    for (size_t i = 0; i < bgr.size() / 3; ++i) {
        bgr[i * 3] = uint8_t(i), bgr[i * 3 + 1] = uint8_t(i >> 8), bgr[i * 3 + 2] = uint8_t(i >> 16);
    }
    std::vector<float> want(bgr.size() / 3);
    for (size_t i = 0; i < want.size(); ++i) {
        const uint8_t* p = &bgr[i * 3];
        want[i] = float((0.587 * p[1] + 0.299 * p[2]) + 0.114 * p[0]);
    }
    // Block sums over rows of varied values, where a different order of the
    // additions would change the last bits.
    std::vector<float> grayRow(40 * 16 + 2);
    uint32_t seed = 7;
    for (float& g : grayRow) {
        seed = seed * 1664525u + 1013904223u;
        g = float(seed >> 8) / float(1 << 24) * (seed % 3 == 0 ? 255.0f : 1.0f / 3.0f);
    }
    for (const gb::Kernels& k : kernels) {
        SCOPED_TRACE(k.name);
        std::vector<float> got(want.size(), -1.0f);
        const uint8_t* end = bgr.data() + bgr.size();
        for (int64_t y = 0; y < kRows; ++y)
            k.grayRow(bgr.data() + y * kWidth * 3, end, got.data() + y * kWidth, kWidth);
        EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0);
        // Short rows that end where the data ends: no reading ahead.
        for (int64_t count = 0; count <= 40; ++count) {
            std::vector<uint8_t> tail(bgr.end() - count * 3, bgr.end());
            std::vector<float> out(size_t(count) + 1, -1.0f);
            k.grayRow(tail.data(), tail.data() + tail.size(), out.data(), count);
            EXPECT_EQ(std::memcmp(out.data(), want.data() + want.size() - count, size_t(count) * sizeof(float)), 0)
                << count << " pixels";
            EXPECT_EQ(out.back(), -1.0f) << "nothing written past " << count << " pixels";
        }

        for (int32_t blockSize : {16, 8, 5}) {
            // The rows start 0, 1 and 2 values in.
            for (int32_t cols = 0; cols * blockSize + 2 <= int32_t(grayRow.size()); ++cols) {
                std::vector<float> sums(size_t(cols) + 1), plain(size_t(cols) + 1);
                for (int32_t c = 0; c <= cols; ++c) sums[c] = plain[c] = float(c) * 1000.25f;
                for (int row = 0; row < 3; ++row) {
                    k.addBlockRow(grayRow.data() + row, sums.data(), cols, blockSize);
                    for (int32_t c = 0; c < cols; ++c)
                        for (int32_t xx = 0; xx < blockSize; ++xx)
                            plain[c] = grayRow[size_t(row + c * blockSize + xx)] + plain[c];
                }
                EXPECT_EQ(std::memcmp(sums.data(), plain.data(), sums.size() * sizeof(float)), 0)
                    << cols << " blocks of " << blockSize;
            }
        }
    }
}

TEST_F(AnalyseBmpTest, BlockMeansRoundTheFloatSumThenDivideBy256) {
    s.clip.AviWidth = 48, s.clip.AviHeight = 16;
    Bmp b(48, 16);
    // Block 0: sum 700 (188 pixels at 3, 68 at 2): 2, where a rounded mean would give 3.
    for (int i = 0; i < 256; ++i) {
        const uint8_t v = i < 188 ? 3 : 2;
        b.set(i % 16, i / 16, v, v, v);
    }
    // Block 1: 74 pixels of green 1 then 182 of red 225, in the block's row
    // order. Summed in float in that order the total is 12287.503 and rounds to
    // 12288 (mean 48); the exact total 12287.488 would give 47.
    for (int i = 0; i < 256; ++i) {
        if (i < 74)
            b.set(16 + i % 16, i / 16, 0, 1, 0);
        else
            b.set(16 + i % 16, i / 16, 0, 0, 225);
    }
    // Block 2: pure gray 255 everywhere: the largest mean.
    for (int i = 0; i < 256; ++i) b.set(32 + i % 16, i / 16, 255, 255, 255);
    first(b);
    EXPECT_EQ(a.BlockMeanA, (std::vector<int32_t>{2, 48, 255}));
}

TEST_F(AnalyseBmpTest, FillFlagsAndReferenceStateDecideBufferAndComparison) {
    s.clip.AviWidth = 320, s.clip.AviHeight = 240;
    Bmp gray(320, 240, 100), changed(320, 240, 100);
    changed.block(6, 6, 0);
    const std::vector<int32_t> grayMeans(300, 100);
    const struct {
        bool fillA, fillB, refA, refB;
        bool intoA, intoB;
        int32_t result;
    } cases[] = {
        {true, false, true, true, true, false, 0},    // first frame of a run: stored only
        {true, false, true, false, true, false, 0},   // A while B holds the reference: no comparison yet
        {true, false, false, true, true, false, 1},   // A during its own comparison
        {false, true, true, false, false, true, 1},   // B always compares
        {false, true, true, true, false, true, 1},
        {true, true, false, true, false, false, 0},   // both flags: nothing
        {false, false, false, true, false, false, 0}, // neither: nothing
    };
    for (const auto& c : cases) {
        a.BlockMeanA = a.BlockMeanB = grayMeans;
        a.DiffThreshold = 0;
        a.FillBufferA = c.fillA, a.FillBufferB = c.fillB;
        s.window.SearchRefA = c.refA, s.window.SearchRefB = c.refB;
        EXPECT_EQ(analyse(changed), c.result);
        EXPECT_EQ(a.BlockMeanA != grayMeans, c.intoA);
        EXPECT_EQ(a.BlockMeanB != grayMeans, c.intoB);
        EXPECT_EQ(a.DiffThreshold != 0, c.result > 0 || (c.fillB && !c.fillA));
    }
}

TEST_F(AnalyseBmpTest, BufferNeverFilledComparesNothing) {
    s.clip.AviWidth = 320, s.clip.AviHeight = 240;
    a.FillBufferB = true;
    s.window.SearchRefA = true, s.window.SearchRefB = false;
    EXPECT_EQ(analyse(Bmp(320, 240, 10)), 0);
    EXPECT_EQ(a.DiffThreshold, 0);
    EXPECT_EQ(a.BlockMeanB.size(), 300u);
    // A buffer left by a frame of another size is no reference either.
    a.BlockMeanA.assign(1200, 200);
    EXPECT_EQ(analyse(Bmp(320, 240, 10)), 0);
    EXPECT_EQ(a.DiffThreshold, 0);
}

TEST_F(AnalyseBmpTest, RefusedBitmapsChangeNothing) {
    s.clip.AviWidth = 320, s.clip.AviHeight = 240;
    auto with = [](auto change) {
        Bmp b(320, 240, 10);
        b.block(8, 8, 250);
        change(b);
        return b.bytes();
    };
    const struct {
        const char* name;
        std::optional<std::vector<uint8_t>> bytes;
        const char* message;  // nullptr: refused silently
    } cases[] = {
        {"lower-case type", with([](Bmp& b) { b.type[0] = 'b', b.type[1] = 'm'; }), quarrow::kNotBmpText},
        {"other type", with([](Bmp& b) { b.type[1] = 'A'; }), quarrow::kNotBmpText},
        {"8 bits", with([](Bmp& b) { b.bits = 8; }), quarrow::kNot24BitText},
        {"32 bits", with([](Bmp& b) { b.bits = 32; }), quarrow::kNot24BitText},
        {"colour table", with([](Bmp& b) { b.colorsUsed = 256; }), nullptr},
        {"shorter than its header", std::vector<uint8_t>{'B', 'M', 0, 0}, quarrow::kNot24BitText},
        {"empty", std::vector<uint8_t>{}, quarrow::kNotBmpText},
        {"rows cut short", with([](Bmp& b) { b.truncateTo = 54 + 960 * 239 + 100; }), quarrow::kNotBmpText},
        {"top-down rows", with([](Bmp& b) { b.headerHeight = -240; }), quarrow::kNotBmpText},
        {"width beyond the data", with([](Bmp& b) { b.headerWidth = 0x7FFFFFFF; b.headerHeight = 1; }), quarrow::kNotBmpText},
    };
    const Bmp reference(320, 240, 10);
    for (const auto& c : cases) {
        modal.boxes.clear();
        first(reference);
        a.DiffThreshold = 5;
        const auto meansA = a.BlockMeanA;
        a.BlockMeanB = meansA;
        // This frame would go into B and be compared.
        a.FillBufferA = false, a.FillBufferB = true;
        s.window.SearchRefA = true, s.window.SearchRefB = false;
        EXPECT_EQ(analyseBytes(c.bytes), 0) << c.name;
        EXPECT_EQ(a.BlockMeanA, meansA) << c.name;
        EXPECT_EQ(a.BlockMeanB, meansA) << c.name << ": B must keep the earlier frame";
        EXPECT_EQ(a.DiffThreshold, 5) << c.name;
        if (c.message) {
            ASSERT_EQ(modal.boxes.size(), 1u) << c.name;
            EXPECT_EQ(modal.boxes[0], (quarrow_test::ShownBox{c.message, qtk::MsgIcon::Critical, "Warning"})) << c.name;
        } else {
            EXPECT_TRUE(modal.boxes.empty()) << c.name;
        }
    }
}

TEST_F(AnalyseBmpTest, MissingBitmapLeavesAnEmptyFileAndWarns) {
    Bmp before(640, 480, 10), after(640, 480, 10);
    after.block(12, 12, 250);
    EXPECT_EQ(pair(before, after), 1);
    const auto meansB = a.BlockMeanB;
    std::filesystem::remove(bitmap);
    modal.boxes.clear();
    a.FillBufferA = true, a.FillBufferB = false;
    s.window.SearchRefA = false, s.window.SearchRefB = true;
    EXPECT_EQ(analyseBytes(std::nullopt), 0);
    EXPECT_EQ(a.BlockMeanB, meansB);
    ASSERT_TRUE(std::filesystem::exists(bitmap));
    EXPECT_EQ(std::filesystem::file_size(bitmap), 0u);
    EXPECT_EQ(modal.boxes, (std::vector<quarrow_test::ShownBox>{{quarrow::kNotBmpText, qtk::MsgIcon::Critical, "Warning"}}));
}

}  // namespace
