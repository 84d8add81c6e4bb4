// STILLKIT: renders a JPEG file, stretched to a given size, into a 24-bit
// bitmap file. JPG_TO_BMP is the library's only export; the rest is internal.
#pragma once

#include <cstdint>

#include "gdi.h"

extern "C" {
// Always returns 0; the caller learns of success by finding the bitmap file.
__attribute__((visibility("default"))) int32_t JPG_TO_BMP(const char* jpg_path, const char* bmp_path,
                                                          int32_t width, int32_t height);
}

namespace stillkit {

// The 14 bytes in front of the bitmap's info header, in file order.
struct BITMAPFILEHEADER {
    gdi::WORD bfType;
    gdi::DWORD bfSize;
    gdi::WORD bfReserved1;
    gdi::WORD bfReserved2;
    gdi::DWORD bfOffBits;
};
inline constexpr gdi::WORD kBitmapFileType = 0x4D42;  // "BM"
inline constexpr gdi::DWORD kFileHeaderBytes = 14;

// The conversion state: made and deleted by each conversion, empty between.
extern gdi::BITMAPINFO g_bmiDib;
extern gdi::HDC g_hMemDC;
extern gdi::HBITMAP g_hDib;
extern gdi::HGDIOBJ g_hOldBitmap;

void ConvertJpgToBmp(const char* jpg_path, const char* bmp_path, int32_t width, int32_t height);
gdi::HRESULT LoadJpgIntoDib(const char* jpg_path, int32_t width, int32_t height);
gdi::HBITMAP CreateDib24(gdi::HBITMAP* out, gdi::HDC dc, int32_t width, int32_t height);
// true when the whole file was written.
bool SaveBitmapFile(gdi::HBITMAP bitmap, const char* bmp_path, gdi::HDC dc);

}  // namespace stillkit
