// JPG_TO_BMP of a 640 x 480 and a 1280 x 720 frame, at the frame's own size,
// against a bare TurboJPEG decode of the same bytes into a BGR buffer (a
// decompressor kept across calls). Run by hand:
//   bench_jpg_to_bmp [calls per round] [rounds]
// Prints the median time per call of each and their ratio; the target is at
// most 1.5 (reading the file and writing the bitmap are the only extra work).
#include <dlfcn.h>
#include <stdlib.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using JpgToBmp = int32_t (*)(const char*, const char*, int32_t, int32_t);

// Foliage-like texture: soft light over noise at two scales, so the encoder
// has detail in every block, as in a camera frame.
std::vector<uint8_t> texturedFrame(int w, int h) {
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    uint32_t state = 2463534242u;
    auto noise = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<int>(state & 31) - 16;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double light = 0.6 + 0.4 * std::sin(x * 0.013) * std::cos(y * 0.021);
            const int leaf = ((x / 7 + y / 5) % 3) * 12;
            uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = static_cast<uint8_t>(std::clamp(static_cast<int>(90 * light) + leaf + noise(), 0, 255));
            p[1] = static_cast<uint8_t>(std::clamp(static_cast<int>(150 * light) + leaf + noise(), 0, 255));
            p[2] = static_cast<uint8_t>(std::clamp(static_cast<int>(70 * light) + noise(), 0, 255));
        }
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> jpeg;
    if (tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 85, 0) == 0)
        jpeg.assign(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return jpeg;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 20;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
    if (calls < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_jpg_to_bmp [calls per round] [rounds]\n");
        return 2;
    }
    void* lib = dlopen(STILLKIT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    auto jpgToBmp = lib ? reinterpret_cast<JpgToBmp>(dlsym(lib, "JPG_TO_BMP")) : nullptr;
    if (jpgToBmp == nullptr) {
        std::fprintf(stderr, "cannot load JPG_TO_BMP from %s\n", STILLKIT_LIBRARY);
        return 1;
    }
    std::string dir = (std::filesystem::temp_directory_path() / "bench-stillkit-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string jpgPath = dir + "/Temp.jpg", bmpPath = dir + "/1.bmp";
    tjhandle tj = tjInitDecompress();
    int worst = 0;

    for (auto [w, h] : {std::pair{640, 480}, std::pair{1280, 720}}) {
        const std::vector<uint8_t> jpeg = texturedFrame(w, h);
        std::ofstream(jpgPath, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                       static_cast<std::streamsize>(jpeg.size()));
        std::vector<uint8_t> bgr(static_cast<size_t>(w) * h * 3);
        std::vector<double> bare, ours;
        for (int r = 0; r < rounds; ++r) {
            auto t0 = Clock::now();
            for (int i = 0; i < calls; ++i)
                if (tjDecompress2(tj, jpeg.data(), jpeg.size(), bgr.data(), w, 0, h, TJPF_BGR, 0) != 0) return 1;
            auto t1 = Clock::now();
            for (int i = 0; i < calls; ++i) jpgToBmp(jpgPath.c_str(), bmpPath.c_str(), w, h);
            auto t2 = Clock::now();
            bare.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count() / calls);
            ours.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count() / calls);
        }
        if (!std::filesystem::exists(bmpPath)) {
            std::fprintf(stderr, "JPG_TO_BMP wrote no bitmap\n");
            return 1;
        }
        const double ratio = median(ours) / median(bare);
        std::printf("%4d x %-4d  jpeg %6zu bytes  bare decode %7.3f ms  JPG_TO_BMP %7.3f ms  ratio %.2f (target <= 1.5)\n",
                    w, h, jpeg.size(), median(bare), median(ours), ratio);
        worst = ratio > 1.5 ? 1 : worst;
    }
    tjDestroy(tj);
    std::filesystem::remove_all(dir);
    return worst;
}
