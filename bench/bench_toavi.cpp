// TOAVI of 200 frames of a 1280 x 720 clip against a plain copy of the same
// bytes (read and write in 1 MiB blocks). Run by hand:
//   bench_toavi [frames] [runs] [hole GiB]
// Prints the median wall-clock time of each and their ratio (the target is at
// most 1.5), and the same for the CPU time of the process, which a busy
// machine disturbs less. A second row times TOAVI of the same clip made
// longer by a hole after its index (8 GiB unless told) against TOAVI of the
// clip itself: crossing the hole should cost a few seeks, not a read of it.
#include "kvr_fixture.h"
#include "reelkit.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double cpuNow()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The least any export of these bytes has to do: read them and write them.
size_t plainCopy(const std::string& from, const std::string& to)
{
    int in = open(from.c_str(), O_RDONLY);
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> buffer(1 << 20);
    size_t total = 0;
    ssize_t got;
    while (in >= 0 && out >= 0 && (got = read(in, buffer.data(), buffer.size())) > 0) {
        if (write(out, buffer.data(), static_cast<size_t>(got)) != got)
            break;
        total += static_cast<size_t>(got);
    }
    if (in >= 0)
        close(in);
    if (out >= 0)
        close(out);
    return total;
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 200;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 15;
    const int holeGib = argc > 3 ? std::atoi(argv[3]) : 8;
    if (frames < 1 || frames > 32767 || runs < 1 || holeGib < 1) {
        std::fprintf(stderr, "usage: bench_toavi [frames 1..32767] [runs] [hole GiB]\n");
        return 2;
    }
    void* library = dlopen(REELKIT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    auto toavi = library ? reinterpret_cast<TOAVI_function>(dlsym(library, "TOAVI")) : nullptr;
    if (toavi == nullptr) {
        std::fprintf(stderr, "cannot load TOAVI from %s\n", REELKIT_LIBRARY);
        return 1;
    }

    // 25 distinct 1280 x 720 frames, cycled; odd and even sizes.
    kvrfix::SceneOptions scene;
    scene.width = 1280;
    scene.height = 720;
    scene.frames = 25;
    scene.motionFrames = {5, 10, 15, 20};
    scene.parity = kvrfix::Parity::Alternate;
    const auto distinct = kvrfix::renderFrames(scene);
    std::vector<std::vector<uint8_t>> all;
    for (int k = 0; k < frames; ++k)
        all.push_back(distinct[static_cast<size_t>(k) % distinct.size()]);
    kvrfix::ClipOptions options;
    options.width = 1280;
    options.height = 720;
    const auto clip = kvrfix::buildClip(all, options);

    const auto dir = std::filesystem::temp_directory_path() / ("bench-toavi-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string source = (dir / "source.kvr").string();
    const std::string exported = (dir / "export.kvr").string();
    const std::string copied = (dir / "copy.kvr").string();
    kvrfix::writeFile(source, clip.bytes);

    std::vector<double> exportTimes, copyTimes, exportCpu, copyCpu;
    int result = 0;
    size_t copiedBytes = 0;
    for (int r = 0; r < runs + 1; ++r) {  // the first round warms the caches
        auto start = Clock::now();
        double cpu = cpuNow();
        result = toavi(source.c_str(), exported.c_str(), 0, frames, 1280, 720);
        const double exportTime = since(start), exportCpuTime = cpuNow() - cpu;
        start = Clock::now();
        cpu = cpuNow();
        copiedBytes = plainCopy(source, copied);
        const double copyTime = since(start), copyCpuTime = cpuNow() - cpu;
        if (r > 0) {
            exportTimes.push_back(exportTime);
            copyTimes.push_back(copyTime);
            exportCpu.push_back(exportCpuTime);
            copyCpu.push_back(copyCpuTime);
        }
    }
    const auto exportedBytes = std::filesystem::file_size(exported);

    // The same clip with a hole after its index: a file made longer than its
    // data. A few rounds only, since reading through the hole takes seconds.
    const std::string holed = (dir / "holed.kvr").string();
    kvrfix::writeFile(holed, clip.bytes);
    std::filesystem::resize_file(holed, clip.bytes.size() + (uintmax_t{1} << 30) * static_cast<uintmax_t>(holeGib));
    std::vector<double> holedTimes, plainTimes;
    int holedResult = 0;
    for (int r = 0; r < std::min(runs, 5); ++r) {
        auto start = Clock::now();
        holedResult = toavi(holed.c_str(), exported.c_str(), 0, frames, 1280, 720);
        holedTimes.push_back(since(start));
        start = Clock::now();
        toavi(source.c_str(), exported.c_str(), 0, frames, 1280, 720);
        plainTimes.push_back(since(start));
    }
    std::filesystem::remove_all(dir);
    if (holedResult != 1) {
        std::fprintf(stderr, "export of the clip with a hole failed\n");
        return 1;
    }
    if (result != 1 || exportedBytes != clip.bytes.size() || copiedBytes != clip.bytes.size()) {
        std::fprintf(stderr, "export failed: result %d, %zu bytes exported, %zu copied, %zu expected\n", result,
                     static_cast<size_t>(exportedBytes), copiedBytes, clip.bytes.size());
        return 1;
    }

    const double t = median(exportTimes), base = median(copyTimes);
    std::printf("TOAVI, %d frames of 1280 x 720 (%.1f MB): %.3f ms (median of %d)\n", frames,
                static_cast<double>(clip.bytes.size()) / 1e6, t * 1e3, runs);
    std::printf("plain copy of the same bytes:          %.3f ms\n", base * 1e3);
    std::printf("ratio TOAVI / copy: %.2f (target <= 1.5)\n", t / base);
    const double tc = median(exportCpu), bc = median(copyCpu);
    std::printf("CPU time: TOAVI %.3f ms, copy %.3f ms, ratio %.2f\n", tc * 1e3, bc * 1e3, tc / bc);
    const double th = median(holedTimes), tp = median(plainTimes);
    std::printf("TOAVI with a %d GiB hole after the index: %.3f ms, without: %.3f ms, ratio %.2f\n", holeGib, th * 1e3,
                tp * 1e3, th / tp);
    return 0;
}
