#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "bitmap_file.h"
#include "gdi_internal.h"
#include "ole_picture.h"
#include "resample.h"

namespace gdi {

namespace {

// One decompressor per thread, made at first use and kept: making one costs
// more than decoding a small frame's header.
struct Decompressor {
    tjhandle handle = tjInitDecompress();
    ~Decompressor() {
        if (handle != nullptr) tjDestroy(handle);
    }
    // A header that failed to parse leaves the handle mid-header, and it then
    // refuses every later JPEG; a fresh one starts clean.
    void renew() {
        if (handle != nullptr) tjDestroy(handle);
        handle = tjInitDecompress();
    }
};

Decompressor& decompressor() {
    thread_local Decompressor d;
    return d;
}

// A hostile progressive JPEG can carry thousands of scans, each a pass over
// the whole picture; refusing those keeps a tiny file from taking minutes.
constexpr int kDecodeFlags = TJFLAG_LIMITSCANS;

// Damage the decoder carried on through (a truncated or corrupt scan) still
// gives a whole picture; only a fatal error leaves nothing usable.
HRESULT decodeStatus(tjhandle tj, int rc) {
    if (rc == 0) return S_OK;
    return tjGetErrorCode(tj) == TJERR_WARNING ? S_OK : E_FAIL;
}

bool isCmyk(int colorspace) { return colorspace == TJCS_CMYK || colorspace == TJCS_YCCK; }

// The part [x0, x1) x [y0, y1) of a picture stretched to cx x cy at (x, y)
// that falls on the DIB.
struct Window {
    int x0, x1, y0, y1;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

Window visibleWindow(const detail::DibView& dib, LONG x, LONG y, LONG cx, LONG cy) {
    return {static_cast<int>(std::max<int64_t>(0, -int64_t{x})),
            static_cast<int>(std::min<int64_t>(cx, int64_t{dib.width} - x)),
            static_cast<int>(std::max<int64_t>(0, -int64_t{y})),
            static_cast<int>(std::min<int64_t>(cy, int64_t{dib.height} - y))};
}

// A blank DIB whose pixels were all written still holds whatever its memory
// held in the bytes that pad each row to four: those must read as zeros.
void clearRowPadding(const detail::DibView& dib, int width) {
    const int64_t used = int64_t{width} * 3;
    if (used >= dib.stride) return;
    for (int64_t row = 0; row < dib.height; ++row)
        std::memset(dib.bits + row * dib.stride + used, 0, static_cast<size_t>(dib.stride - used));
}

// Stretches the top-down picture src (sw x sh, rows srcStride bytes apart) to
// cx x cy at (x, y) and writes the window of it that falls on the DIB.
void stretchOnto(const uint8_t* src, int sw, int sh, int64_t srcStride, const detail::DibView& dib, LONG x,
                 LONG y, LONG cx, LONG cy, const Window& win) {
    // Stretched row wy lands on the bitmap's top-down row y + wy, which is
    // memory row height - 1 - (y + wy) of the bottom-up DIB.
    uint8_t* first = dib.bits + (int64_t{dib.height} - 1 - (y + win.y0)) * dib.stride + (x + win.x0) * 3;
    detail::stretchBgr(src, sw, sh, srcStride, cx, cy, win.x0, win.x1, win.y0, win.y1, first, -dib.stride);
}

}  // namespace

uint32_t Stream::AddRef() { return ++refs_; }

uint32_t Stream::Release() {
    const uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
}

Stream::~Stream() {
    if (deleteOnRelease_) GlobalFree(block_);
}

HRESULT Stream::Read(void* dst, uint32_t n, uint32_t* read) {
    if (read != nullptr) *read = 0;
    if (dst == nullptr && n != 0) return E_POINTER;
    const size_t size = GlobalSize(block_);
    const auto* data = static_cast<const uint8_t*>(GlobalLock(block_));
    if (data == nullptr) return E_FAIL;
    const size_t count = pos_ < size ? std::min<size_t>(n, size - pos_) : 0;
    if (count != 0) std::memcpy(dst, data + pos_, count);
    GlobalUnlock(block_);
    pos_ += count;
    if (read != nullptr) *read = static_cast<uint32_t>(count);
    return S_OK;
}

HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, Stream** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (GlobalLock(block) == nullptr) return E_INVALIDARG;
    GlobalUnlock(block);
    auto* made = new (std::nothrow) Stream(block, deleteOnRelease != 0);
    if (made == nullptr) return E_OUTOFMEMORY;
    *out = made;
    return S_OK;
}

Picture::~Picture() { GlobalFree(jpeg_); }

uint32_t Picture::AddRef() { return ++refs_; }

uint32_t Picture::Release() {
    const uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
}

HRESULT Picture::get_Width(LONG* width) const {
    if (width == nullptr) return E_POINTER;
    *width = himetricFromPixels(width_);
    return S_OK;
}

HRESULT Picture::get_Height(LONG* height) const {
    if (height == nullptr) return E_POINTER;
    *height = himetricFromPixels(height_);
    return S_OK;
}

HRESULT OleLoadPicture(Stream* stream, LONG size, BOOL /*runMode*/, Picture** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (stream == nullptr) return E_POINTER;
    if (size < 0) return E_INVALIDARG;
    Decompressor& dec = decompressor();
    if (dec.handle == nullptr) dec.renew();
    if (dec.handle == nullptr) return E_OUTOFMEMORY;

    Picture* pic = new (std::nothrow) Picture;
    if (pic == nullptr) return E_OUTOFMEMORY;
    // size is what the caller expects, not what the stream holds: read in
    // pieces into a block that grows as needed.
    size_t capacity = std::min<size_t>(static_cast<size_t>(size), size_t{1} << 20);
    pic->jpeg_ = GlobalAlloc(GMEM_FIXED, capacity);
    if (pic->jpeg_ == nullptr) {
        pic->Release();
        return E_OUTOFMEMORY;
    }
    auto* data = static_cast<uint8_t*>(GlobalLock(pic->jpeg_));
    size_t left = static_cast<size_t>(size);
    while (left != 0) {
        if (pic->jpegSize_ == capacity) {
            const size_t grown = std::min(capacity * 2, static_cast<size_t>(size));
            HGLOBAL bigger = GlobalAlloc(GMEM_FIXED, grown);
            if (bigger == nullptr) {
                pic->Release();
                return E_OUTOFMEMORY;
            }
            auto* moved = static_cast<uint8_t*>(GlobalLock(bigger));
            std::memcpy(moved, data, pic->jpegSize_);
            GlobalFree(pic->jpeg_);
            pic->jpeg_ = bigger;
            data = moved;
            capacity = grown;
        }
        uint32_t got = 0;
        const auto want = static_cast<uint32_t>(std::min(left, capacity - pic->jpegSize_));
        if (FAILED(stream->Read(data + pic->jpegSize_, want, &got)) || got == 0) break;
        pic->jpegSize_ += got;
        left -= got;
    }

    if (detail::looksLikeBitmapFile(data, pic->jpegSize_)) {
        detail::BitmapFileLayout layout;
        // A bitmap's sides are held to a JPEG's longest.
        if (!detail::readBitmapFileLayout(data, pic->jpegSize_, 65535, kMaxPicturePixels, &layout)) {
            pic->Release();
            return CTL_E_INVALIDPICTURE;
        }
        pic->width_ = layout.width;
        pic->height_ = layout.height;
        pic->topRow_ = layout.topRow;
        pic->rowStep_ = layout.rowStep;
        *out = pic;
        return S_OK;
    }

    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    bool readable = pic->jpegSize_ != 0;
    if (readable && tjDecompressHeader3(dec.handle, data, pic->jpegSize_, &w, &h, &subsamp, &colorspace) != 0) {
        readable = false;
        dec.renew();
    }
    if (!readable || w < 1 || h < 1 || int64_t{w} * h > kMaxPicturePixels) {
        pic->Release();
        return CTL_E_INVALIDPICTURE;
    }
    pic->width_ = w;
    pic->height_ = h;
    pic->colorspace_ = colorspace;
    *out = pic;
    return S_OK;
}

HRESULT Picture::Render(HDC dc, LONG x, LONG y, LONG cx, LONG cy, LONG xSrc, LONG ySrc, LONG cxSrc,
                        LONG cySrc, const void* wbounds) const {
    const LONG hmWidth = himetricFromPixels(width_), hmHeight = himetricFromPixels(height_);
    if (wbounds != nullptr || cx < 1 || cy < 1 || xSrc != 0 || cxSrc != hmWidth || ySrc != hmHeight ||
        cySrc != -hmHeight)
        return E_INVALIDARG;
    detail::DibView dib;
    if (!detail::selectedDib(dc, &dib)) return E_INVALIDARG;
    // Blocks never move, so the bytes can be reached without holding a lock.
    const auto* jpeg = static_cast<const uint8_t*>(GlobalLock(jpeg_));
    GlobalUnlock(jpeg_);
    const bool ownSize = x == 0 && y == 0 && cx == dib.width && cy == dib.height && cx == width_ && cy == height_;

    if (rowStep_ != 0) {
        // A bitmap file holds the pixels already: copied as they are, or
        // stretched as a decoded JPEG is.
        const uint8_t* top = jpeg + topRow_;
        if (ownSize) {
            for (int row = 0; row < height_; ++row)
                std::memcpy(dib.bits + (int64_t{height_} - 1 - row) * dib.stride, top + row * rowStep_,
                            static_cast<size_t>(width_) * 3);
            if (dib.blank) clearRowPadding(dib, width_);
            return S_OK;
        }
        detail::clearIfBlank(dib);
        const Window win = visibleWindow(dib, x, y, cx, cy);
        if (win.empty()) return S_OK;
        try {
            stretchOnto(top, width_, height_, rowStep_, dib, x, y, cx, cy, win);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    Decompressor& dec = decompressor();
    if (dec.handle == nullptr) dec.renew();
    tjhandle tj = dec.handle;
    if (tj == nullptr) return E_OUTOFMEMORY;
    const auto jpegSize = static_cast<unsigned long>(jpegSize_);

    if (ownSize && !isCmyk(colorspace_)) {
        // The common case: no resampling, the decoder writes the DIB's rows
        // itself. A blank DIB is not cleared first: a whole decode writes every
        // pixel, and only the row padding is left to clear.
        auto decode = [&] {
            return tjDecompress2(tj, jpeg, jpegSize, dib.bits, width_, static_cast<int>(dib.stride), height_,
                                 TJPF_BGR, TJFLAG_BOTTOMUP | kDecodeFlags);
        };
        int rc = decode();
        if (dib.blank) {
            if (rc != 0) {
                // A decode that stopped early may have left rows unwritten,
                // which must read as zeros: the same decode over a cleared DIB
                // writes the same rows again.
                detail::clearIfBlank(dib);
                rc = decode();
            } else {
                clearRowPadding(dib, width_);
            }
        }
        return decodeStatus(tj, rc);
    }
    detail::clearIfBlank(dib);

    const Window win = visibleWindow(dib, x, y, cx, cy);
    if (win.empty()) return S_OK;

    try {
        const int64_t pixels = int64_t{width_} * height_;
        std::vector<uint8_t> bgr(static_cast<size_t>(pixels) * 3);
        HRESULT hr;
        if (isCmyk(colorspace_)) {
            std::vector<uint8_t> cmyk(static_cast<size_t>(pixels) * 4);
            hr = decodeStatus(tj, tjDecompress2(tj, jpeg, jpegSize, cmyk.data(), width_, width_ * 4, height_,
                                                TJPF_CMYK, kDecodeFlags));
            // CMYK JPEGs are stored inverted (as Adobe writes them): 255 is no ink.
            for (int64_t i = 0; i < pixels; ++i) {
                const uint8_t* p = &cmyk[static_cast<size_t>(i) * 4];
                uint8_t* q = &bgr[static_cast<size_t>(i) * 3];
                const int k = p[3];
                q[0] = static_cast<uint8_t>(p[2] * k / 255);
                q[1] = static_cast<uint8_t>(p[1] * k / 255);
                q[2] = static_cast<uint8_t>(p[0] * k / 255);
            }
        } else {
            hr = decodeStatus(tj, tjDecompress2(tj, jpeg, jpegSize, bgr.data(), width_, width_ * 3, height_,
                                                TJPF_BGR, kDecodeFlags));
        }
        if (FAILED(hr)) return hr;
        stretchOnto(bgr.data(), width_, height_, int64_t{width_} * 3, dib, x, y, cx, cy, win);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace gdi
