// Picture loading in the shape the libraries call it: a stream over a memory
// block, a picture object decoded from the stream's JPEG bytes, its size in
// HIMETRIC units, and rendering it into the bitmap selected in a memory DC.
// An uncompressed 24-bit bitmap file loads too (rows bottom-up or top-down);
// its pixels are copied or stretched exactly as a decoded JPEG's are.
//
// Loading checks the JPEG's header (so bytes that are not a JPEG, an empty
// block or a picture too large to decode fail at once) and keeps the bytes;
// Render decodes them. When the destination is the whole selected DIB and its
// size is the picture's own, the JPEG is decoded straight into the DIB;
// otherwise it is resampled (area averaging along an axis that shrinks,
// bilinear along one that grows). Grayscale and CMYK JPEGs render as colour;
// JPEGs without Huffman tables (as motion-JPEG frames store them) decode with
// the standard tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gdi.h"

namespace gdi {

// Pictures are measured at 96 pixels per inch: one pixel is 2540 / 96
// HIMETRIC units (0.01 mm), rounded to the nearest.
inline constexpr LONG kPictureDpi = 96;
inline constexpr LONG kHimetricPerInch = 2540;
inline constexpr LONG himetricFromPixels(LONG px) {
    return static_cast<LONG>((int64_t{px} * kHimetricPerInch + kPictureDpi / 2) / kPictureDpi);
}

// Larger pictures (width x height) are refused when they load: a header that
// claims a huge picture must not make the decoder claim gigabytes.
inline constexpr int64_t kMaxPicturePixels = int64_t{64} << 20;

// A read cursor over a memory block. Created with a reference count of 1;
// the last Release frees the block when the stream was made to own it.
class Stream {
public:
    uint32_t AddRef();
    uint32_t Release();
    // Reads up to n bytes from the current position; *read (when given) gets
    // the count. S_OK also when fewer bytes were left.
    HRESULT Read(void* dst, uint32_t n, uint32_t* read);

private:
    friend HRESULT CreateStreamOnHGlobal(HGLOBAL, BOOL, Stream**);
    Stream(HGLOBAL block, bool deleteOnRelease) : block_(block), deleteOnRelease_(deleteOnRelease) {}
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    HGLOBAL block_;
    bool deleteOnRelease_;
    size_t pos_ = 0;
    uint32_t refs_ = 1;
};

// A stream over block (which must be live); with deleteOnRelease non-zero the
// stream frees the block at its last Release. E_POINTER without out,
// E_INVALIDARG for a block that is not live, E_OUTOFMEMORY.
HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, Stream** out);

// A decoded-on-demand JPEG picture, or a bitmap file's pixels. Created with
// a reference count of 1.
class Picture {
public:
    uint32_t AddRef();
    uint32_t Release();
    // Natural size in HIMETRIC units (himetricFromPixels of the pixel size).
    HRESULT get_Width(LONG* width) const;
    HRESULT get_Height(LONG* height) const;
    // Draws the whole picture into the bitmap selected in dc, stretched to
    // cx x cy pixels at (x, y) (top-left, y downwards), clipped to the bitmap.
    // The source must be the whole picture drawn upright: xSrc 0, ySrc
    // hmHeight, cxSrc hmWidth, cySrc -hmHeight; wbounds must be null.
    // E_INVALIDARG for any other source, cx or cy below 1, a dc that is not
    // live or holds no DIB section; E_OUTOFMEMORY; E_FAIL when the JPEG data
    // turns out to be broken beyond use (damage the decoder can carry on
    // through, such as a truncated scan, still draws what it got).
    HRESULT Render(HDC dc, LONG x, LONG y, LONG cx, LONG cy, LONG xSrc, LONG ySrc, LONG cxSrc,
                   LONG cySrc, const void* wbounds) const;

private:
    friend HRESULT OleLoadPicture(Stream*, LONG, BOOL, Picture**);
    Picture() = default;
    ~Picture();
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    HGLOBAL jpeg_ = nullptr;  // the JPEG's (or the bitmap file's) bytes, owned
    size_t jpegSize_ = 0;
    int width_ = 0;
    int height_ = 0;
    int colorspace_ = 0;  // TurboJPEG colourspace of the JPEG
    // For a bitmap file: where its top row starts in the bytes and how far on
    // the next row is; rowStep_ is 0 for a JPEG.
    int64_t topRow_ = 0;
    int64_t rowStep_ = 0;
    uint32_t refs_ = 1;
};

// Reads size bytes (fewer when the stream holds fewer) from the stream's
// current position and loads them as a JPEG picture, or as a bitmap file when
// they start with "BM". runMode is accepted and has no effect. *out is null
// on failure: E_POINTER without stream or out, E_INVALIDARG for a negative
// size, CTL_E_INVALIDPICTURE for bytes that are not a JPEG it can decode nor
// a whole 24-bit uncompressed bitmap file (or a picture larger than
// kMaxPicturePixels, or with a side above 65535), E_OUTOFMEMORY.
HRESULT OleLoadPicture(Stream* stream, LONG size, BOOL runMode, Picture** out);

}  // namespace gdi
