#include "jpg_to_bmp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "ole_picture.h"

namespace stillkit {

using namespace gdi;

BITMAPINFO g_bmiDib;
HDC g_hMemDC = nullptr;
HBITMAP g_hDib = nullptr;
HGDIOBJ g_hOldBitmap = nullptr;

namespace {

// The state above belongs to one conversion; a caller on another thread
// waits instead of sharing it.
std::mutex conversionLock;

// Opens a regular file for reading; anything else (a missing file, a folder,
// a pipe that would block) gives -1.
int openRegularFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads all n bytes, across short reads and interrupted calls; false at an
// error or an early end of file.
bool readAll(int fd, void* dst, size_t n) {
    auto* p = static_cast<uint8_t*>(dst);
    while (n != 0) {
        const ssize_t got = ::read(fd, p, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

struct Piece {
    const uint8_t* data;
    size_t size;
};

// Writes the pieces in order and then `zeros` zero bytes, with as few calls
// as the kernel allows; false at an error.
bool writePieces(int fd, const Piece* pieces, size_t count, size_t zeros) {
    static const uint8_t zeroPage[1 << 16] = {};
    constexpr int kMaxIov = 64;
    size_t next = 0, offset = 0;  // the first piece not wholly written, and how far it is
    for (;;) {
        while (next < count && pieces[next].size == offset) ++next, offset = 0;
        if (next == count && zeros == 0) return true;
        iovec iov[kMaxIov];
        int n = 0;
        for (size_t i = next; i < count && n < kMaxIov; ++i, ++n) {
            const size_t skip = i == next ? offset : 0;
            iov[n] = {const_cast<uint8_t*>(pieces[i].data + skip), pieces[i].size - skip};
        }
        for (size_t z = zeros; z != 0 && n < kMaxIov; ++n) {
            const size_t part = std::min(z, sizeof zeroPage);
            iov[n] = {const_cast<uint8_t*>(zeroPage), part};
            z -= part;
        }
        const ssize_t moved = ::writev(fd, iov, n);
        if (moved < 0 && errno == EINTR) continue;
        if (moved <= 0) return false;
        auto left = static_cast<size_t>(moved);
        for (; next < count && left != 0; ++next, offset = 0) {
            const size_t rest = pieces[next].size - offset;
            if (left < rest) {
                offset += left;
                left = 0;
                break;
            }
            left -= rest;
        }
        zeros -= left;
    }
}

void putLe16(uint8_t*& p, uint16_t v) {
    *p++ = static_cast<uint8_t>(v);
    *p++ = static_cast<uint8_t>(v >> 8);
}

void putLe32(uint8_t*& p, uint32_t v) {
    for (int i = 0; i < 4; ++i) *p++ = static_cast<uint8_t>(v >> (8 * i));
}

// Reads a whole JPEG file into a new movable memory block; null when the file
// cannot be opened or read, or is too large to load as a picture.
HGLOBAL readFileIntoBlock(const char* path, LONG* size) {
    const int fd = openRegularFile(path);
    if (fd < 0) return nullptr;
    HGLOBAL block = nullptr;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end >= 0 && end <= INT32_MAX && ::lseek(fd, 0, SEEK_SET) == 0) {
        block = GlobalAlloc(GMEM_MOVEABLE, static_cast<size_t>(end));
        if (block != nullptr) {
            const bool whole = readAll(fd, GlobalLock(block), static_cast<size_t>(end));
            GlobalUnlock(block);
            if (!whole) block = GlobalFree(block);
        }
    }
    ::close(fd);
    if (block != nullptr) *size = static_cast<LONG>(end);
    return block;
}

}  // namespace

HBITMAP CreateDib24(HBITMAP* out, HDC dc, int32_t width, int32_t height) {
    std::memset(&g_bmiDib, 0, sizeof g_bmiDib);
    BITMAPINFOHEADER& h = g_bmiDib.bmiHeader;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biCompression = BI_RGB;
    *out = CreateDIBSection(dc, &g_bmiDib, DIB_RGB_COLORS, nullptr, nullptr, 0);
    return *out;
}

HRESULT LoadJpgIntoDib(const char* jpg_path, int32_t width, int32_t height) {
    g_hMemDC = CreateCompatibleDC(nullptr);
    CreateDib24(&g_hDib, g_hMemDC, width, height);

    LONG size = 0;
    HGLOBAL block = readFileIntoBlock(jpg_path, &size);
    if (block == nullptr) return E_FAIL;

    Stream* stream = nullptr;
    HRESULT hr = CreateStreamOnHGlobal(block, 1, &stream);
    if (FAILED(hr)) {
        GlobalFree(block);
        return hr;
    }
    Picture* picture = nullptr;
    hr = OleLoadPicture(stream, size, 1, &picture);
    if (FAILED(hr)) {
        stream->Release();  // frees the block with it
        return hr;
    }
    LONG hmWidth = 0, hmHeight = 0;
    picture->get_Width(&hmWidth);
    picture->get_Height(&hmHeight);
    g_hOldBitmap = SelectObject(g_hMemDC, g_hDib);
    // Source y at the top edge with a negative height: drawn upright.
    hr = picture->Render(g_hMemDC, 0, 0, width, height, 0, hmHeight, hmWidth, -hmHeight, nullptr);
    stream->Release();
    picture->Release();
    return hr;
}

bool SaveBitmapFile(HBITMAP bitmap, const char* bmp_path, HDC /*dc*/) {
    BITMAP bm{};
    if (GetObjectA(bitmap, sizeof bm, &bm) == 0) return false;
    // The library only ever makes 24-bit DIBs, which carry no colour table.
    if (bm.bmPlanes * bm.bmBitsPixel != 24 || bm.bmBits == nullptr) return false;

    BITMAPINFO info{};
    BITMAPINFOHEADER& h = info.bmiHeader;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = bm.bmWidth;
    h.biHeight = bm.bmHeight;
    h.biPlanes = bm.bmPlanes;
    h.biBitCount = bm.bmBitsPixel;
    h.biCompression = BI_RGB;
    // Readers of this file take the image size from here, so it keeps this
    // form even though it exceeds the rows' own size for most widths.
    const int64_t sizeImage = (int64_t{h.biWidth} + 7) / 8 * h.biHeight * 24;
    const int64_t headers = kFileHeaderBytes + h.biSize + 4 * int64_t{h.biClrUsed};
    if (sizeImage > UINT32_MAX - headers) return false;  // would not fit the file's size fields
    h.biSizeImage = static_cast<DWORD>(sizeImage);
    h.biClrUsed = 0;
    h.biClrImportant = 0;
    // The DIB's rows are written from where they lie, bottom row first as the
    // file stores them; the image size's surplus over them is zeros.
    const auto rows = static_cast<size_t>(int64_t{bm.bmWidthBytes} * bm.bmHeight);
    if (rows > h.biSizeImage) return false;
    const size_t surplus = h.biSizeImage - rows;

    // The old contents are overwritten and the file then cut to the new
    // length: the same file as truncating first, but a filesystem that sees a
    // file truncated to nothing and rewritten (ext4) flushes it to disk at
    // every close, which costs more than the whole conversion.
    const int fd = ::open(bmp_path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // Only a regular file is written, and only one can be cut back after a
    // failed write: a pipe or a device at the path is left alone.
    struct stat old {};
    if (::fstat(fd, &old) != 0 || !S_ISREG(old.st_mode)) {
        ::close(fd);
        return false;
    }
    BITMAPFILEHEADER fh{};
    fh.bfType = kBitmapFileType;
    fh.bfSize = static_cast<DWORD>(headers + h.biSizeImage);
    fh.bfReserved1 = 0;
    fh.bfReserved2 = 0;
    fh.bfOffBits = static_cast<DWORD>(headers);

    uint8_t head[kFileHeaderBytes + sizeof(BITMAPINFOHEADER)];
    uint8_t* p = head;
    putLe16(p, fh.bfType);
    putLe32(p, fh.bfSize);
    putLe16(p, fh.bfReserved1);
    putLe16(p, fh.bfReserved2);
    putLe32(p, fh.bfOffBits);
    putLe32(p, h.biSize);
    putLe32(p, static_cast<uint32_t>(h.biWidth));
    putLe32(p, static_cast<uint32_t>(h.biHeight));
    putLe16(p, h.biPlanes);
    putLe16(p, h.biBitCount);
    putLe32(p, h.biCompression);
    putLe32(p, h.biSizeImage);
    putLe32(p, static_cast<uint32_t>(h.biXPelsPerMeter));
    putLe32(p, static_cast<uint32_t>(h.biYPelsPerMeter));
    putLe32(p, h.biClrUsed);
    putLe32(p, h.biClrImportant);
    // Only an old file longer than the new one needs cutting (the usual case
    // is one of the same size, the last frame's).
    const bool longer = old.st_size > static_cast<off_t>(fh.bfSize);
    // Header and rows in one gathered write.
    const Piece pieces[] = {{head, sizeof head}, {static_cast<const uint8_t*>(bm.bmBits), rows}};
    bool done = writePieces(fd, pieces, 2, surplus);
    if (done) {
        done = !longer || ::ftruncate(fd, static_cast<off_t>(fh.bfSize)) == 0;
        // The old tail stays behind the new bytes: better no file than that.
        if (!done) ::unlink(bmp_path);
    } else {
        // A write that stopped part-way must not leave the new header in
        // front of the old file's last rows, which would read as a whole
        // bitmap: the file ends where the writing stopped.
        const off_t written = ::lseek(fd, 0, SEEK_CUR);
        if (written < 0 || ::ftruncate(fd, written) != 0) ::unlink(bmp_path);
    }
    return ::close(fd) == 0 && done;
}

void ConvertJpgToBmp(const char* jpg_path, const char* bmp_path, int32_t width, int32_t height) {
    if (jpg_path == nullptr || bmp_path == nullptr) return;
    std::lock_guard<std::mutex> guard(conversionLock);
    LoadJpgIntoDib(jpg_path, width, height);
    SaveBitmapFile(g_hDib, bmp_path, g_hMemDC);
    if (g_hOldBitmap != nullptr) SelectObject(g_hMemDC, g_hOldBitmap);
    DeleteObject(g_hDib);
    DeleteDC(g_hMemDC);
    g_hDib = nullptr;
    g_hMemDC = nullptr;
    g_hOldBitmap = nullptr;
}

}  // namespace stillkit

extern "C" int32_t JPG_TO_BMP(const char* jpg_path, const char* bmp_path, int32_t width, int32_t height) {
    try {
        stillkit::ConvertJpgToBmp(jpg_path, bmp_path, width, height);
    } catch (...) {
        // Nothing is reported to the caller, whatever happened.
    }
    return 0;
}
