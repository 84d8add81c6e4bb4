// TOWMV of 200 frames of a 640 x 480 clip against ffmpeg encoding the same
// clip to WMV8 at 4 frames per second, single-threaded, in the same run.
// Prints the best of three runs of each and their ratio (target: at most 1.2).
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kvr_fixture.h"
#include "reelkit.h"

namespace {

// steady_clock cannot jump with system clock changes, so the differences stay valid timings.
double seconds(const std::chrono::steady_clock::time_point& since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Keeps the shortest of three runs; the first failed run returns -1 at once, and the 1e30 start
// means any successful run replaces it.
template <class F>
double bestOf3(F&& f) {
    double best = 1e30;
    for (int i = 0; i < 3; ++i) {
        const auto t = std::chrono::steady_clock::now();
        if (!f()) return -1;
        const double s = seconds(t);
        if (s < best) best = s;
    }
    return best;
}

}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() / "bench-towmv";
    std::filesystem::create_directories(dir);
    const std::string clip = (dir / "clip.kvr").string();
    const std::string ours = (dir / "towmv.wmv").string();
    const std::string theirs = (dir / "ffmpeg.wmv").string();

    kvrfix::SceneOptions scene;
    scene.width = 640;
    scene.height = 480;
    scene.frames = 200;
    scene.quality = 85;
    scene.motionFrames = {20, 60, 100, 140, 180};
    kvrfix::ClipOptions options;
    options.width = 640;
    options.height = 480;
    options.fps = 4.0;  // so "-r 4" keeps every frame of the clip
    kvrfix::writeFile(clip, kvrfix::buildSceneClip(scene, options).bytes);

    // RTLD_NOW resolves every symbol at load time, so an unresolved dependency fails here rather
    // than during a timed run.
    void* lib = dlopen(REELKIT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    auto towmv = lib ? reinterpret_cast<TOWMV_function>(dlsym(lib, "TOWMV")) : nullptr;
    if (!towmv) {
        std::fprintf(stderr, "cannot load TOWMV from %s\n", REELKIT_LIBRARY);
        return 1;
    }

    // A run counts only when TOWMV returns 1; each run overwrites the same output file.
    const double tOurs = bestOf3([&] { return towmv(clip.c_str(), ours.c_str(), 1, 0, 200, 640, 480) == 1; });
    auto ffmpeg = [&](const std::string& extra) {
        const std::string cmd = "ffmpeg -nostdin -v error -y -threads 1 -i '" + clip +
                                "' -frames:v 200 -r 4 -c:v wmv2 " + extra + " '" + theirs + "'";
        // A zero status from std::system means the command ran and exited cleanly; -y lets every
        // run overwrite the previous output.
        return bestOf3([&] { return std::system(cmd.c_str()) == 0; });
    };
    const double tBase = ffmpeg("");
    // Matching the 1000 kbit/s of profile 1 gives a second comparison at an equal bit rate.
    const double tSameRate = ffmpeg("-b:v 1000k -g 12");
    if (tOurs < 0 || tBase < 0 || tSameRate < 0) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    std::printf("TOWMV, 200 frames 640x480, profile 1 (1000 kbit/s): %.3f s\n", tOurs);
    std::printf("ffmpeg -threads 1 ... -r 4 -c:v wmv2 (its default 200 kbit/s): %.3f s\n", tBase);
    std::printf("ffmpeg -threads 1 ... -r 4 -c:v wmv2 -b:v 1000k -g 12: %.3f s\n", tSameRate);
    // For example, 1.2 s against 1.0 s prints 1.20, exactly at the target.
    std::printf("ratio TOWMV / ffmpeg: %.2f (target <= 1.2)\n", tOurs / tBase);
    std::printf("ratio TOWMV / ffmpeg at the same bit rate: %.2f\n", tOurs / tSameRate);
    // Only reached on success; the failure returns above leave the folder in place.
    std::filesystem::remove_all(dir);
    return 0;
}
