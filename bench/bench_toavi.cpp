// TOAVI of 200 frames of a 1280 x 720 clip against a plain copy of the same
// bytes (read and write in 1 MiB blocks, beside the copy of the round before,
// renamed over it). Run by hand:
//   bench_toavi [frames] [runs] [hole GiB] [library]
// Prints the median wall-clock time of each and their ratio (the target is at
// most 1.5), and the same for the CPU time of the process, which a busy
// machine disturbs less. A second row times TOAVI of the same clip made
// longer by a hole after its index (8 GiB unless told) against TOAVI of the
// clip itself: crossing the hole should cost a few seeks, not a read of it.
// Then clips whose chunks make the reader's walk long: each TOAVI against
// one read of the same file in 1 MiB blocks, in a round or a few.
// `library` (any last argument that is not a number) is the libreelkit.so to
// load, so an older build can be timed on the same files; by default the
// one built with this program.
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
#include <functional>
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

// The least any export of these bytes has to do: read them, write them
// beside the file they replace and put them in its place. Renamed over a
// file, ext4 allocates the new file's blocks at once, which an export that
// replaces its target whole pays too.
size_t plainCopy(const std::string& from, const std::string& to)
{
    const std::string beside = to + ".new";
    int in = open(from.c_str(), O_RDONLY);
    int out = open(beside.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
    if (out >= 0 && close(out) == 0 && rename(beside.c_str(), to.c_str()) != 0)
        total = 0;
    return total;
}

// Reads the whole file in 1 MiB blocks: what any reader of it has to do.
size_t plainRead(const std::string& path)
{
    int in = open(path.c_str(), O_RDONLY);
    std::vector<char> buffer(1 << 20);
    size_t total = 0;
    ssize_t got;
    while (in >= 0 && (got = read(in, buffer.data(), buffer.size())) > 0)
        total += static_cast<size_t>(got);
    if (in >= 0)
        close(in);
    return total;
}

// 200 small frames of a recording stopped before its sizes and index were
// written, its frame list's size 4, then `bytes` of 8-byte JUNK chunks of no
// data, each followed by `zerosAfter` zero bytes.
std::vector<uint8_t> framesThenEmptyJunk(size_t bytes, size_t zerosAfter)
{
    kvrfix::SceneOptions scene;
    scene.frames = 200;
    scene.motionFrames = {50, 100, 150};
    scene.parity = kvrfix::Parity::Alternate;
    kvrfix::ClipOptions options;
    options.writeIndex = false;
    std::vector<uint8_t> b = kvrfix::buildClip(kvrfix::renderFrames(scene), options).bytes;
    kvrfix::putU32(b, 228, 4);
    const size_t unit = 8 + zerosAfter;
    b.reserve(b.size() + bytes);
    for (size_t n = 0; n < bytes / unit; ++n) {
        const size_t at = b.size();
        b.resize(at + unit, 0);
        kvrfix::putTag(b, at, "JUNK");
    }
    return b;
}

// An indexed clip of `count` copies of one small frame, as this system lays
// it out, each frame chunk's tag but the first and the last one's damaged
// beyond one bit: the first frame confirms the index, so every damaged one
// asks the entries after it whether the index goes on.
std::vector<uint8_t> damagedTagsUnderAnIndex(uint32_t count)
{
    const std::vector<uint8_t> jpeg = kvrfix::plainJpeg(64, 48, 120, 456);
    std::vector<uint8_t> b = kvrfix::buildClip({jpeg}, {}).bytes;  // the header of a finished clip
    b.resize(kvrfix::kHeaderBytes);
    const auto chunkBytes = static_cast<uint32_t>(8 + jpeg.size());
    b.reserve(b.size() + size_t{count} * (chunkBytes + 16) + 8);
    for (uint32_t k = 0; k < count; ++k) {
        const size_t at = b.size();
        b.resize(at + 8);
        kvrfix::putTag(b, at, k == 0 || k + 1 == count ? "00dc" : "zzzz");
        kvrfix::putU32(b, at + 4, static_cast<uint32_t>(jpeg.size()));
        b.insert(b.end(), jpeg.begin(), jpeg.end());
    }
    const auto moviEnd = static_cast<uint32_t>(b.size());
    b.resize(moviEnd + 8 + size_t{count} * 16);
    kvrfix::putTag(b, moviEnd, "idx1");
    kvrfix::putU32(b, moviEnd + 4, count * 16);
    for (uint32_t k = 0; k < count; ++k) {
        const size_t e = moviEnd + 8 + size_t{k} * 16;
        kvrfix::putTag(b, e, "00dc");
        kvrfix::putU32(b, e + 4, kvrfix::kKeyFrameFlag);
        kvrfix::putU32(b, e + 8, kvrfix::kHeaderBytes + k * chunkBytes - kvrfix::kMoviPosition);
        kvrfix::putU32(b, e + 12, static_cast<uint32_t>(jpeg.size()));
    }
    kvrfix::putU32(b, 4, static_cast<uint32_t>(b.size() - 8));
    kvrfix::putU32(b, 48, count);
    kvrfix::putU32(b, 140, count);
    kvrfix::putU32(b, 228, moviEnd - kvrfix::kMoviPosition);
    return b;
}

bool allDigits(const char* s)
{
    for (; *s != '\0'; ++s)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* libraryPath = REELKIT_LIBRARY;
    if (argc > 1 && !allDigits(argv[argc - 1]))
        libraryPath = argv[--argc];
    const int frames = argc > 1 ? std::atoi(argv[1]) : 200;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 15;
    const int holeGib = argc > 3 ? std::atoi(argv[3]) : 8;
    if (argc > 4 || frames < 1 || frames > 32767 || runs < 1 || holeGib < 1) {
        std::fprintf(stderr, "usage: bench_toavi [frames 1..32767] [runs] [hole GiB] [library]\n");
        return 2;
    }
    void* library = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
    auto toavi = library ? reinterpret_cast<TOAVI_function>(dlsym(library, "TOAVI")) : nullptr;
    if (toavi == nullptr) {
        std::fprintf(stderr, "cannot load TOAVI from %s\n", libraryPath);
        return 1;
    }
    std::printf("library: %s\n", libraryPath);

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
    for (const std::string& done : {holed, source, copied})
        std::filesystem::remove(done);
    if (holedResult != 1) {
        std::fprintf(stderr, "export of the clip with a hole failed\n");
        std::filesystem::remove_all(dir);
        return 1;
    }
    if (result != 1 || exportedBytes != clip.bytes.size() || copiedBytes != clip.bytes.size()) {
        std::fprintf(stderr, "export failed: result %d, %zu bytes exported, %zu copied, %zu expected\n", result,
                     static_cast<size_t>(exportedBytes), copiedBytes, clip.bytes.size());
        std::filesystem::remove_all(dir);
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

    // Walks a hostile file makes long. Each is exported whole and timed
    // against one read of its bytes, in up to 3 rounds, or 1 where a round
    // takes over a second; the result is printed, not judged, so an older
    // library can be timed on the same files.
    struct Hostile {
        std::string what;
        std::function<std::vector<uint8_t>()> make;
        int32_t frames;
        int wanted;
    };
    const std::vector<Hostile> hostile = {
        {"200 frames, then 64 MiB of empty JUNK chunks", [] { return framesThenEmptyJunk(size_t{64} << 20, 0); }, 200,
         1},
        {"200 frames, then 16 MiB of empty JUNK chunks each followed by a zero byte",
         [] { return framesThenEmptyJunk(size_t{16} << 20, 1); }, 200, 1},
        {"30000 frames indexed, every tag but the first and last damaged",
         [] { return damagedTagsUnderAnIndex(30000); }, 30000, 0},
        {"60000 frames indexed, every tag but the first and last damaged",
         [] { return damagedTagsUnderAnIndex(60000); }, 60000, 0},
        {"174762 frames indexed, every tag but the first and last damaged",
         [] { return damagedTagsUnderAnIndex(174762); }, 174762, 0},
    };
    const std::string hostilePath = (dir / "hostile.kvr").string();
    for (const Hostile& h : hostile) {
        kvrfix::writeFile(hostilePath, h.make());
        plainRead(hostilePath);  // into the page cache, as for the copy above
        std::vector<double> walkTimes, readTimes;
        int walkResult = -1;
        for (int r = 0; r < 3 && (r == 0 || walkTimes.back() < 1.0); ++r) {
            auto start = Clock::now();
            walkResult = toavi(hostilePath.c_str(), exported.c_str(), 0, h.frames, 320, 240);
            walkTimes.push_back(since(start));
            start = Clock::now();
            plainRead(hostilePath);
            readTimes.push_back(since(start));
        }
        const double tw = median(walkTimes), tr = median(readTimes);
        std::printf("%s (%.1f MB): TOAVI %.3f ms (result %d, wanted %d; median of %zu), one read %.3f ms, ratio %.1f\n",
                    h.what.c_str(), static_cast<double>(std::filesystem::file_size(hostilePath)) / 1e6, tw * 1e3,
                    walkResult, h.wanted, walkTimes.size(), tr * 1e3, tw / tr);
        std::fflush(stdout);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
