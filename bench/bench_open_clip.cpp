// Opening a clip of 32767 frames (header test and frame table) against one
// sequential read of the same file. Run by hand: bench_open_clip [frames] [runs]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "kvr_fixture.h"
#include "separate_mjpg.h"
#include "services.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The whole file read front to back in large blocks: the least any reader of it
// has to do.
size_t readSequentially(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    std::vector<char> buf(1 << 20);
    size_t total = 0, got = 0;
    while ((got = std::fread(buf.data(), 1, buf.size(), f)) > 0) total += got;
    std::fclose(f);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 32767;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    if (frames < 1 || frames > 32767 || runs < 1) {
        std::fprintf(stderr, "usage: bench_open_clip [frames 1..32767] [runs]\n");
        return 2;
    }

    // A few tiny distinct frames, odd and even sizes, cycled through the clip.
    kvrfix::SceneOptions s;
    s.width = 32;
    s.height = 24;
    s.frames = 4;
    s.motionFrames = {1, 2, 3};
    s.parity = kvrfix::Parity::Alternate;
    const auto distinct = kvrfix::renderFrames(s);
    std::vector<std::vector<uint8_t>> all;
    all.reserve(frames);
    for (int k = 0; k < frames; ++k) all.push_back(distinct[k % distinct.size()]);
    kvrfix::ClipOptions o;
    o.width = 32;
    o.height = 24;
    const auto clip = kvrfix::buildClip(all, o);

    const auto dir = std::filesystem::temp_directory_path() / ("bench-open-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "big.kvr").string();
    kvrfix::writeFile(path, clip.bytes);
    qtk::setProgramFolder(dir.string());

    double bestOpen = 1e9, bestRead = 1e9;
    int16_t count = 0;
    size_t bytes = readSequentially(path);  // warm the page cache for both
    for (int r = 0; r < runs; ++r) {
        auto t0 = Clock::now();
        bytes = readSequentially(path);
        auto t1 = Clock::now();
        quarrow::ViewerState st;
        const bool ok = quarrow::InitialAviInfo(st, path);
        count = ok ? quarrow::SaveAviChunk(st, path) : 0;
        auto t2 = Clock::now();
        bestRead = std::min(bestRead, seconds(t0, t1));
        bestOpen = std::min(bestOpen, seconds(t1, t2));
    }
    std::filesystem::remove_all(dir);

    if (count != frames || bytes != clip.bytes.size()) {
        std::fprintf(stderr, "open found %d frames of %d, read %zu of %zu bytes\n", count, frames, bytes,
                     clip.bytes.size());
        return 1;
    }
    std::printf("clip: %d frames, %zu bytes; best of %d runs\n", frames, bytes, runs);
    std::printf("sequential read:           %8.3f ms\n", bestRead * 1e3);
    std::printf("InitialAviInfo + SaveAviChunk: %8.3f ms\n", bestOpen * 1e3);
    std::printf("ratio open / read: %.2f\n", bestOpen / bestRead);
    return 0;
}
