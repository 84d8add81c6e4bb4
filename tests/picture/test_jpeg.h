// Synthetic JPEGs for the picture layer's and STILLKIT's tests and benchmark:
// photo-like content (gradients, soft waves, shapes with hard edges) encoded
// with TurboJPEG, plus the damaged and unusual forms the decoder must handle,
// and the same content as 24-bit bitmap files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testjpeg {

// Top-down, 3 bytes a pixel in the order red, green, blue.
struct Rgb {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    const uint8_t* at(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 3]; }
};

Rgb photoLike(int width, int height, unsigned seed = 1);
Rgb solid(int width, int height, uint8_t r, uint8_t g, uint8_t b);

// Chroma subsampling as TurboJPEG names it (TJSAMP_*); 420 by default.
std::vector<uint8_t> encode(const Rgb& img, int quality = 85, int subsamp = 2);
std::vector<uint8_t> encodeGray(const Rgb& img, int quality = 85);
// A four-channel JPEG whose channels are img's red, green, blue inverted
// channel-wise as Adobe stores CMYK (255 = no ink) with a constant black
// channel k.
std::vector<uint8_t> encodeCmyk(const Rgb& img, uint8_t k, int quality = 90);
// The same JPEG without its DHT segments, as motion-JPEG frames are stored.
std::vector<uint8_t> withoutHuffmanTables(const std::vector<uint8_t>& jpeg);

// A 24-bit uncompressed bitmap file of img. The usual file is bottom-up with
// a 40-byte info header and the pixels right after it; the options give the
// other layouts a bitmap reader meets.
struct BitmapLayout {
    bool topDown = false;            // negative height, top row first
    uint32_t infoSize = 40;          // 108 and 124: the V4 and V5 headers
    uint32_t gap = 0;                // bytes between the headers and the pixels
    uint8_t padding = 0;             // value of each row's padding bytes
    uint32_t trailing = 0;           // bytes after the last row
};
std::vector<uint8_t> encodeBitmap(const Rgb& img, const BitmapLayout& layout = {});

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readFile(const std::string& path);

}  // namespace testjpeg
