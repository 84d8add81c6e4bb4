#include "jpg_to_bmp.h"

#include <fcntl.h>
#include <sys/resource.h>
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

// The bitmap file the DIB is made in, open with a section over it. The search
// renders every frame into the same file at the same size, so the section
// (and with it the mapping and its faulted-in pages) is kept from one call to
// the next while the path still names that file, unchanged in size and
// access. Anything else goes the ordinary way: DIB in memory, file written.
struct OutputFile {
    int fd = -1;
    HANDLE section = nullptr;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;

    bool sameAs(const struct stat& st) const {
        return st.st_dev == dev && st.st_ino == ino && st.st_size == size && st.st_mode == mode &&
               st.st_uid == uid && st.st_gid == gid;
    }
    void release() {
        if (section != nullptr) CloseHandle(section);
        if (fd >= 0) ::close(fd);
        *this = OutputFile{};
    }
};
// Left open at exit: the picture layer's handle table may be gone by then.
OutputFile output;
// The bitmap path of the conversion under way, and whether its DIB lies in
// the output file.
const char* outputPath = nullptr;
bool dibInOutput = false;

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

// Moves all n bytes through read or write, across short transfers and
// interrupted calls; false at an error or an early end of file.
template <typename Byte, typename Transfer>
bool transferAll(int fd, Byte* p, size_t n, Transfer transfer) {
    while (n != 0) {
        const ssize_t moved = transfer(fd, p, n);
        if (moved < 0 && errno == EINTR) continue;
        if (moved <= 0) return false;
        p += moved;
        n -= static_cast<size_t>(moved);
    }
    return true;
}

bool readAll(int fd, void* dst, size_t n) { return transferAll(fd, static_cast<uint8_t*>(dst), n, ::read); }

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

// Where the pixels start in the bitmap file: no colour table follows the
// headers.
constexpr int64_t kPixelOffset = kFileHeaderBytes + sizeof(BITMAPINFOHEADER);

// The image size the bitmap file states for a 24-bit DIB of this size.
// Readers of the file take the image size from there, so it keeps this form
// even though it exceeds the rows' own size for most widths.
int64_t imageSize(int64_t width, int64_t height) { return (width + 7) / 8 * height * 24; }

// Whether the file-size limit lets this process write a file of size bytes.
bool sizeLimitAllows(off_t size) {
    rlimit limit{};
    return ::getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
           (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= static_cast<rlim_t>(size));
}

// A section over the regular file at path, made size bytes long with its
// blocks reserved, for a DIB to be made in; null when the file is to be
// written the ordinary way, which then also meets (and reports) whatever made
// this fail: a file-size limit, a full disk, a target that is no regular file
// or cannot be opened.
HANDLE outputSection(const char* path, off_t size) {
    struct stat st {};
    if (output.section != nullptr) {
        // The path may name another file by now, or the file may have been
        // cut, grown or locked against writing: a stale mapping must not be
        // written through.
        if (::stat(path, &st) == 0 && output.sameAs(st) && st.st_size == size && sizeLimitAllows(size))
            return output.section;
        output.release();
    }
    // Limited, a write stops part-way and the file is cut there: only the
    // ordinary write does that.
    if (!sizeLimitAllows(size)) return nullptr;
    // A pipe or device is left to the ordinary write, which refuses what it
    // would block on; opened for reading too, a pipe would wake a writer.
    if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) return nullptr;
    const int fd = ::open(path, O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    HANDLE section = CreateFileMapping(fd, nullptr, PAGE_READWRITE, static_cast<DWORD>(uint64_t(size) >> 32),
                                       static_cast<DWORD>(size), nullptr);
    // An old file longer than the bitmap is cut to it. The file stays the
    // same file (the reader keeps its own mapping of it while it does).
    if (section != nullptr && st.st_size > size && ::ftruncate(fd, size) != 0) {
        CloseHandle(section);
        section = nullptr;
    }
    if (section == nullptr) {
        ::close(fd);
        return nullptr;
    }
    output.fd = fd;
    output.section = section;
    output.dev = st.st_dev, output.ino = st.st_ino, output.size = size;
    output.mode = st.st_mode, output.uid = st.st_uid, output.gid = st.st_gid;
    return section;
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
    // The DIB is made in the bitmap file itself, at the pixels' offset, so
    // the picture is drawn straight into the file and only the headers are
    // left to write. Sizes no DIB can have touch no file.
    dibInOutput = false;
    HANDLE section = nullptr;
    if (outputPath != nullptr && dib24SizeAllowed(width, height)) {
        const int64_t fileSize = kPixelOffset + imageSize(width, height);
        if (fileSize <= UINT32_MAX) section = outputSection(outputPath, static_cast<off_t>(fileSize));
    }
    *out = nullptr;
    if (section != nullptr) {
        *out = CreateDIBSection(dc, &g_bmiDib, DIB_RGB_COLORS, nullptr, section, kPixelOffset);
        dibInOutput = *out != nullptr;
        if (!dibInOutput) output.release();
    }
    if (*out == nullptr) *out = CreateDIBSection(dc, &g_bmiDib, DIB_RGB_COLORS, nullptr, nullptr, 0);
    return *out;
}

HRESULT LoadJpgIntoDib(const char* jpg_path, int32_t width, int32_t height) {
    // The JPEG is read before the DIB is made, as the DIB may be made in the
    // bitmap file, which may be the JPEG file itself.
    LONG size = 0;
    HGLOBAL block = readFileIntoBlock(jpg_path, &size);

    g_hMemDC = CreateCompatibleDC(nullptr);
    CreateDib24(&g_hDib, g_hMemDC, width, height);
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
    const int64_t sizeImage = imageSize(h.biWidth, h.biHeight);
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

    if (dibInOutput && bitmap == g_hDib) {
        // The rows are in the file already (its length was set and its
        // blocks reserved when the DIB was made in it): only the headers, and
        // the zeros of the surplus after the rows, are left to write.
        static const uint8_t zeroPage[1 << 16] = {};
        bool done = ::pwrite(output.fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head);
        for (size_t at = 0; done && at < surplus;) {
            const size_t part = std::min(surplus - at, sizeof zeroPage);
            const ssize_t moved = ::pwrite(output.fd, zeroPage, part, static_cast<off_t>(headers + rows + at));
            if (moved < 0 && errno == EINTR) continue;
            done = moved > 0;
            at += done ? static_cast<size_t>(moved) : 0;
        }
        if (!done) {
            // As when the ordinary write stops before its first byte: the new
            // rows must not pass for a bitmap under the old headers.
            if (::ftruncate(output.fd, 0) != 0) ::unlink(bmp_path);
            output.release();
        }
        return done;
    }

    // The old contents are overwritten and the file then cut to the new
    // length: the same file as truncating first, but a filesystem that sees a
    // file truncated to nothing and rewritten (ext4) flushes it to disk at
    // every close, which costs more than the whole conversion.
    const int fd = ::open(bmp_path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // Only an old file longer than the new one needs cutting (the usual case
    // is one of the same size, the last frame's).
    struct stat old {};
    const bool longer = ::fstat(fd, &old) != 0 || old.st_size > static_cast<off_t>(fh.bfSize);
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
    outputPath = bmp_path;
    LoadJpgIntoDib(jpg_path, width, height);
    SaveBitmapFile(g_hDib, bmp_path, g_hMemDC);
    if (g_hOldBitmap != nullptr) SelectObject(g_hMemDC, g_hOldBitmap);
    DeleteObject(g_hDib);
    DeleteDC(g_hMemDC);
    g_hDib = nullptr;
    g_hMemDC = nullptr;
    g_hOldBitmap = nullptr;
    outputPath = nullptr;
    dibInOutput = false;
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
