// Helpers for the Windows Media tests: a scratch folder per test, running
// ffprobe/ffmpeg on a file, and measuring pictures against each other.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace wmftest {

// A folder that lives as long as the object.
class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "wmf-test-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct RunResult {
    int status = -1;
    std::string out;  // stdout
};

// Runs a shell command, capturing stdout (stderr goes to the test's log).
inline RunResult run(const std::string& cmd) {
    RunResult r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    r.status = pclose(p);
    return r;
}

inline std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < s.size()) {
        size_t end = s.find('\n', start);
        if (end == std::string::npos) end = s.size();
        if (end > start) out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// One ffprobe value of the first video stream ("codec_name", "width", ...).
inline std::string probeVideo(const std::string& file, const std::string& entry,
                              const std::string& extra = "") {
    auto r = run("ffprobe -v error " + extra + " -select_streams v:0 -show_entries stream=" + entry +
                 " -of default=nw=1:nk=1 " + quoted(file));
    auto l = lines(r.out);
    return l.empty() ? std::string() : l.front();
}

inline std::string probeFormat(const std::string& file) {
    auto l = lines(run("ffprobe -v error -show_entries format=format_name -of default=nw=1:nk=1 " +
                       quoted(file))
                       .out);
    return l.empty() ? std::string() : l.front();
}

// Presentation times of the video packets, in seconds as ffprobe prints them.
inline std::vector<double> packetTimes(const std::string& file) {
    std::vector<double> t;
    for (const auto& l : lines(run("ffprobe -v error -select_streams v:0 -show_entries "
                                   "packet=pts_time -of csv=p=0 " + quoted(file))
                                   .out))
        t.push_back(std::atof(l.c_str()));
    return t;
}

// ffmpeg decodes the whole file and reports no error.
inline bool decodesCleanly(const std::string& file) {
    auto r = run("ffmpeg -nostdin -v error -xerror -i " + quoted(file) + " -f null - 2>&1");
    return r.status == 0 && r.out.empty();
}

// Decoded frame `index` of the file as packed RGB, top row first.
inline std::vector<uint8_t> decodeFrameRgb(const std::string& file, int index, int width, int height) {
    auto r = run("ffmpeg -nostdin -v error -i " + quoted(file) + " -vf " + quoted("select=eq(n\\," +
                 std::to_string(index) + ")") + " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    if (r.out.size() != static_cast<size_t>(width) * height * 3) return {};
    return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

// Every decoded frame of the file as packed RGB of width x height, top row
// first, each once; none when ffmpeg fails or gives pictures of another size.
// Without passthrough ffmpeg repeats pictures to fill the rate it guesses,
// and for a video of two frames it guesses 1000 a second.
inline std::vector<std::vector<uint8_t>> decodeFramesRgb(const std::string& file, int width, int height) {
    auto r = run("ffmpeg -nostdin -v error -i " + quoted(file) + " -vsync passthrough -f rawvideo -pix_fmt rgb24 -");
    const size_t one = static_cast<size_t>(width) * height * 3;
    std::vector<std::vector<uint8_t>> frames;
    if (r.status != 0 || one == 0 || r.out.size() % one != 0) return frames;
    for (size_t at = 0; at < r.out.size(); at += one)
        frames.emplace_back(r.out.begin() + static_cast<long>(at), r.out.begin() + static_cast<long>(at + one));
    return frames;
}

// The file is ASF with a Windows Media Video 8 stream of width x height whose
// `frames` pictures lie at k / fps seconds, and ffmpeg decodes it cleanly.
inline void expectWmv(const std::string& file, int width, int height, int frames, double fps = 4) {
    EXPECT_EQ(probeFormat(file), "asf");
    EXPECT_EQ(probeVideo(file, "codec_name"), "wmv2");
    EXPECT_EQ(probeVideo(file, "width"), std::to_string(width));
    EXPECT_EQ(probeVideo(file, "height"), std::to_string(height));
    EXPECT_EQ(probeVideo(file, "nb_read_frames", "-count_frames"), std::to_string(frames));
    const auto times = packetTimes(file);
    ASSERT_EQ(times.size(), static_cast<size_t>(frames));
    for (int k = 0; k < frames; ++k) EXPECT_NEAR(times[k], k / fps, 1e-9) << k;
    EXPECT_TRUE(decodesCleanly(file));
}

// PSNR in dB between two pictures of equal size (infinite for identical ones).
inline double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return -1;
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    if (se == 0) return INFINITY;
    return 10 * std::log10(255.0 * 255.0 / (se / a.size()));
}

}  // namespace wmftest
