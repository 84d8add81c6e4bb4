#include "test_jpeg.h"

#include <turbojpeg.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testjpeg {

namespace {

uint8_t clamp8(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

std::vector<uint8_t> compress(const uint8_t* src, int width, int height, int pixelFormat, int subsamp,
                              int quality) {
    tjhandle tj = tjInitCompress();
    if (tj == nullptr) throw std::runtime_error("tjInitCompress");
    unsigned char* out = nullptr;
    unsigned long size = 0;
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
        cmyk[i * 4 + 3] = k;
    }
    return compress(cmyk.data(), img.width, img.height, TJPF_CMYK, TJSAMP_444, quality);
}

std::vector<uint8_t> withoutHuffmanTables(const std::vector<uint8_t>& jpeg) {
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

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace testjpeg
