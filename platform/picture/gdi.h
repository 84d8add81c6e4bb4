// Memory device contexts, 24-bit DIB sections and movable memory blocks: the
// small part of the Windows graphics and kernel services that STILLKIT and
// REELKIT pass around, with the same call shapes and the same failure results
// (a null handle, 0 or FALSE), so their code reads step for step like the
// conversions they describe.
//
// Handles are checked against a table of live objects before use: a stale,
// foreign or null handle makes a call fail, never crash.
//
// Only what the libraries use is here:
//  - a DIB section is always 24 bits per pixel, uncompressed, bottom-up
//    (positive height), rows padded to 4 bytes, pixels blue, green, red, and
//    its pixels start at zero;
//  - a memory DC starts with a 1 x 1 stock bitmap selected, as on Windows;
//  - GetDIBits fetches 24-bit pixels only.
// Everything may be called from any thread; the objects themselves are not
// meant to be shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gdi {

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using UINT = uint32_t;
using BOOL = int32_t;  // non-zero = true
using HRESULT = int32_t;

// Statuses, negative = failure.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
// What picture loading returns for bytes that are not a picture it can decode.
inline constexpr HRESULT CTL_E_INVALIDPICTURE = static_cast<HRESULT>(0x800A01E1u);

inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline bool FAILED(HRESULT hr) { return hr < 0; }

inline constexpr UINT DIB_RGB_COLORS = 0;
inline constexpr DWORD BI_RGB = 0;

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

// What GetObjectA reports of a bitmap. For a DIB section bmBits points at its
// pixels (bottom row first); for the stock bitmap it is null.
struct BITMAP {
    LONG bmType;        // 0
    LONG bmWidth;
    LONG bmHeight;      // positive
    LONG bmWidthBytes;  // bytes per row: 3 x width rounded up to a multiple of 4
    WORD bmPlanes;      // 1
    WORD bmBitsPixel;   // 24 (1 for the stock bitmap)
    void* bmBits;
};

// Opaque handles. A bitmap handle is a GDI object handle.
struct GdiObject;
struct DeviceContext;
struct MemoryBlock;
using HGDIOBJ = GdiObject*;
using HBITMAP = GdiObject*;
using HDC = DeviceContext*;
using HGLOBAL = MemoryBlock*;

// Bytes in one row of a 24-bit DIB of this width (0 for a width below 1).
inline constexpr int64_t dibStride24(int64_t width) {
    return width < 1 ? 0 : (width * 3 + 3) / 4 * 4;
}

// Largest pixel area and side a DIB section may have (a side as long as a
// JPEG's longest); larger requests fail like an allocation that cannot be
// made, instead of exhausting the process or rendering for minutes.
inline constexpr int64_t kMaxDibBytes = int64_t{1} << 30;
inline constexpr int32_t kMaxDibSide = 65535;

// A memory DC "compatible with" dc; null means the screen. Null on failure
// (dc given but not a live DC).
HDC CreateCompatibleDC(HDC dc);
// Deletes a memory DC; a bitmap selected into it is released from it (it
// stays alive). FALSE for a handle that is not a live DC.
BOOL DeleteDC(HDC dc);

// A 24-bit uncompressed bottom-up DIB section of info's width and height.
// dc may be null or a live DC; usage must be DIB_RGB_COLORS; section must be
// null and offset 0 (no file mapping). *bits (when bits is given) receives the
// pixels, or null on failure. Returns null when the format is anything else,
// the width or height is below 1 or above kMaxDibSide, the pixel area exceeds
// kMaxDibBytes, or the memory cannot be had.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits,
                         void* section, DWORD offset);

// Selects a bitmap into a memory DC and returns the object it replaced; null
// when either handle is not live or the bitmap is selected into another DC.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);

// Deletes a bitmap. FALSE for a handle that is not live and for a bitmap that
// is still selected into a DC (it is then left alone, as on Windows). The
// stock bitmap is never deleted; deleting it reports TRUE.
BOOL DeleteObject(HGDIOBJ object);

// Fills a BITMAP record for a bitmap: returns sizeof(BITMAP), or 0 when the
// handle is not a live bitmap or size is smaller than a BITMAP. With out null
// it returns the size it would write.
int GetObjectA(HGDIOBJ object, int size, void* out);

// Fetches a bitmap's pixels in the format info->bmiHeader describes.
//  - bits null: only the header is filled. With biBitCount 0 the bitmap's own
//    format is reported (width, height, 1 plane, 24 bits, BI_RGB, biSizeImage
//    = stride x height); otherwise only biSizeImage is set for the format
//    asked for. Returns the bitmap's height, 0 on failure.
//  - bits given: the header must describe 24 bits, BI_RGB, the bitmap's width
//    and its (positive) height: rows bottom-up. Scan lines start .. start +
//    lines - 1 (counted from the bottom, clipped to the bitmap) are written
//    as 3 x width bytes each, padded to 4, the first of them at bits. The
//    header is left as it is. Returns the number of lines written, 0 on
//    failure (also when no line lies inside the bitmap).
// dc must be a live DC. usage must be DIB_RGB_COLORS.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info,
              UINT usage);

// Screen metrics of the fixed screen the libraries assume: 1024 x 768.
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int kScreenWidth = 1024;
inline constexpr int kScreenHeight = 768;
// kScreenWidth for SM_CXSCREEN, kScreenHeight for SM_CYSCREEN, 0 for any other.
int GetSystemMetrics(int index);

// Memory blocks. GMEM_FIXED and GMEM_MOVEABLE blocks behave alike here (a
// block never moves); GMEM_ZEROINIT zero-fills. A block of 0 bytes is valid.
inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
// Null when the memory cannot be had.
HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
// The block's bytes (null for a handle that is not live); each lock counts.
void* GlobalLock(HGLOBAL block);
// FALSE once the lock count reaches 0 (also for a block that was not locked).
BOOL GlobalUnlock(HGLOBAL block);
// Size in bytes, 0 for a handle that is not live.
size_t GlobalSize(HGLOBAL block);
// Null on success; the handle itself when it is not live.
HGLOBAL GlobalFree(HGLOBAL block);

}  // namespace gdi
