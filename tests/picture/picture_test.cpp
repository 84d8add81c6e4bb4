// Picture loading and rendering: what loads, what is refused, and how the
// picture lands in the DIB (straight decode, stretching, clipping, colour
// models, damaged data).
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "gdi.h"
#include "ole_picture.h"
#include "test_jpeg.h"

using namespace gdi;

namespace {

// Deleter that calls Release, so PicturePtr gives up its reference on reset or at the end of
// scope.
struct PictureRelease {
    void operator()(Picture* p) const { p->Release(); }
};
using PicturePtr = std::unique_ptr<Picture, PictureRelease>;

// Copies bytes into a moveable block and wraps it in a stream that owns the block (second argument
// 1). It then loads through OleLoadPicture. size -2 means pass the byte count; any other value,
// including -1 and 0, is passed through unchanged. The result is stored in out, and the load's
// HRESULT is returned.
HRESULT load(const std::vector<uint8_t>& bytes, PicturePtr* out, LONG size = -2) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    // An empty vector skips the copy, since its data() may be null.
    if (!bytes.empty()) std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
    Stream* stream = nullptr;
    HRESULT hr = CreateStreamOnHGlobal(block, 1, &stream);
    if (FAILED(hr)) return hr;
    Picture* pic = nullptr;
    hr = OleLoadPicture(stream, size == -2 ? static_cast<LONG>(bytes.size()) : size, 1, &pic);
    stream->Release();
    if (FAILED(hr)) {
        EXPECT_EQ(pic, nullptr);
    }
    // reset also releases any picture out held from an earlier load.
    out->reset(pic);
    return hr;
}

// A memory DC with a DIB of its own, every byte preset to fill.
struct Canvas {
    // Starts null so the destructor's calls always get a defined handle.
    HDC dc = nullptr;
    HBITMAP dib = nullptr;
    // The DC's previous bitmap. The destructor selects it back first, because a bitmap still
    // selected into a DC cannot be deleted.
    HGDIOBJ old = nullptr;
    uint8_t* bits = nullptr;
    int width, height;
    // Padded bytes per DIB row, from dibStride24. It is 64-bit so that stride * h does not
    // overflow in int arithmetic.
    int64_t stride;
    Canvas(int w, int h, uint8_t fill = 0) : width(w), height(h), stride(dibStride24(w)) {
        dc = CreateCompatibleDC(nullptr);
        BITMAPINFO bi{};
        // Fields in header order: size, width, height, planes, bit count, compression, then five
        // zeros.
        bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
        void* p = nullptr;
        dib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<uint8_t*>(p);
        // Fills every byte, row padding included, so any write outside the pixels shows.
        std::memset(bits, fill, static_cast<size_t>(stride * h));
        old = SelectObject(dc, dib);
    }
    // Reverses the constructor's steps: deselect, delete the DIB, then the DC.
    ~Canvas() {
        SelectObject(dc, old);
        DeleteObject(dib);
        DeleteDC(dc);
    }
    // Pixel (x, y) counted from the top, as blue, green, red.
    const uint8_t* at(int x, int y) const { return bits + (height - 1 - y) * stride + x * 3; }
    // Asks for the whole picture in HIMETRIC, starting at the bottom edge hh with height -hh. This
    // is the one source form Render accepts in the refusal test below. The destination is (x, y,
    // cx, cy) in DIB pixels.
    HRESULT draw(const Picture& pic, int x, int y, int cx, int cy) const {
        LONG hw = 0, hh = 0;
        pic.get_Width(&hw);
        pic.get_Height(&hh);
        return pic.Render(dc, x, y, cx, cy, 0, hh, hw, -hh, nullptr);
    }
};

// TurboJPEG's own top-down BGR decode, the reference for the straight path.
std::vector<uint8_t> referenceBgr(const std::vector<uint8_t>& jpeg, int w, int h) {
    // Decodes with a pitch of w*3 and no flags, so rows come out top-down and unpadded.
    tjhandle tj = tjInitDecompress();
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(tjDecompress2(tj, jpeg.data(), jpeg.size(), out.data(), w, w * 3, h, TJPF_BGR, 0), 0);
    tjDestroy(tj);
    return out;
}

// Finds the first baseline frame marker FF C0. After it come the length (2 bytes), the precision
// (1), then height and width as big-endian 16-bit values at offsets 5 to 8. The loop bound keeps i
// + 8 inside the vector.
std::vector<uint8_t> withSize(std::vector<uint8_t> jpeg, int w, int h) {
    for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = static_cast<uint8_t>(h >> 8);
            jpeg[i + 6] = static_cast<uint8_t>(h);
            jpeg[i + 7] = static_cast<uint8_t>(w >> 8);
            jpeg[i + 8] = static_cast<uint8_t>(w);
            return jpeg;
        }
    }
    ADD_FAILURE() << "no SOF0";
    return jpeg;
}

}  // namespace

TEST(PictureLoad, RefusesWhatIsNotADecodableJpeg) {
    const auto good = testjpeg::encode(testjpeg::photoLike(32, 24));
    struct Case { const char* what; std::vector<uint8_t> bytes; HRESULT hr; };
    // 65000 x 65000 still fits the 16-bit fields of the frame header, so its refusal comes from
    // the loader, not from the format.
    const Case cases[] = {
        {"empty", {}, CTL_E_INVALIDPICTURE},
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, CTL_E_INVALIDPICTURE},
        {"bitmap file", {'B', 'M', 54, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0}, CTL_E_INVALIDPICTURE},
        {"start marker only", {0xFF, 0xD8}, CTL_E_INVALIDPICTURE},
        {"cut inside the header", std::vector<uint8_t>(good.begin(), good.begin() + 40), CTL_E_INVALIDPICTURE},
        {"claims 65000 x 65000", withSize(good, 65000, 65000), CTL_E_INVALIDPICTURE},
        {"claims width 0", withSize(good, 0, 24), CTL_E_INVALIDPICTURE},
    };
    for (const Case& c : cases) {
        PicturePtr pic;
        EXPECT_EQ(load(c.bytes, &pic), c.hr) << c.what;
    }
    PicturePtr pic;
    // -1 is refused as an argument. 0 reads no bytes and so finds no picture. A size past the
    // stream's end reads whatever is there.
    EXPECT_EQ(load(good, &pic, -1), E_INVALIDARG);
    EXPECT_EQ(load(good, &pic, 0), CTL_E_INVALIDPICTURE) << "size 0 reads nothing";
    EXPECT_EQ(load(good, &pic, 1 << 30), S_OK) << "a size beyond the stream reads what is there";

    // Preset to non-null so the test sees that a failed call clears it.
    Picture* raw = reinterpret_cast<Picture*>(1);
    EXPECT_EQ(OleLoadPicture(nullptr, 10, 1, &raw), E_POINTER);
    EXPECT_EQ(raw, nullptr);
}

TEST(PictureLoad, ReportsItsSizeInHimetric) {
    struct Case { int w, h; LONG hmW, hmH; };
    // One pixel is 2540 / 96 HIMETRIC units. 640 pixels give 16933.33, reported as 16933; 480 give
    // exactly 12700; 99 give 2619.375, reported as 2619.
    for (const Case c : {Case{640, 480, 16933, 12700}, Case{1, 1, 26, 26}, Case{99, 7, 2619, 185}}) {
        PicturePtr pic;
        ASSERT_EQ(load(testjpeg::encode(testjpeg::solid(c.w, c.h, 9, 9, 9)), &pic), S_OK);
        LONG w = 0, h = 0;
        EXPECT_EQ(pic->get_Width(&w), S_OK);
        EXPECT_EQ(pic->get_Height(&h), S_OK);
        EXPECT_EQ(w, c.hmW);
        EXPECT_EQ(h, c.hmH);
        // A null out-pointer is refused with E_POINTER instead of being written through.
        EXPECT_EQ(pic->get_Width(nullptr), E_POINTER);
    }
}

// At its own size the render must equal TurboJPEG's decode byte for byte. at() counts rows from
// the top, so reference row y is compared with DIB row h - 1 - y. The 0xAB fill shows any row left
// undrawn.
TEST(PictureRender, OwnSizeIsTheDecodersOutputBottomUp) {
    for (auto [w, h] : {std::pair{640, 480}, std::pair{99, 75}, std::pair{7, 5}}) {
        const auto jpeg = testjpeg::encode(testjpeg::photoLike(w, h));
        PicturePtr pic;
        ASSERT_EQ(load(jpeg, &pic), S_OK);
        Canvas canvas(w, h, 0xAB);
        ASSERT_EQ(canvas.draw(*pic, 0, 0, w, h), S_OK);
        const auto ref = referenceBgr(jpeg, w, h);
        for (int y = 0; y < h; ++y)
            ASSERT_EQ(std::memcmp(canvas.at(0, y), &ref[static_cast<size_t>(y) * w * 3], static_cast<size_t>(w) * 3), 0)
                << w << "x" << h << " row " << y;
    }
}

// Each case changes one argument from the form draw() uses: a source not flipped, half the source
// width, a zero destination width, a negative destination height, or non-null metafile bounds. All
// must return E_INVALIDARG and draw nothing.
TEST(PictureRender, RefusesOtherSourcesAndTargets) {
    PicturePtr pic;
    ASSERT_EQ(load(testjpeg::encode(testjpeg::photoLike(16, 16)), &pic), S_OK);
    LONG hw = 0, hh = 0;
    pic->get_Width(&hw);
    pic->get_Height(&hh);
    Canvas canvas(16, 16, 0x55);
    struct Case { const char* what; LONG cx, cy, xs, ys, cxs, cys; const void* bounds; };
    int rect[4] = {};
    const Case cases[] = {
        {"upside down", 16, 16, 0, 0, hw, hh, nullptr},
        {"part of the picture", 16, 16, 0, hh, hw / 2, -hh, nullptr},
        {"zero width", 0, 16, 0, hh, hw, -hh, nullptr},
        {"negative height", 16, -16, 0, hh, hw, -hh, nullptr},
        {"metafile bounds", 16, 16, 0, hh, hw, -hh, rect},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pic->Render(canvas.dc, 0, 0, c.cx, c.cy, c.xs, c.ys, c.cxs, c.cys, c.bounds), E_INVALIDARG)
            << c.what;
    // Every byte must still hold 0x55, so a refused call has not drawn anything.
    for (int64_t i = 0; i < canvas.stride * 16; ++i) ASSERT_EQ(canvas.bits[i], 0x55) << "drawn despite refusal";

    HDC bare = CreateCompatibleDC(nullptr);
    // A fresh DC holds only the 1 x 1 stock bitmap, so there is no DIB to draw into.
    EXPECT_EQ(pic->Render(bare, 0, 0, 16, 16, 0, hh, hw, -hh, nullptr), E_INVALIDARG) << "no DIB selected";
    DeleteDC(bare);
    EXPECT_EQ(pic->Render(bare, 0, 0, 16, 16, 0, hh, hw, -hh, nullptr), E_INVALIDARG) << "stale DC";
}

TEST(PictureRender, StretchingKeepsAFlatColourFlat) {
    PicturePtr pic;
    // Quality 95 with 4:4:4 keeps the chroma at full resolution. The solid colour then decodes
    // flat enough to serve as one reference.
    ASSERT_EQ(load(testjpeg::encode(testjpeg::solid(40, 30, 200, 120, 40), 95, TJSAMP_444), &pic), S_OK);
    Canvas own(40, 30);
    ASSERT_EQ(own.draw(*pic, 0, 0, 40, 30), S_OK);
    // The reference colour is taken from the centre of the own-size render.
    const uint8_t* c = own.at(20, 15);
    struct Size { int w, h; };
    // The sizes cover growing, shrinking, extreme aspect ratios, a single pixel, and sizes one
    // pixel off the original (41 x 29, 40 x 31). Every output pixel must be within 1 of the
    // reference.
    for (const Size s : {Size{80, 60}, Size{13, 7}, Size{1, 1}, Size{3000, 2}, Size{2, 700}, Size{41, 29}, Size{40, 31}}) {
        Canvas canvas(s.w, s.h, 0x11);
        ASSERT_EQ(canvas.draw(*pic, 0, 0, s.w, s.h), S_OK);
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x)
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR(canvas.at(x, y)[k], c[k], 1) << s.w << "x" << s.h << " at " << x << "," << y;
    }
}

TEST(PictureRender, ShrinkingAveragesTheAreaEachPixelCovers) {
    const int w = 64, h = 48;
    PicturePtr pic;
    ASSERT_EQ(load(testjpeg::encode(testjpeg::photoLike(w, h, 3)), &pic), S_OK);
    Canvas full(w, h);
    ASSERT_EQ(full.draw(*pic, 0, 0, w, h), S_OK);
    // 64 x 48 divides evenly by 2, 4 and 8, so each small pixel covers exactly an f x f block of
    // the full render.
    for (const int f : {2, 4, 8}) {
        Canvas small(w / f, h / f);
        ASSERT_EQ(small.draw(*pic, 0, 0, w / f, h / f), S_OK);
        for (int y = 0; y < h / f; ++y)
            for (int x = 0; x < w / f; ++x)
                for (int k = 0; k < 3; ++k) {
                    int sum = 0;
                    for (int j = 0; j < f; ++j)
                        for (int i = 0; i < f; ++i) sum += full.at(x * f + i, y * f + j)[k];
                    // The small pixel must be within 1 of that block's mean. For f = 2 that is the
                    // average of four full-size pixels.
                    ASSERT_NEAR(small.at(x, y)[k], static_cast<double>(sum) / (f * f), 1.0)
                        << "factor " << f << " at " << x << "," << y;
                }
    }
}

TEST(PictureRender, GrowingInterpolatesBetweenPixelCentres) {
    // Pixel centres line up: output centre x + 0.5 sits at source position
    // (x + 0.5) / f - 0.5, between the two source pixels around it, and the
    // edges hold the outermost pixels.
    const int w = 24, h = 16;
    PicturePtr pic;
    ASSERT_EQ(load(testjpeg::encode(testjpeg::photoLike(w, h, 5)), &pic), S_OK);
    Canvas src(w, h);
    ASSERT_EQ(src.draw(*pic, 0, 0, w, h), S_OK);
    struct Factor { double fx, fy; };
    for (const Factor f : {Factor{4, 4}, Factor{2.5, 1}, Factor{1, 3}}) {
        // The factors give 96 x 64, 60 x 16 and 24 x 48 targets.
        const int bw = static_cast<int>(w * f.fx), bh = static_cast<int>(h * f.fy);
        Canvas big(bw, bh);
        ASSERT_EQ(big.draw(*pic, 0, 0, bw, bh), S_OK);
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x) {
                // With factor 4, x = 0 maps to 0.5 / 4 - 0.5 = -0.375, clamped to 0, so the edge
                // holds pixel 0. x = 2 maps to 0.125, one eighth of the way from pixel 0 to pixel
                // 1.
                const double cx = std::clamp((x + 0.5) / f.fx - 0.5, 0.0, w - 1.0);
                const double cy = std::clamp((y + 0.5) / f.fy - 0.5, 0.0, h - 1.0);
                const int x0 = static_cast<int>(cx), y0 = static_cast<int>(cy);
                // The right and bottom neighbours are clamped to the last pixel, so positions at
                // the far edge never read past the source.
                const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
                const double ax = cx - x0, ay = cy - y0;
                for (int k = 0; k < 3; ++k) {
                    // Bilinear weights: (1 - ax) and ax across each row, then (1 - ay) and ay
                    // between the two rows.
                    const double top = src.at(x0, y0)[k] * (1 - ax) + src.at(x1, y0)[k] * ax;
                    const double bottom = src.at(x0, y1)[k] * (1 - ax) + src.at(x1, y1)[k] * ax;
                    ASSERT_NEAR(big.at(x, y)[k], top * (1 - ay) + bottom * ay, 1.0)
                        << f.fx << "x" << f.fy << " at " << x << "," << y;
                }
            }
    }
}

TEST(PictureRender, ADestinationPartlyOffTheBitmapIsClipped) {
    // The 30 x 20 picture stretched to 50 x 40. Its render on a canvas that size is the reference
    // for each shifted copy.
    const int cw = 50, ch = 40;  // the stretched picture
    PicturePtr pic;
    ASSERT_EQ(load(testjpeg::encode(testjpeg::photoLike(30, 20)), &pic), S_OK);
    Canvas whole(cw, ch);
    ASSERT_EQ(whole.draw(*pic, 0, 0, cw, ch), S_OK);
    struct Case { int x, y; };
    // The offsets cover off the left, off the top, off the bottom right, wholly inside, and wholly
    // off the left (-60). At (0, 40) only the picture's first 5 rows land, on the canvas's bottom
    // 5 rows.
    for (const Case c : {Case{-10, 5}, Case{7, -13}, Case{20, 25}, Case{3, 4}, Case{-60, 0}, Case{0, 40}}) {
        Canvas canvas(45, 45, 0x77);
        ASSERT_EQ(canvas.draw(*pic, c.x, c.y, cw, ch), S_OK);
        for (int y = 0; y < 45; ++y)
            for (int x = 0; x < 45; ++x) {
                // The position in the stretched picture that covers canvas pixel (x, y). Where it
                // lies inside, the pixel must match the unshifted render exactly; elsewhere the
                // 0x77 fill must remain.
                const int px = x - c.x, py = y - c.y;
                const bool inside = px >= 0 && px < cw && py >= 0 && py < ch;
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(canvas.at(x, y)[k], inside ? whole.at(px, py)[k] : 0x77)
                        << "offset " << c.x << "," << c.y << " at " << x << "," << y;
            }
    }
}

TEST(PictureRender, GrayscaleAndCmykComeOutAsColour) {
    const auto img = testjpeg::photoLike(48, 32, 2);
    {
        const auto jpeg = testjpeg::encodeGray(img);
        PicturePtr pic;
        ASSERT_EQ(load(jpeg, &pic), S_OK);
        Canvas canvas(48, 32);
        ASSERT_EQ(canvas.draw(*pic, 0, 0, 48, 32), S_OK);
        tjhandle tj = tjInitDecompress();
        std::vector<uint8_t> gray(48 * 32);
        // The reference is TurboJPEG's own single-channel decode, one byte per pixel with a pitch
        // of 48.
        ASSERT_EQ(tjDecompress2(tj, jpeg.data(), jpeg.size(), gray.data(), 48, 48, 32, TJPF_GRAY, 0), 0);
        tjDestroy(tj);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 48; ++x)
                for (int k = 0; k < 3; ++k) ASSERT_EQ(canvas.at(x, y)[k], gray[y * 48 + x]) << x << "," << y;
    }
    // Channels stored as Adobe does (255 = no ink): with no black ink the
    // colours are the picture's own, with half the black ink half as bright.
    struct Case { uint8_t k; double scale; };
    // k 255 uses no black ink, so colours keep full brightness. k 128 scales them by 128 / 255,
    // about half.
    for (const Case c : {Case{255, 1.0}, Case{128, 128.0 / 255}}) {
        PicturePtr pic;
        ASSERT_EQ(load(testjpeg::encodeCmyk(img, c.k), &pic), S_OK);
        for (auto [w, h] : {std::pair{48, 32}, std::pair{96, 64}}) {
            Canvas canvas(w, h);
            ASSERT_EQ(canvas.draw(*pic, 0, 0, w, h), S_OK);
            double err = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int k = 0; k < 3; ++k)
                        err += std::abs(canvas.at(x, y)[k] - img.at(x * 48 / w, y * 32 / h)[2 - k] * c.scale);
            // The mean absolute error over all channels must stay under 3, since colour conversion
            // and stretching both round.
            EXPECT_LT(err / (w * h * 3), 3.0) << "k " << int(c.k) << " at " << w << "x" << h;
        }
    }
}

TEST(PictureRender, MotionJpegWithoutHuffmanTablesDecodesTheSame) {
    const auto jpeg = testjpeg::encode(testjpeg::photoLike(64, 48));
    const auto bare = testjpeg::withoutHuffmanTables(jpeg);
    // Stripping the tables must save at least 400 bytes, which proves they were there to strip.
    ASSERT_LT(bare.size(), jpeg.size() - 400) << "the tables should be gone";
    PicturePtr a, b;
    ASSERT_EQ(load(jpeg, &a), S_OK);
    ASSERT_EQ(load(bare, &b), S_OK);
    Canvas ca(64, 48), cb(64, 48);
    ASSERT_EQ(ca.draw(*a, 0, 0, 64, 48), S_OK);
    ASSERT_EQ(cb.draw(*b, 0, 0, 64, 48), S_OK);
    // Both renders, row padding included, must match byte for byte.
    EXPECT_EQ(std::memcmp(ca.bits, cb.bits, static_cast<size_t>(ca.stride * 48)), 0);
}

TEST(PictureRender, DamagedDataNeverEscapesTheBitmap) {
    const auto jpeg = testjpeg::encode(testjpeg::photoLike(80, 60));
    // A scan cut short still draws: the decoder fills in what is missing.
    size_t scan = 2;
    while (scan + 4 < jpeg.size() && jpeg[scan + 1] != 0xDA) scan += 2 + (jpeg[scan + 2] << 8 | jpeg[scan + 3]);
    // At least 100 bytes of scan data must follow, so the cuts below land inside it.
    ASSERT_LT(scan + 100, jpeg.size());
    // The cuts are 20 bytes into the scan segment, halfway through what remains, and only the last
    // two bytes missing.
    for (size_t cut : {scan + 20, (scan + jpeg.size()) / 2, jpeg.size() - 2}) {
        PicturePtr pic;
        ASSERT_EQ(load(std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(cut)), &pic), S_OK);
        // Each cut picture is drawn at its own size and at 33 x 71, shrunk across and grown down.
        for (auto [w, h] : {std::pair{80, 60}, std::pair{33, 71}}) {
            Canvas canvas(w, h);
            EXPECT_EQ(canvas.draw(*pic, 0, 0, w, h), S_OK) << "cut at " << cut;
        }
    }
    // Bytes changed at random (the header kept, so the picture loads): every
    // render ends with a plain status and the DIB intact.
    std::srand(7);
    // Counts renders that return E_FAIL. The fixed seed above makes the same 200 corruptions each
    // run.
    int failed = 0;
    for (int round = 0; round < 200; ++round) {
        auto bad = jpeg;
        // Round r changes 1 + r % 20 bytes, so damage ranges from 1 to 20 bytes.
        for (int i = 0; i < 1 + round % 20; ++i) {
            // Positions run from 200 to the end, so the first 200 bytes stay intact.
            const size_t at = 200 + static_cast<size_t>(std::rand()) % (bad.size() - 200);
            bad[at] = static_cast<uint8_t>(std::rand());
        }
        PicturePtr pic;
        // Corruptions that already fail to load are skipped; only pictures that load are rendered.
        if (FAILED(load(bad, &pic))) continue;
        Canvas canvas(80, 60);
        // Odd rounds draw at the own size of 80 x 60, even rounds shrunk to 57 x 44.
        const HRESULT hr = canvas.draw(*pic, 0, 0, round % 2 ? 80 : 57, round % 2 ? 60 : 44);
        ASSERT_TRUE(hr == S_OK || hr == E_FAIL) << hr;
        failed += hr == E_FAIL;
        BITMAP bm{};
        // The canvas's DIB handle must still be valid after the render.
        ASSERT_NE(GetObjectA(canvas.dib, sizeof bm, &bm), 0);
    }
    // Records how many renders failed, as a test property.
    RecordProperty("fatal_decodes", failed);
}

TEST(PictureStream, ReadsFromItsPositionAndOwnsTheBlockOnlyWhenAsked) {
    // Runs once with a stream that does not own its block and once with one that does.
    for (const BOOL owns : {0, 1}) {
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 10);
        auto* p = static_cast<uint8_t*>(GlobalLock(block));
        for (int i = 0; i < 10; ++i) p[i] = static_cast<uint8_t>(i);
        GlobalUnlock(block);
        Stream* s = nullptr;
        ASSERT_EQ(CreateStreamOnHGlobal(block, owns, &s), S_OK);
        uint8_t buf[8] = {};
        uint32_t got = 0;
        // Reads advance a shared position. 6 bytes, then the 4 left of 10, then 0 at the end, and
        // each of these returns S_OK.
        ASSERT_EQ(s->Read(buf, 6, &got), S_OK);
        EXPECT_EQ(got, 6u);
        EXPECT_EQ(buf[5], 5);
        ASSERT_EQ(s->Read(buf, 8, &got), S_OK);
        EXPECT_EQ(got, 4u) << "only what is left";
        EXPECT_EQ(buf[0], 6);
        ASSERT_EQ(s->Read(buf, 8, &got), S_OK);
        EXPECT_EQ(got, 0u);
        // AddRef and Release return the new count. Only the final Release, at 0, may free the
        // block.
        EXPECT_EQ(s->AddRef(), 2u);
        EXPECT_EQ(s->Release(), 1u);
        EXPECT_EQ(GlobalSize(block), 10u) << "still referenced";
        EXPECT_EQ(s->Release(), 0u);
        // A size of 0 marks a freed block (see the memory-block test). It is freed only when the
        // stream owns it.
        EXPECT_EQ(GlobalSize(block), owns ? 0u : 10u);
        if (!owns) GlobalFree(block);
    }
    Stream* s = reinterpret_cast<Stream*>(1);
    HGLOBAL gone = GlobalAlloc(GMEM_MOVEABLE, 4);
    GlobalFree(gone);
    // A freed block is refused, and the out-pointer, preset to non-null, is cleared.
    EXPECT_EQ(CreateStreamOnHGlobal(gone, 1, &s), E_INVALIDARG);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, 1, &s), E_INVALIDARG);
    // A null out-pointer is refused with E_POINTER rather than E_INVALIDARG.
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, 1, nullptr), E_POINTER);
}

namespace {

// A bitmap file's picture as the canvas holds it: each pixel blue, green, red.
void expectPixels(const Canvas& canvas, const testjpeg::Rgb& img, const char* what) {
    // The canvas holds blue, green, red and the image red, green, blue, so channel k is compared
    // with 2 - k.
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(canvas.at(x, y)[k], img.at(x, y)[2 - k]) << what << " at " << x << "," << y;
}

// What the canvas holds, top-down red, green, blue.
testjpeg::Rgb canvasPixels(const Canvas& canvas) {
    // Reads each canvas pixel back into a top-down red-green-blue image of the canvas's size.
    testjpeg::Rgb img{canvas.width, canvas.height, std::vector<uint8_t>(static_cast<size_t>(canvas.width) * canvas.height * 3)};
    for (int y = 0; y < canvas.height; ++y)
        for (int x = 0; x < canvas.width; ++x)
            for (int k = 0; k < 3; ++k) img.pixels[(static_cast<size_t>(y) * canvas.width + x) * 3 + k] = canvas.at(x, y)[2 - k];
    return img;
}

// Writes v little-endian, the byte order of bitmap file headers.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

TEST(PictureBitmapFile, EveryLayoutLoadsUprightAtItsOwnSize) {
    using L = testjpeg::BitmapLayout;
    struct Case { const char* what; int w, h; L layout; };
    // 0xCC fills the file's row padding so that copying it into the DIB would show. infoSize 108
    // and 124 pick the V4 and V5 headers. gap puts bytes between the headers and the pixels, and
    // trailing puts bytes after them.
    const Case cases[] = {
        {"bottom-up, rows without padding", 32, 24, {}},
        {"bottom-up, 99-byte rows padded by 1", 33, 17, {.padding = 0xCC}},
        {"top-down, padded by 2", 34, 9, {.topDown = true, .padding = 0xCC}},
        {"top-down, one pixel wide, padded by 3", 1, 5, {.topDown = true, .padding = 0xCC}},
        {"V4 header", 35, 6, {.infoSize = 108, .padding = 0xCC}},
        {"V5 header, a colour table before the pixels", 35, 6, {.infoSize = 124, .gap = 16}},
        {"top-down V5 header, a profile after the pixels", 7, 3, {.topDown = true, .infoSize = 124, .trailing = 40}},
        {"one pixel", 1, 1, {}},
        {"640 x 480", 640, 480, {}},
    };
    for (const Case& c : cases) {
        const auto img = testjpeg::photoLike(c.w, c.h, 4);
        PicturePtr pic;
        ASSERT_EQ(load(testjpeg::encodeBitmap(img, c.layout), &pic), S_OK) << c.what;
        LONG hw = 0, hh = 0;
        pic->get_Width(&hw);
        pic->get_Height(&hh);
        EXPECT_EQ(hw, himetricFromPixels(c.w)) << c.what;
        EXPECT_EQ(hh, himetricFromPixels(c.h)) << c.what;
        // The 0xAB fill makes the DIB's own row padding checkable after the draw.
        Canvas canvas(c.w, c.h, 0xAB);
        ASSERT_EQ(canvas.draw(*pic, 0, 0, c.w, c.h), S_OK) << c.what;
        expectPixels(canvas, img, c.what);
        // The file's row padding is not pixels: the DIB's own stays as it was.
        for (int y = 0; y < c.h; ++y)
            for (int64_t i = int64_t{c.w} * 3; i < canvas.stride; ++i)
                ASSERT_EQ(canvas.at(0, y)[i], 0xAB) << c.what << " row " << y;
    }
}

TEST(PictureBitmapFile, StretchesExactlyAsAJpegOfTheSamePixels) {
    // The JPEG's decoded pixels, saved as bitmap files: from then on both
    // must land in the DIB byte for byte alike, whatever the size and place.
    const int w = 45, h = 33;
    PicturePtr jpeg;
    ASSERT_EQ(load(testjpeg::encode(testjpeg::photoLike(w, h, 6)), &jpeg), S_OK);
    Canvas own(w, h);
    ASSERT_EQ(own.draw(*jpeg, 0, 0, w, h), S_OK);
    // The JPEG's render read back, so the bitmap files hold exactly the pixels the JPEG decodes
    // to.
    const testjpeg::Rgb pixels = canvasPixels(own);
    struct Place { int cw, ch, dibW, dibH, x, y; };
    const Place places[] = {
        {90, 66, 90, 66, 0, 0},    // grown
        {20, 15, 20, 15, 0, 0},    // shrunk
        {100, 10, 100, 10, 0, 0},  // grown across, shrunk down
        {1, 1, 1, 1, 0, 0},
        {45, 33, 45, 33, 0, 0},    // its own size
        {45, 33, 50, 40, 3, 4},    // its own size, not the whole DIB
        {60, 50, 40, 40, -7, 5},   // partly off the DIB
        {60, 50, 40, 40, 45, 0},   // wholly off it
    };
    // Each place is drawn from a bottom-up file and from a top-down one, each with 0x5A row
    // padding.
    for (const bool topDown : {false, true}) {
        PicturePtr bmp;
        ASSERT_EQ(load(testjpeg::encodeBitmap(pixels, {.topDown = topDown, .padding = 0x5A}), &bmp), S_OK);
        for (const Place& p : places) {
            Canvas fromJpeg(p.dibW, p.dibH, 0x77), fromBmp(p.dibW, p.dibH, 0x77);
            ASSERT_EQ(fromJpeg.draw(*jpeg, p.x, p.y, p.cw, p.ch), S_OK);
            ASSERT_EQ(fromBmp.draw(*bmp, p.x, p.y, p.cw, p.ch), S_OK);
            // The whole DIB is compared, 0x77 areas included, so clipping must also match.
            EXPECT_EQ(std::memcmp(fromJpeg.bits, fromBmp.bits, static_cast<size_t>(fromJpeg.stride * p.dibH)), 0)
                << (topDown ? "top-down" : "bottom-up") << " stretched to " << p.cw << "x" << p.ch << " at " << p.x
                << "," << p.y;
        }
    }
}

TEST(PictureBitmapFile, RefusesWhatIsNotAWholeUncompressed24BitFile) {
    const auto img = testjpeg::photoLike(33, 17);
    // 33 * 3 = 99 bytes, padded to 100, over 17 rows: 54 + 1700 = 1754 bytes.
    const auto good = testjpeg::encodeBitmap(img);  // 54 bytes of headers, rows of 100 bytes
    using Bytes = std::vector<uint8_t>;
    // Writes v little-endian over bytes bytes at at. The offsets used are 10 for the pixel start,
    // 14 for the info header size, 18 width, 22 height, 26 planes, 28 bits a pixel and 30
    // compression.
    auto with = [&](size_t at, uint32_t v, int bytes = 4) {
        Bytes b = good;
        for (int i = 0; i < bytes; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
        return b;
    };
    auto cut = [&](size_t n) { return Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(n)); };
    // Headers only, so a claimed size must be refused before any pixels are looked for.
    auto claim = [&](int32_t w, int32_t h) {  // only the headers, of a picture that size
        Bytes b = cut(54);
        put32(b, 18, static_cast<uint32_t>(w));
        put32(b, 22, static_cast<uint32_t>(h));
        return b;
    };
    auto wide = [](int w, int h) { return testjpeg::encodeBitmap(testjpeg::solid(w, h, 1, 2, 3)); };
    struct Case { const char* what; Bytes bytes; HRESULT hr; };
    // 8193 * 8192 = 67,117,056 pixels, just over 64 * 2^20 = 67,108,864. A height of 18 needs 100
    // more bytes than the file has. A pixel start of 55 leaves the last row one byte short.
    const Case cases[] = {
        {"the well-formed file", good, S_OK},
        {"the well-formed file top-down", testjpeg::encodeBitmap(img, {.topDown = true}), S_OK},
        {"65535 pixels wide", wide(65535, 1), S_OK},
        {"65535 pixels high", wide(1, 65535), S_OK},
        {"\"BM\" only", cut(2), CTL_E_INVALIDPICTURE},
        {"the file header only", cut(14), CTL_E_INVALIDPICTURE},
        {"cut inside the info header", cut(30), CTL_E_INVALIDPICTURE},
        {"the headers only", cut(54), CTL_E_INVALIDPICTURE},
        {"half the rows", cut(54 + 100 * 8), CTL_E_INVALIDPICTURE},
        {"one byte short of the last row's padding", cut(good.size() - 1), CTL_E_INVALIDPICTURE},
        {"pixels said to start at the end of the file", with(10, static_cast<uint32_t>(good.size())), CTL_E_INVALIDPICTURE},
        {"pixels said to start one byte late", with(10, 55), CTL_E_INVALIDPICTURE},
        {"pixels said to start at 0xFFFFFFFF", with(10, 0xFFFFFFFFu), CTL_E_INVALIDPICTURE},
        {"pixels said to start inside the info header", with(10, 40), CTL_E_INVALIDPICTURE},
        {"core header (12 bytes)", with(14, 12), CTL_E_INVALIDPICTURE},
        {"OS/2 header (64 bytes)", with(14, 64), CTL_E_INVALIDPICTURE},
        {"info header size 0", with(14, 0), CTL_E_INVALIDPICTURE},
        {"V5 header size in a file too short for it", with(14, 124), CTL_E_INVALIDPICTURE},
        {"info header size 0xFFFFFFF0", with(14, 0xFFFFFFF0u), CTL_E_INVALIDPICTURE},
        {"width 0", with(18, 0), CTL_E_INVALIDPICTURE},
        {"width -33", with(18, static_cast<uint32_t>(-33)), CTL_E_INVALIDPICTURE},
        {"height 0", with(22, 0), CTL_E_INVALIDPICTURE},
        {"height INT32_MIN", with(22, 0x80000000u), CTL_E_INVALIDPICTURE},
        {"height 18, one row more than there is", with(22, 18), CTL_E_INVALIDPICTURE},
        {"0 planes", with(26, 0, 2), CTL_E_INVALIDPICTURE},
        {"2 planes", with(26, 2, 2), CTL_E_INVALIDPICTURE},
        {"1 bit a pixel", with(28, 1, 2), CTL_E_INVALIDPICTURE},
        {"8 bits a pixel", with(28, 8, 2), CTL_E_INVALIDPICTURE},
        {"16 bits a pixel", with(28, 16, 2), CTL_E_INVALIDPICTURE},
        {"32 bits a pixel", with(28, 32, 2), CTL_E_INVALIDPICTURE},
        {"RLE compressed", with(30, 1), CTL_E_INVALIDPICTURE},
        {"bit fields", with(30, 3), CTL_E_INVALIDPICTURE},
        {"a JPEG inside", with(30, 4), CTL_E_INVALIDPICTURE},
        {"a PNG inside", with(30, 5), CTL_E_INVALIDPICTURE},
        {"65536 pixels wide", wide(65536, 1), CTL_E_INVALIDPICTURE},
        {"65536 pixels high", wide(1, 65536), CTL_E_INVALIDPICTURE},
        {"claims 8193 x 8192 (over 64 MP)", claim(8193, 8192), CTL_E_INVALIDPICTURE},
        {"claims 0x7FFFFFFF x -0x7FFFFFFF", claim(0x7FFFFFFF, -0x7FFFFFFF), CTL_E_INVALIDPICTURE},
    };
    for (const Case& c : cases) {
        PicturePtr pic;
        EXPECT_EQ(load(c.bytes, &pic), c.hr) << c.what;
        // Each accepted file must also render, here stretched to 3 x 2.
        if (c.hr == S_OK && pic) {
            Canvas canvas(3, 2);
            EXPECT_EQ(canvas.draw(*pic, 0, 0, 3, 2), S_OK) << c.what;
        }
    }
    // Fewer bytes asked for than the file has is a cut file.
    PicturePtr pic;
    // A size one byte short of the file makes the loader read a file missing its last padding
    // byte.
    EXPECT_EQ(load(good, &pic, static_cast<LONG>(good.size() - 1)), CTL_E_INVALIDPICTURE);
}
