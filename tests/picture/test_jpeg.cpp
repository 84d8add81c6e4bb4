/*
 * Builds synthetic RGB test images and turns them into JPEG and 24-bit bitmap byte streams. Pixel
 * buffers from photoLike or solid go to encode, encodeGray or encodeCmyk, and all three pass
 * through one TurboJPEG compress helper. withoutHuffmanTables edits an already encoded stream,
 * while encodeBitmap lays out a bitmap file byte by byte. writeFile and readFile move bytes to and
 * from disk. No state is shared between calls: each compression creates and destroys its own
 * TurboJPEG handle.
 */
#include "test_jpeg.h"

#include <turbojpeg.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testjpeg {

namespace {

// Rounds to the nearest integer and saturates, so -3.2 gives 0, 127.6 gives 128 and 300 gives 255.
uint8_t clamp8(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

std::vector<uint8_t> compress(const uint8_t* src, int width, int height, int pixelFormat, int subsamp,
                              int quality) {
    tjhandle tj = tjInitCompress();
    if (tj == nullptr) throw std::runtime_error("tjInitCompress");
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // A pitch of 0 makes TurboJPEG treat rows as tightly packed. The library allocates the output
    // buffer, so it is freed with tjFree whether or not compression succeeded, before any throw.
    const int rc = tjCompress2(tj, src, width, 0, height, pixelFormat, &out, &size, subsamp, quality, 0);
    std::vector<uint8_t> bytes;
    if (rc == 0) bytes.assign(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    if (rc != 0) throw std::runtime_error("tjCompress2 failed");
    return bytes;
}

}  // namespace

Rgb photoLike(int width, int height, unsigned seed) {
    Rgb img{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
    const double s = seed * 0.7;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
            // Sky-to-ground gradient with slow waves, like foliage in soft light.
            double r = 60 + 120 * v + 25 * std::sin(x * 0.05 + s) * std::cos(y * 0.07);
            double g = 90 + 80 * (1 - v) + 30 * std::sin((x + y) * 0.04 + s);
            double b = 140 - 90 * v + 20 * std::cos(x * 0.03 - y * 0.02 + s);
            // A few hard-edged objects so edges and corners are present.
            const double dx = u - 0.3 - 0.05 * (seed % 3), dy = v - 0.55;
            // A disc of squared radius 0.02 (about 0.14 in unit coordinates) centred at v 0.55.
            // Its centre u is 0.3, 0.35 or 0.4 depending on seed mod 3, so seeds 1 and 4 give the
            // same disc.
            if (dx * dx + dy * dy < 0.02) r += 70, g -= 40, b -= 50;
            if (u > 0.62 && u < 0.8 && v > 0.15 && v < 0.4) r -= 50, g -= 50, b += 60;
            uint8_t* p = &img.pixels[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = clamp8(r);
            p[1] = clamp8(g);
            p[2] = clamp8(b);
        }
    }
    return img;
}

Rgb solid(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    Rgb img{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
    for (size_t i = 0; i < img.pixels.size(); i += 3) {
        img.pixels[i] = r;
        img.pixels[i + 1] = g;
        img.pixels[i + 2] = b;
    }
    return img;
}

std::vector<uint8_t> encode(const Rgb& img, int quality, int subsamp) {
    return compress(img.pixels.data(), img.width, img.height, TJPF_RGB, subsamp, quality);
}

std::vector<uint8_t> encodeGray(const Rgb& img, int quality) {
    std::vector<uint8_t> gray(static_cast<size_t>(img.width) * img.height);
    for (size_t i = 0; i < gray.size(); ++i) {
        const uint8_t* p = &img.pixels[i * 3];
        // Luma weights sum to 1, so white (255, 255, 255) stays 255 and black stays 0.
        gray[i] = clamp8(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
    }
    return compress(gray.data(), img.width, img.height, TJPF_GRAY, TJSAMP_GRAY, quality);
}

std::vector<uint8_t> encodeCmyk(const Rgb& img, uint8_t k, int quality) {
    std::vector<uint8_t> cmyk(static_cast<size_t>(img.width) * img.height * 4);
    for (size_t i = 0; i < cmyk.size() / 4; ++i) {
        const uint8_t* p = &img.pixels[i * 3];
        cmyk[i * 4 + 0] = p[0];
        cmyk[i * 4 + 1] = p[1];
        cmyk[i * 4 + 2] = p[2];
        // The image's red, green and blue bytes are copied unchanged into the first three
        // channels, with k as the fourth for every pixel.
        cmyk[i * 4 + 3] = k;
    }
    return compress(cmyk.data(), img.width, img.height, TJPF_CMYK, TJSAMP_444, quality);
}

std::vector<uint8_t> withoutHuffmanTables(const std::vector<uint8_t>& jpeg) {
    // Keeps the 2-byte start marker and then copies every marker segment except DHT (0xC4). Each
    // step advances by 2 plus the big-endian length, which counts its own two length bytes. The
    // loop stops at SOS (0xDA) or at a byte that is not 0xFF, and everything from there on is
    // copied as is. The input must hold at least 2 bytes.
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
        const uint8_t marker = jpeg[i + 1];
        const size_t len = static_cast<size_t>(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (marker == 0xDA) break;  // start of scan: the rest is entropy data
        if (marker != 0xC4) out.insert(out.end(), jpeg.begin() + i, jpeg.begin() + i + 2 + len);
        i += 2 + len;
    }
    out.insert(out.end(), jpeg.begin() + i, jpeg.end());
    return out;
}

std::vector<uint8_t> encodeBitmap(const Rgb& img, const BitmapLayout& layout) {
    // Rows are padded to a multiple of 4 bytes: width 5 gives 15 bytes, rounded up to 16.
    const size_t stride = (static_cast<size_t>(img.width) * 3 + 3) / 4 * 4;
    // The 14-byte file header comes first, then the info header, then the gap bytes.
    const uint32_t offBits = 14 + layout.infoSize + layout.gap;
    const size_t pixels = stride * static_cast<size_t>(img.height);
    std::vector<uint8_t> b(offBits + pixels + layout.trailing, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, static_cast<uint32_t>(b.size()));
    put32(10, offBits);
    put32(14, layout.infoSize);
    put32(18, static_cast<uint32_t>(img.width));
    // A negative height marks a top-down file; the cast stores its two's complement.
    put32(22, static_cast<uint32_t>(layout.topDown ? -img.height : img.height));
    // One plane and 24 bits per pixel; the compression field at 30 stays 0, meaning uncompressed.
    b[26] = 1;
    b[28] = 24;
    put32(34, static_cast<uint32_t>(pixels));
    put32(38, 2835);  // 72 dpi, which readers ignore
    put32(42, 2835);
    // Gap bytes take the values 0xA0, 0xA1, and so on, in order.
    for (uint32_t i = 0; i < layout.gap; ++i) b[14 + layout.infoSize + i] = static_cast<uint8_t>(0xA0 + i);
    for (int y = 0; y < img.height; ++y) {
        // Bottom-up files store the last image row first, so with height 4, image row 0 goes to
        // file row 3.
        const size_t fileRow = static_cast<size_t>(layout.topDown ? y : img.height - 1 - y);
        uint8_t* row = &b[offBits + fileRow * stride];
        // Each pixel is written blue, green, red, the reverse of the Rgb order.
        for (int x = 0; x < img.width; ++x)
            for (int k = 0; k < 3; ++k) row[x * 3 + k] = img.at(x, y)[2 - k];
        for (size_t i = static_cast<size_t>(img.width) * 3; i < stride; ++i) row[i] = layout.padding;
    }
    for (uint32_t i = 0; i < layout.trailing; ++i) b[offBits + pixels + i] = 0xEE;
    return b;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open or a failed write both leave the stream bad, so this one check covers both.
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A missing or unreadable file gives an empty vector, which looks the same as an empty file.
    if (!f) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace testjpeg
