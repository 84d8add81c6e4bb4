// The GDI and memory-block stand-ins: the handle rules the libraries rely on
// (selection, deletion, stale handles) and the formats they fetch.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gdi.h"

using namespace gdi;

namespace {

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
        void* bits = reinterpret_cast<void*>(1);
        HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        ASSERT_NE(bmp, nullptr) << c.w;
        BITMAP bm{};
        ASSERT_EQ(GetObjectA(bmp, sizeof bm, &bm), static_cast<int>(sizeof(BITMAP)));
        EXPECT_EQ(bm.bmWidth, c.w);
        EXPECT_EQ(bm.bmHeight, c.h);
        EXPECT_EQ(bm.bmWidthBytes, c.stride);
        EXPECT_EQ(bm.bmPlanes, 1);
        EXPECT_EQ(bm.bmBitsPixel, 24);
        EXPECT_EQ(bm.bmBits, bits);
        const auto* p = static_cast<const uint8_t*>(bits);
        for (LONG i = 0; i < c.stride * c.h; ++i) ASSERT_EQ(p[i], 0) << i;
        EXPECT_EQ(DeleteObject(bmp), 1);
    }
}

TEST(Gdi, DibSectionRefusesWhatItCannotMake) {
    struct Case { const char* what; BITMAPINFO bi; UINT usage; void* section; };
    auto with = [](auto change) { BITMAPINFO bi = info24(8, 8); change(bi.bmiHeader); return bi; };
    int fake = 0;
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
        void* bits = &fake;
        EXPECT_EQ(CreateDIBSection(nullptr, &c.bi, c.usage, &bits, c.section, 0), nullptr) << c.what;
        EXPECT_EQ(bits, nullptr) << c.what;
    }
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
    ASSERT_NE(stock, nullptr);
    BITMAP bm{};
    ASSERT_NE(GetObjectA(stock, sizeof bm, &bm), 0);
    EXPECT_EQ(bm.bmWidth, 1);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    EXPECT_EQ(DeleteObject(stock), 1);
    EXPECT_NE(GetObjectA(stock, sizeof bm, &bm), 0) << "the stock bitmap must survive DeleteObject";

    EXPECT_EQ(SelectObject(b, dib), nullptr) << "a bitmap lives in one DC at a time";
    EXPECT_EQ(DeleteObject(dib), 0) << "a selected bitmap is not deleted";
    EXPECT_NE(GetObjectA(dib, sizeof bm, &bm), 0);
    EXPECT_EQ(SelectObject(a, stock), dib);
    EXPECT_EQ(SelectObject(b, dib), stock) << "released by a, so b may take it";

    // Deleting the DC releases the bitmap from it.
    EXPECT_EQ(DeleteDC(b), 1);
    EXPECT_EQ(DeleteObject(dib), 1);

    // Stale handles fail everywhere instead of being used.
    EXPECT_EQ(DeleteObject(dib), 0);
    EXPECT_EQ(GetObjectA(dib, sizeof bm, &bm), 0);
    EXPECT_EQ(SelectObject(a, dib), nullptr);
    EXPECT_EQ(DeleteDC(b), 0);
    EXPECT_EQ(SelectObject(b, stock), nullptr);
    EXPECT_EQ(CreateCompatibleDC(b), nullptr);
    EXPECT_EQ(CreateDIBSection(b, &bi, DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(DeleteDC(a), 1);
    EXPECT_EQ(DeleteObject(nullptr), 0);
    EXPECT_EQ(DeleteDC(nullptr), 0);
    EXPECT_EQ(GetObjectA(nullptr, sizeof bm, &bm), 0);
}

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
    BITMAPINFO bi = info24(5, 4);  // stride 16
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(dib, nullptr);
    auto* p = static_cast<uint8_t*>(bits);
    for (int row = 0; row < 4; ++row) std::memset(p + row * 16, 10 + row, 15);
    HGDIOBJ old = SelectObject(dc, dib);

    // The format query, as a writer asks before fetching.
    BITMAPINFO q{};
    q.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    EXPECT_EQ(GetDIBits(dc, dib, 0, 0, nullptr, &q, DIB_RGB_COLORS), 4);
    EXPECT_EQ(q.bmiHeader.biWidth, 5);
    EXPECT_EQ(q.bmiHeader.biHeight, 4);
    EXPECT_EQ(q.bmiHeader.biPlanes, 1);
    EXPECT_EQ(q.bmiHeader.biBitCount, 24);
    EXPECT_EQ(q.bmiHeader.biCompression, BI_RGB);
    EXPECT_EQ(q.bmiHeader.biSizeImage, 64u);

    struct Case { UINT start, lines; int copied; };
    for (const Case c : {Case{0, 4, 4}, Case{1, 2, 2}, Case{2, 100, 2}, Case{4, 1, 0}, Case{0, 0, 0}}) {
        std::vector<uint8_t> out(80, 0xEE);
        BITMAPINFO want = info24(5, 4);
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
    EXPECT_EQ(GetDIBits(dc, old, 0, 1, out.data(), &want, DIB_RGB_COLORS), 0) << "the stock bitmap has no pixels";

    SelectObject(dc, old);
    DeleteObject(dib);
    EXPECT_EQ(GetDIBits(dc, dib, 0, 4, out.data(), &want, DIB_RGB_COLORS), 0) << "stale bitmap";
    DeleteDC(dc);
}

TEST(Gdi, ScreenIsFixedAt1024By768) {
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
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
    EXPECT_EQ(GlobalLock(zeroed), p);
    EXPECT_EQ(GlobalUnlock(zeroed), 1) << "still locked once";
    EXPECT_EQ(GlobalUnlock(zeroed), 0);
    EXPECT_EQ(GlobalUnlock(zeroed), 0) << "not locked";
    EXPECT_EQ(GlobalFree(zeroed), nullptr);
    EXPECT_EQ(GlobalLock(zeroed), nullptr);
    EXPECT_EQ(GlobalSize(zeroed), 0u);
    EXPECT_EQ(GlobalFree(zeroed), zeroed);

    HGLOBAL empty = GlobalAlloc(GMEM_FIXED, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(GlobalSize(empty), 0u);
    EXPECT_NE(GlobalLock(empty), nullptr);
    GlobalFree(empty);

    EXPECT_EQ(GlobalAlloc(GMEM_FIXED, SIZE_MAX), nullptr);
}

TEST(Gdi, ReusedMemoryStartsZeroedAgain) {
    // Large buffers are kept for reuse after deletion; a new DIB or zero-filled
    // block must not show what the last one held.
    struct Size { LONG w, h; };
    for (const Size s : {Size{640, 480}, Size{600, 480}, Size{640, 400}, Size{1280, 720}, Size{640, 480}}) {
        BITMAPINFO bi = info24(s.w, s.h);
        void* bits = nullptr;
        HBITMAP dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        ASSERT_NE(dib, nullptr);
        const size_t n = static_cast<size_t>(dibStride24(s.w) * s.h);
        const auto* p = static_cast<const uint8_t*>(bits);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(p[i], 0) << s.w << "x" << s.h << " byte " << i;
        std::memset(bits, 0xFF, n);
        DeleteObject(dib);

        HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, n);
        ASSERT_NE(block, nullptr);
        const auto* q = static_cast<const uint8_t*>(GlobalLock(block));
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(q[i], 0) << "block of " << n << " byte " << i;
        std::memset(GlobalLock(block), 0xEE, n);
        GlobalFree(block);
    }
}

namespace {

// A file in a folder of its own, removed with it.
class FileSectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "gdi-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // A file of n bytes of value, open as flags asks.
    int file(const std::string& name, size_t n, uint8_t value, int flags = O_RDWR) {
        const std::string p = (dir_ / name).string();
        const int w = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::vector<uint8_t> bytes(n, value);
        EXPECT_EQ(::write(w, bytes.data(), n), static_cast<ssize_t>(n));
        ::close(w);
        return ::open(p.c_str(), flags);
    }
    static std::vector<uint8_t> bytesOf(int fd) {
        struct stat st {};
        ::fstat(fd, &st);
        std::vector<uint8_t> b(static_cast<size_t>(st.st_size));
        EXPECT_EQ(::pread(fd, b.data(), b.size(), 0), static_cast<ssize_t>(b.size()));
        return b;
    }
    std::filesystem::path dir_;
};

}  // namespace

TEST_F(FileSectionTest, DibPixelsAreTheFilesBytesFromTheOffsetOnAndStartAtZero) {
    const int fd = file("f.bmp", 120, 0xAB);
    ASSERT_GE(fd, 0);
    // 5 x 4: stride 16, 64 bytes from offset 54; the section grows the file.
    HANDLE section = CreateFileMapping(fd, nullptr, PAGE_READWRITE, 0, 160, nullptr);
    ASSERT_NE(section, nullptr);
    ::close(fd);  // the section keeps the file
    const int check = ::open((dir_ / "f.bmp").c_str(), O_RDONLY);
    struct stat st {};
    ASSERT_EQ(::fstat(check, &st), 0);
    EXPECT_EQ(st.st_size, 160);
    EXPECT_GE(st.st_blocks * 512, 160) << "blocks reserved, not a hole";

    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bi = info24(5, 4);
    HBITMAP dib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, nullptr, section, 54);
    ASSERT_NE(dib, nullptr);
    BITMAP bm{};
    ASSERT_NE(GetObjectA(dib, sizeof bm, &bm), 0);
    auto* bits = static_cast<uint8_t*>(bm.bmBits);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(bits[i], 0) << "the file's old byte " << i << " shows";
    // Another DIB on the section sees the same pages (no new mapping).
    HBITMAP again = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, nullptr, section, 54);
    ASSERT_NE(again, nullptr);
    BITMAP bm2{};
    ASSERT_NE(GetObjectA(again, sizeof bm2, &bm2), 0);
    EXPECT_EQ(bm2.bmBits, bm.bmBits);
    for (int i = 0; i < 64; ++i) bits[i] = static_cast<uint8_t>(i + 1);
    // The handle may close first; the DIBs keep their pixels.
    EXPECT_EQ(CloseHandle(section), 1);
    EXPECT_EQ(CloseHandle(section), 0) << "closed";
    EXPECT_EQ(CreateDIBSection(dc, &bi, DIB_RGB_COLORS, nullptr, section, 54), nullptr) << "closed";
    bits[0] = 0xC1;
    EXPECT_EQ(DeleteObject(dib), 1);
    EXPECT_EQ(DeleteObject(again), 1);
    DeleteDC(dc);

    const auto got = bytesOf(check);
    ::close(check);
    ASSERT_EQ(got.size(), 160u);
    for (int i = 0; i < 54; ++i) EXPECT_EQ(got[i], 0xAB) << "before the offset, byte " << i;
    EXPECT_EQ(got[54], 0xC1);
    for (int i = 1; i < 64; ++i) EXPECT_EQ(got[54 + i], i + 1) << "pixel byte " << i;
    for (int i = 54 + 64; i < 120; ++i) EXPECT_EQ(got[i], 0xAB) << "after the pixels, byte " << i;
    for (int i = 120; i < 160; ++i) EXPECT_EQ(got[i], 0) << "grown, byte " << i;
}

TEST_F(FileSectionTest, SectionsAndDibsOnThemRefuseWhatTheyCannotHold) {
    const int rw = file("f", 200, 1);
    const int ro = file("r", 200, 1, O_RDONLY);
    const int wo = file("w", 200, 1, O_WRONLY);
    ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    const int pipe = ::open((dir_ / "pipe").c_str(), O_RDWR | O_NONBLOCK);
    const int folder = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    int attributes = 0;
    struct Refused { const char* what; int fd; DWORD protect; const void* attributes; const char* name; };
    for (const Refused c : {Refused{"read-only", ro, PAGE_READWRITE, nullptr, nullptr},
                            Refused{"write-only", wo, PAGE_READWRITE, nullptr, nullptr},
                            Refused{"a pipe", pipe, PAGE_READWRITE, nullptr, nullptr},
                            Refused{"a folder", folder, PAGE_READWRITE, nullptr, nullptr},
                            Refused{"closed", 9999, PAGE_READWRITE, nullptr, nullptr},
                            Refused{"read-only protection", rw, 0x02, nullptr, nullptr},
                            Refused{"attributes", rw, PAGE_READWRITE, &attributes, nullptr},
                            Refused{"a name", rw, PAGE_READWRITE, nullptr, "name"}})
        EXPECT_EQ(CreateFileMapping(c.fd, c.attributes, c.protect, 0, 0, c.name), nullptr)
            << c.what;

    HANDLE section = CreateFileMapping(rw, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    ASSERT_NE(section, nullptr) << "the file's own size";
    BITMAPINFO bi = info24(5, 4);  // 64 bytes
    EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, nullptr, section, 137), nullptr) << "past the end";
    HBITMAP last = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, nullptr, section, 136);
    EXPECT_NE(last, nullptr) << "up to the end";
    DeleteObject(last);
    int notASection = 0;
    EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, nullptr, &notASection, 0), nullptr);
    EXPECT_EQ(CloseHandle(&notASection), 0);
    EXPECT_EQ(CloseHandle(nullptr), 0);
    // A file cut short under the section: a DIB there would fault its user.
    ASSERT_EQ(::ftruncate(rw, 100), 0);
    EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, nullptr, section, 54), nullptr);
    HBITMAP inside = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, nullptr, section, 0);
    EXPECT_NE(inside, nullptr) << "what the file still holds";
    DeleteObject(inside);
    EXPECT_EQ(CloseHandle(section), 1);
    for (int fd : {rw, ro, wo, pipe, folder}) ::close(fd);
}

TEST_F(FileSectionTest, ASectionTheFileCannotHoldIsNotMadeAndLeavesTheFileAlone) {
    const int fd = file("f", 100, 7);
    ASSERT_GE(fd, 0);
    // The file-size limit stands for a full disk: the blocks cannot be had.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(CreateFileMapping(fd, nullptr, PAGE_READWRITE, 0, 1 << 20, nullptr) == nullptr ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "refused";
    EXPECT_EQ(bytesOf(fd), std::vector<uint8_t>(100, 7));
    ::close(fd);
}
