// Motion search speed: frames per second of a forward search without a hit
// through a clip (extract, JPG_TO_BMP, analysis per frame) at 640 x 480,
// 1280 x 720 and 3840 x 2160, on noisy camera-like frames and on low-detail
// frames (which decode fast, so the work around the decode weighs most),
// against two baselines measured in the same run on the same frames: a bare
// TurboJPEG decode of each frame, and ffmpeg's scene detection on one thread.
// The last column gives search / decode by processor time (user and kernel)
// of the one thread, which a busy machine disturbs less. The target: the
// search at least 0.6 times as fast as the bare decode at
// 640 x 480 and 1280 x 720, and at least 0.5 times at 3840 x 2160. (Every
// frame goes through the bitmap file with plain writes and reads, a copy each
// way that a mapping would save; no mapping is used, since a file another
// process cuts kills whoever touches a mapping of it.)
//
// Run by hand from the build's bin folder (STILLKIT is taken from beside the
// benchmark): bench_search [frames] [runs] [size filter, e.g. 3840]
// The 3840 x 2160 clips have a quarter of the frames (at least 2).
#include <QApplication>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analyse_bmp.h"
#include "form1.h"
#include "kvr_fixture.h"
#include "scripted_modal.h"
#include "services.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Processor time of this thread (user and kernel): on a shared machine it
// moves far less with the load than the elapsed time does.
double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
double lastCpu = 0;  // processor time of the last bareDecode or search

// What any reader of the frames has to do at least: decode each one into a
// bottom-up BGR picture with rows padded to 4 bytes, as STILLKIT's bitmap has.
double bareDecode(const std::vector<std::vector<uint8_t>>& frames, int width, int height) {
    std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), tjDestroy);
    const int pitch = (width * 3 + 3) / 4 * 4;
    std::vector<unsigned char> out(static_cast<size_t>(pitch) * height);
    const double c0 = threadCpuSeconds();
    const auto t0 = Clock::now();
    for (const auto& f : frames) {
        int w = 0, h = 0, sub = 0, cs = 0;
        if (tjDecompressHeader3(tj.get(), f.data(), f.size(), &w, &h, &sub, &cs) != 0 ||
            tjDecompress2(tj.get(), f.data(), f.size(), out.data(), width, pitch, height, TJPF_BGR, TJFLAG_BOTTOMUP) != 0) {
            std::fprintf(stderr, "decode failed: %s\n", tjGetErrorStr2(tj.get()));
            std::exit(1);
        }
    }
    lastCpu = threadCpuSeconds() - c0;
    return seconds(t0, Clock::now());
}

double ffmpegSceneDetect(const std::string& clip) {
    const std::string cmd = "ffmpeg -v error -nostdin -threads 1 -i '" + clip + "' -vf scdet -f null - >/dev/null 2>&1";
    const auto t0 = Clock::now();
    const int rc = std::system(cmd.c_str());
    const double t = seconds(t0, Clock::now());
    return rc == 0 ? t : -1.0;
}

// Time spent inside JPG_TO_BMP during the last search.
double renderSeconds = 0;

// The forward search from frame 0 through the whole clip.
double search(quarrow::Form1& form, int frames) {
    form.imgBegin_Click();
    renderSeconds = 0;
    const double c0 = threadCpuSeconds();
    const auto t0 = Clock::now();
    form.imgRightSearch_Click();
    const double t = seconds(t0, Clock::now());
    lastCpu = threadCpuSeconds() - c0;
    if (form.st.window.CurFrame != -1 || form.st.form.MarkedImageShown) {
        std::fprintf(stderr, "the search did not run through the %d frames without a hit (frame %d)\n", frames,
                     form.st.window.CurFrame);
        std::exit(1);
    }
    return t;
}

// A smooth picture with little detail (a soft gradient and a few broad
// bands), moving slightly from frame to frame: consecutive frames differ by
// far less than any threshold, so the search runs through without a hit.
std::vector<std::vector<uint8_t>> lowDetailFrames(int w, int h, int count) {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int k = 0; k < count; ++k) {
        uint8_t* p = rgb.data();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x, p += 3) {
                const int band = ((x + 3 * k) * 8 / w) * 6;
                const int lum = 60 + y * 100 / h + x * 40 / w + band;
                p[0] = static_cast<uint8_t>(lum);
                p[1] = static_cast<uint8_t>(lum + 10);
                p[2] = static_cast<uint8_t>(lum * 4 / 5);
            }
        frames.push_back(kvrfix::encodeJpeg(rgb.data(), w, h, 75));
    }
    return frames;
}

std::string selfFolder() {
    return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 200;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::string only = argc > 3 ? argv[3] : "";
    if (frames < 2 || frames > 32767 || runs < 1) {
        std::fprintf(stderr, "usage: bench_search [frames 2..32767] [runs]\n");
        return 2;
    }
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::string stillkit = selfFolder() + "/libstillkit.so";
    if (!std::filesystem::exists(stillkit)) {
        std::fprintf(stderr, "no %s\n", stillkit.c_str());
        return 1;
    }
    int qargc = 1;
    QApplication app(qargc, argv);
    qtk::setQuitWhenLastFormUnloads(false);
    qtk::ScriptedModalScope modal;

    const auto dir = std::filesystem::temp_directory_path() / ("bench-search-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::create_symlink(stillkit, dir / "libstillkit.so");
    qtk::setProgramFolder(dir.string());
    quarrow::setJpgToBmp([](const char* jpg, const char* bmp, int32_t w, int32_t h) {
        const auto t0 = Clock::now();
        const int32_t r = quarrow::stillkitJpgToBmp(jpg, bmp, w, h);
        renderSeconds += seconds(t0, Clock::now());
        return r;
    });

    std::printf("forward search without a hit, %d frames (a quarter at 3840x2160), best of %d runs\n", frames, runs);
    std::printf("%-10s %-7s %12s %12s %12s %14s %14s %16s %12s\n", "size", "frames", "search fps", "decode fps",
                "ffmpeg fps", "search/decode", "search/ffmpeg", "JPG_TO_BMP share", "(cpu s/d)");
    bool met = true;
    struct Case {
        int w, h;
        bool lowDetail;
        double target;
    };
    const Case cases[] = {{640, 480, false, 0.6},   {640, 480, true, 0.6},   {1280, 720, false, 0.6},
                          {1280, 720, true, 0.6},   {3840, 2160, false, 0.5}, {3840, 2160, true, 0.5}};
    for (const Case& cs : cases) {
        const int w = cs.w, h = cs.h;
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        if (!only.empty() && size.find(only) == std::string::npos) continue;
        const int count = w * h > 1280 * 720 ? std::max(2, frames / 4) : frames;
        // A few distinct frames, cycled: consecutive frames differ by noise or
        // a slight shift alone, so the search runs through without a hit.
        std::vector<std::vector<uint8_t>> distinct;
        if (cs.lowDetail) {
            distinct = lowDetailFrames(w, h, 8);
        } else {
            kvrfix::SceneOptions s;
            s.width = w, s.height = h, s.frames = 8;
            distinct = kvrfix::renderFrames(s);
        }
        std::vector<std::vector<uint8_t>> encoded;
        for (int k = 0; k < count; ++k) encoded.push_back(distinct[static_cast<size_t>(k) % distinct.size()]);
        kvrfix::ClipOptions o;
        o.width = static_cast<uint32_t>(w), o.height = static_cast<uint32_t>(h);
        const std::string clip = (dir / ("clip" + size + (cs.lowDetail ? "low" : "noisy") + ".kvr")).string();
        kvrfix::writeFile(clip, kvrfix::buildClip(encoded, o).bytes);

        quarrow::Form1 form;
        form.show();
        modal->answerOpen(clip);
        form.imgFile_Click();
        if (!form.st.window.AviLoaded) {
            std::fprintf(stderr, "the clip did not open\n");
            return 1;
        }
        form.st.area.ImageSearchRect = quarrow::RECT{0, 0, w, h};

        double bestSearch = 1e9, bestDecode = 1e9, bestFfmpeg = 1e9, renderShare = 0, cpuSearch = 1e9, cpuDecode = 1e9;
        for (int r = 0; r < runs; ++r) {
            bestDecode = std::min(bestDecode, bareDecode(encoded, w, h));
            cpuDecode = std::min(cpuDecode, lastCpu);
            const double t = search(form, count);
            cpuSearch = std::min(cpuSearch, lastCpu);
            if (t < bestSearch) bestSearch = t, renderShare = renderSeconds / t;
            const double f = ffmpegSceneDetect(clip);
            if (f < 0) {
                std::fprintf(stderr, "ffmpeg failed on %s\n", clip.c_str());
                return 1;
            }
            bestFfmpeg = std::min(bestFfmpeg, f);
        }
        form.unload();

        const double searchFps = count / bestSearch, decodeFps = count / bestDecode, ffmpegFps = count / bestFfmpeg;
        std::printf("%-10s %-7s %12.1f %12.1f %12.1f %14.2f %14.2f %15.0f%% %12.2f\n", size.c_str(),
                    cs.lowDetail ? "low" : "noisy", searchFps, decodeFps, ffmpegFps, searchFps / decodeFps,
                    searchFps / ffmpegFps, renderShare * 100, cpuDecode / cpuSearch);
        std::fflush(stdout);
        met = met && searchFps / decodeFps >= cs.target;
    }
    std::printf("target search/decode >= 0.60 (0.50 at 3840x2160): %s\n", met ? "met" : "NOT met");
    std::filesystem::remove_all(dir);
    return 0;
}
