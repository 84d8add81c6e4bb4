#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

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
    Decompressor& dec = decompressor();
    if (dec.handle == nullptr) dec.renew();
    tjhandle tj = dec.handle;
    if (tj == nullptr) return E_OUTOFMEMORY;
    // Blocks never move, so the bytes can be reached without holding a lock.
    const auto* jpeg = static_cast<const uint8_t*>(GlobalLock(jpeg_));
    GlobalUnlock(jpeg_);
    const auto jpegSize = static_cast<unsigned long>(jpegSize_);

    const bool wholeDib = x == 0 && y == 0 && cx == dib.width && cy == dib.height;
    if (wholeDib && cx == width_ && cy == height_ && !isCmyk(colorspace_)) {
        // The common case: no resampling, the decoder writes the DIB's rows itself.
        const int rc = tjDecompress2(tj, jpeg, jpegSize, dib.bits, width_, static_cast<int>(dib.stride),
                                     height_, TJPF_BGR, TJFLAG_BOTTOMUP | kDecodeFlags);
        return decodeStatus(tj, rc);
    }

    // The part of the stretched picture that falls on the bitmap.
    const int64_t wx0 = std::max<int64_t>(0, -int64_t{x});
    const int64_t wx1 = std::min<int64_t>(cx, int64_t{dib.width} - x);
    const int64_t wy0 = std::max<int64_t>(0, -int64_t{y});
    const int64_t wy1 = std::min<int64_t>(cy, int64_t{dib.height} - y);
    if (wx0 >= wx1 || wy0 >= wy1) return S_OK;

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
        // Stretched row wy lands on the bitmap's top-down row y + wy, which is
        // memory row height - 1 - (y + wy) of the bottom-up DIB.
        uint8_t* first = dib.bits + (int64_t{dib.height} - 1 - (y + wy0)) * dib.stride + (x + wx0) * 3;
        detail::stretchBgr(bgr.data(), width_, height_, int64_t{width_} * 3, cx, cy, static_cast<int>(wx0),
                           static_cast<int>(wx1), static_cast<int>(wy0), static_cast<int>(wy1), first,
                           -dib.stride);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace gdi
