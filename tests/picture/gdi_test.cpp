// The GDI and memory-block stand-ins: the handle rules the libraries rely on
// (selection, deletion, stale handles) and the formats they fetch.
#include <gtest/gtest.h>

#include <cstring>

#include "gdi.h"

using namespace gdi;

namespace {

// Builds an uncompressed 24-bit, single-plane header of the given size. A positive height asks for
// a bottom-up DIB, and the value-initialization leaves every other field zero.
BITMAPINFO info24(LONG w, LONG h) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RGB;
    return bi;
}

}  // namespace

TEST(Gdi, DibSectionIsZeroedBottomUp24BitWithPaddedRows) {
    struct Case { LONG w, h, stride; };
    for (const Case c : {Case{640, 480, 1920}, Case{99, 3, 300}, Case{7, 2, 24}, Case{1, 1, 4}, Case{2, 5, 8},
                         Case{65535, 2, 196608}, Case{1, 65535, 4}}) {
        BITMAPINFO bi = info24(c.w, c.h);
        // Preset to a non-null value so the test proves CreateDIBSection writes the real pixel
        // pointer through the out-parameter.
        void* bits = reinterpret_cast<void*>(1);
        HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        ASSERT_NE(bmp, nullptr) << c.w;
        BITMAP bm{};
        // GetObjectA returns the number of bytes it wrote, which here must be the whole BITMAP
        // record.
        ASSERT_EQ(GetObjectA(bmp, sizeof bm, &bm), static_cast<int>(sizeof(BITMAP)));
        EXPECT_EQ(bm.bmWidth, c.w);
        EXPECT_EQ(bm.bmHeight, c.h);
        EXPECT_EQ(bm.bmWidthBytes, c.stride);
        EXPECT_EQ(bm.bmPlanes, 1);
        EXPECT_EQ(bm.bmBitsPixel, 24);
        EXPECT_EQ(bm.bmBits, bits);
        const auto* p = static_cast<const uint8_t*>(bits);
        // The whole buffer, row padding included (stride * h bytes), must start zeroed.
        for (LONG i = 0; i < c.stride * c.h; ++i) ASSERT_EQ(p[i], 0) << i;
        EXPECT_EQ(DeleteObject(bmp), 1);
    }
}

// Each case changes one thing from a valid 8 x 8 request. Each refusal must return null and must
// also clear the caller's bits pointer.
TEST(Gdi, DibSectionRefusesWhatItCannotMake) {
    struct Case { const char* what; BITMAPINFO bi; UINT usage; void* section; };
    // Copies a valid 8 x 8 header and lets the lambda change one field, so each case differs from
    // a good request in that field alone.
    auto with = [](auto change) { BITMAPINFO bi = info24(8, 8); change(bi.bmiHeader); return bi; };
    // Only the address of fake is used: as a non-null bits value that must be cleared, and as a
    // non-null file-mapping handle.
    int fake = 0;
    // Each side of the 32768 x 16384 case is below 65536, so that refusal comes from the limit on
    // the total, not on either side.
    const Case cases[] = {
        {"width 0", info24(0, 8), DIB_RGB_COLORS, nullptr},
        {"height 0", info24(8, 0), DIB_RGB_COLORS, nullptr},
        {"negative width", info24(-8, 8), DIB_RGB_COLORS, nullptr},
        {"top-down", info24(8, -8), DIB_RGB_COLORS, nullptr},
        {"32 bits", with([](BITMAPINFOHEADER& h) { h.biBitCount = 32; }), DIB_RGB_COLORS, nullptr},
        {"compressed", with([](BITMAPINFOHEADER& h) { h.biCompression = 1; }), DIB_RGB_COLORS, nullptr},
        {"two planes", with([](BITMAPINFOHEADER& h) { h.biPlanes = 2; }), DIB_RGB_COLORS, nullptr},
        {"short header", with([](BITMAPINFOHEADER& h) { h.biSize = 12; }), DIB_RGB_COLORS, nullptr},
        {"palette usage", info24(8, 8), 1, nullptr},
        {"file mapping", info24(8, 8), DIB_RGB_COLORS, &fake},
        {"over the size limit", info24(1 << 15, 1 << 14), DIB_RGB_COLORS, nullptr},
        {"too tall", info24(1, 65536), DIB_RGB_COLORS, nullptr},
        {"too wide", info24(65536, 1), DIB_RGB_COLORS, nullptr},
        {"huge", info24(INT32_MAX, INT32_MAX), DIB_RGB_COLORS, nullptr},
    };
    for (const Case& c : cases) {
        // Non-null before the call, so the check below shows that the failure path writes null
        // rather than leaving the value alone.
        void* bits = &fake;
        EXPECT_EQ(CreateDIBSection(nullptr, &c.bi, c.usage, &bits, c.section, 0), nullptr) << c.what;
        EXPECT_EQ(bits, nullptr) << c.what;
    }
    // A null header with a null out-pointer must fail with null rather than crash.
    EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
}

TEST(Gdi, SelectionAndDeletionFollowTheHandleRules) {
    HDC a = CreateCompatibleDC(nullptr);
    HDC b = CreateCompatibleDC(a);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    BITMAPINFO bi = info24(4, 4);
    HBITMAP dib = CreateDIBSection(a, &bi, DIB_RGB_COLORS, nullptr, nullptr, 0);
    ASSERT_NE(dib, nullptr);

    // A new DC holds the 1 x 1 stock bitmap, which nobody may delete.
    HGDIOBJ stock = SelectObject(a, dib);
    // Selecting a bitmap returns what the DC held before, which here is the stock bitmap every new
    // DC starts with.
    ASSERT_NE(stock, nullptr);
    BITMAP bm{};
    ASSERT_NE(GetObjectA(stock, sizeof bm, &bm), 0);
    EXPECT_EQ(bm.bmWidth, 1);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    // DeleteObject reports success for the stock bitmap, yet the handle must stay valid
    // afterwards.
    EXPECT_EQ(DeleteObject(stock), 1);
    EXPECT_NE(GetObjectA(stock, sizeof bm, &bm), 0) << "the stock bitmap must survive DeleteObject";

    // dib is still selected into a, so b refuses it and keeps its own bitmap.
    EXPECT_EQ(SelectObject(b, dib), nullptr) << "a bitmap lives in one DC at a time";
    EXPECT_EQ(DeleteObject(dib), 0) << "a selected bitmap is not deleted";
    EXPECT_NE(GetObjectA(dib, sizeof bm, &bm), 0);
    // Selecting stock back into a hands back dib and leaves it selected nowhere.
    EXPECT_EQ(SelectObject(a, stock), dib);
    // b's original bitmap compares equal to a's, so every DC starts with the same stock handle.
    EXPECT_EQ(SelectObject(b, dib), stock) << "released by a, so b may take it";

    // Deleting the DC releases the bitmap from it.
    EXPECT_EQ(DeleteDC(b), 1);
    // Deleting b released dib, so this delete succeeds where the one above returned 0.
    EXPECT_EQ(DeleteObject(dib), 1);

    // Stale handles fail everywhere instead of being used.
    EXPECT_EQ(DeleteObject(dib), 0);
    // From here on, dib and b are deleted handles, and every call that takes them must fail.
    EXPECT_EQ(GetObjectA(dib, sizeof bm, &bm), 0);
    EXPECT_EQ(SelectObject(a, dib), nullptr);
    EXPECT_EQ(DeleteDC(b), 0);
    EXPECT_EQ(SelectObject(b, stock), nullptr);
    // A deleted DC cannot serve as the template for a new one.
    EXPECT_EQ(CreateCompatibleDC(b), nullptr);
    EXPECT_EQ(CreateDIBSection(b, &bi, DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(DeleteDC(a), 1);
    // Null handles are refused with 0 or null, like stale ones.
    EXPECT_EQ(DeleteObject(nullptr), 0);
    EXPECT_EQ(DeleteDC(nullptr), 0);
    EXPECT_EQ(GetObjectA(nullptr, sizeof bm, &bm), 0);
}

// With a null buffer, GetObjectA returns the size it needs. With a buffer one byte short it
// returns 0 and writes nothing, so bmWidth keeps its zero although the bitmap is 3 wide.
TEST(Gdi, GetObjectNeedsRoomForARecord) {
    BITMAPINFO bi = info24(3, 2);
    HBITMAP dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, nullptr, nullptr, 0);
    BITMAP bm{};
    EXPECT_EQ(GetObjectA(dib, sizeof bm, nullptr), static_cast<int>(sizeof(BITMAP)));
    EXPECT_EQ(GetObjectA(dib, sizeof bm - 1, &bm), 0);
    EXPECT_EQ(bm.bmWidth, 0);
    DeleteObject(dib);
}

TEST(Gdi, GetDIBitsReportsTheFormatAndCopiesScanLinesFromTheBottom) {
    HDC dc = CreateCompatibleDC(nullptr);
    // 5 pixels make 15 bytes, padded to 16; four rows make 64 bytes in all.
    BITMAPINFO bi = info24(5, 4);  // stride 16
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(dib, nullptr);
    auto* p = static_cast<uint8_t*>(bits);
    // Memory row r is scan line r counted from the bottom. Its 15 pixel bytes hold 10 + r, and its
    // padding byte stays zero.
    for (int row = 0; row < 4; ++row) std::memset(p + row * 16, 10 + row, 15);
    HGDIOBJ old = SelectObject(dc, dib);

    // The format query, as a writer asks before fetching.
    BITMAPINFO q{};
    q.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    // A null buffer with only biSize set makes a format query. The call returns the 4 scan lines
    // and fills the header; biSizeImage is 16 * 4 = 64.
    EXPECT_EQ(GetDIBits(dc, dib, 0, 0, nullptr, &q, DIB_RGB_COLORS), 4);
    EXPECT_EQ(q.bmiHeader.biWidth, 5);
    EXPECT_EQ(q.bmiHeader.biHeight, 4);
    EXPECT_EQ(q.bmiHeader.biPlanes, 1);
    EXPECT_EQ(q.bmiHeader.biBitCount, 24);
    EXPECT_EQ(q.bmiHeader.biCompression, BI_RGB);
    EXPECT_EQ(q.bmiHeader.biSizeImage, 64u);

    struct Case { UINT start, lines; int copied; };
    // Start 2 with 100 lines copies only the 2 lines that remain. Start 4 is past the last line
    // and copies nothing.
    for (const Case c : {Case{0, 4, 4}, Case{1, 2, 2}, Case{2, 100, 2}, Case{4, 1, 0}, Case{0, 0, 0}}) {
        // 80 bytes is five 16-byte rows, so out[copied * 16] stays in range even when all 4 lines
        // are copied. 0xEE marks bytes that were not written.
        std::vector<uint8_t> out(80, 0xEE);
        BITMAPINFO want = info24(5, 4);
        // A wrong biSizeImage, which a fetch must neither check nor rewrite.
        want.bmiHeader.biSizeImage = 1234;
        ASSERT_EQ(GetDIBits(dc, dib, c.start, c.lines, out.data(), &want, DIB_RGB_COLORS), c.copied)
            << c.start << "+" << c.lines;
        EXPECT_EQ(want.bmiHeader.biSizeImage, 1234u) << "the caller's header is left alone";
        for (int i = 0; i < c.copied; ++i)
            EXPECT_EQ(out[i * 16 + 7], 10 + c.start + i) << "line " << i;
        EXPECT_EQ(out[c.copied * 16], 0xEE) << "nothing written past the lines copied";
    }

    // Formats it cannot fetch into.
    std::vector<uint8_t> out(64);
    // Each captureless lambda changes one field. The unary + turns each into a plain function
    // pointer, so all four share one type in the list.
    for (auto change : {+[](BITMAPINFOHEADER& h) { h.biBitCount = 32; },
                        +[](BITMAPINFOHEADER& h) { h.biWidth = 6; },
                        +[](BITMAPINFOHEADER& h) { h.biHeight = -4; },
                        +[](BITMAPINFOHEADER& h) { h.biCompression = 1; }}) {
        BITMAPINFO want = info24(5, 4);
        change(want.bmiHeader);
        EXPECT_EQ(GetDIBits(dc, dib, 0, 4, out.data(), &want, DIB_RGB_COLORS), 0);
    }
    BITMAPINFO want = info24(5, 4);
    EXPECT_EQ(GetDIBits(nullptr, dib, 0, 4, out.data(), &want, DIB_RGB_COLORS), 0) << "needs a DC";
    // old is the stock bitmap that came back from SelectObject.
    EXPECT_EQ(GetDIBits(dc, old, 0, 1, out.data(), &want, DIB_RGB_COLORS), 0) << "the stock bitmap has no pixels";

    SelectObject(dc, old);
    DeleteObject(dib);
    // dib has been deleted above, so its handle is stale.
    EXPECT_EQ(GetDIBits(dc, dib, 0, 4, out.data(), &want, DIB_RGB_COLORS), 0) << "stale bitmap";
    DeleteDC(dc);
}

TEST(Gdi, ScreenIsFixedAt1024By768) {
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
    // Any index other than the two screen sizes, here 2 and -1, reports 0.
    EXPECT_EQ(GetSystemMetrics(2), 0);
    EXPECT_EQ(GetSystemMetrics(-1), 0);
}

TEST(Gdi, MemoryBlocksCountLocksAndRefuseStaleHandles) {
    HGLOBAL zeroed = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 100);
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(GlobalSize(zeroed), 100u);
    auto* p = static_cast<uint8_t*>(GlobalLock(zeroed));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0);
    // A second lock returns the same pointer and raises the lock count to two.
    EXPECT_EQ(GlobalLock(zeroed), p);
    // Unlock returns nonzero while locks remain: 1 after the first unlock, 0 once the count
    // reaches zero, and 0 again when nothing is locked.
    EXPECT_EQ(GlobalUnlock(zeroed), 1) << "still locked once";
    EXPECT_EQ(GlobalUnlock(zeroed), 0);
    EXPECT_EQ(GlobalUnlock(zeroed), 0) << "not locked";
    // GlobalFree returns null on success. On a freed handle it returns that handle, and GlobalLock
    // and GlobalSize report null and 0.
    EXPECT_EQ(GlobalFree(zeroed), nullptr);
    EXPECT_EQ(GlobalLock(zeroed), nullptr);
    EXPECT_EQ(GlobalSize(zeroed), 0u);
    EXPECT_EQ(GlobalFree(zeroed), zeroed);

    // A zero-byte block still gets a real handle, and locking it yields a non-null pointer.
    HGLOBAL empty = GlobalAlloc(GMEM_FIXED, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(GlobalSize(empty), 0u);
    EXPECT_NE(GlobalLock(empty), nullptr);
    GlobalFree(empty);

    // A request no allocation can meet fails with null.
    EXPECT_EQ(GlobalAlloc(GMEM_FIXED, SIZE_MAX), nullptr);
}

TEST(Gdi, ReusedMemoryStartsZeroedAgain) {
    // Large buffers are kept for reuse after deletion; a new DIB or zero-filled
    // block must not show what the last one held.
    struct Size { LONG w, h; };
    // The sizes differ in width, in height and in total, and the first one comes back at the end.
    // A reused buffer would then show the 0xFF or 0xEE left in it by an earlier round.
    for (const Size s : {Size{640, 480}, Size{600, 480}, Size{640, 400}, Size{1280, 720}, Size{640, 480}}) {
        BITMAPINFO bi = info24(s.w, s.h);
        void* bits = nullptr;
        HBITMAP dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        ASSERT_NE(dib, nullptr);
        // dibStride24 gives the padded row length; for example 600 * 3 = 1800, which is already a
        // multiple of four.
        const size_t n = static_cast<size_t>(dibStride24(s.w) * s.h);
        const auto* p = static_cast<const uint8_t*>(bits);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(p[i], 0) << s.w << "x" << s.h << " byte " << i;
        // Marks the buffer before it is deleted, so any reuse that is not zeroed is caught.
        std::memset(bits, 0xFF, n);
        DeleteObject(dib);

        // A block of the same byte count, asked for right after the DIB's deletion, so it may be
        // given that buffer.
        HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, n);
        ASSERT_NE(block, nullptr);
        const auto* q = static_cast<const uint8_t*>(GlobalLock(block));
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(q[i], 0) << "block of " << n << " byte " << i;
        // Marks the block too, for the next round's DIB to be checked against.
        std::memset(GlobalLock(block), 0xEE, n);
        GlobalFree(block);
    }
}
