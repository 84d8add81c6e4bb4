// Clips made by TOAVI from real JPEG frames, checked by a real client:
// ffprobe must see an MJPG AVI at 5 frames per second with the right frame
// count, ffmpeg must decode every frame without an error, and the frames must
// be the source's bytes (per-packet MD5 of both files).
#include "kvr_fixture.h"
#include "reelkit.h"
#include "reelkit_testing.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <sstream>

using namespace rktest;

namespace {

struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs a shell command, its standard error folded into the output.
CommandResult run(const std::string& command)
{
    CommandResult r;
    // The " 2>&1" suffix makes the shell send ffmpeg's error messages into the captured output, so
    // failed expectations can print them.
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        r.output.append(buffer, n);
    int status = pclose(p);
    // A command killed by a signal reports -1, the same as a failed popen. A command the shell
    // cannot find exits with 127, which callers treat as failure.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Single quotes keep a path that contains spaces as one shell word.
std::string quoted(const std::string& path)
{
    return "'" + path + "'";
}

// With noprint_wrappers, ffprobe prints one "key=value" line per entry, and each line is split at
// its first '='. A key that was never printed reads back as an empty string through operator[], so
// its expectation fails. -count_frames adds nb_read_frames, counted by reading the stream, next to
// the header's nb_frames.
std::map<std::string, std::string> probe(const std::string& path)
{
    CommandResult r = run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                "format=format_name:stream=codec_name,r_frame_rate,nb_frames,nb_read_frames,width,height "
                "-of default=noprint_wrappers=1 " + quoted(path));
    EXPECT_EQ(r.status, 0) << r.output;
    std::map<std::string, std::string> fields;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

// Size and MD5 of every video packet, in order, as the demuxer hands them out.
std::vector<std::string> packetDigests(const std::string& path)
{
    // "-c copy" makes framemd5 hash the packets exactly as stored, not decoded pictures. Clips
    // that carry the same JPEG bytes therefore give equal digests.
    CommandResult r = run("ffmpeg -v error -i " + quoted(path) + " -map 0:v -c copy -f framemd5 -");
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<std::string> digests;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        // framemd5 starts its output with header lines that begin with '#'.
        if (line.empty() || line[0] == '#')
            continue;
        // stream, dts, pts, duration, size, md5
        std::vector<std::string> fields;
        std::istringstream parts(line);
        std::string field;
        while (std::getline(parts, field, ','))
            fields.push_back(field.substr(field.find_first_not_of(' ')));
        if (fields.size() == 6)
            digests.push_back(fields[4] + " " + fields[5]);
    }
    return digests;
}

TOAVI_function loadToavi()
{
    // The library is opened once per process, and the static handle keeps it loaded. A missing
    // library or symbol yields nullptr, and the test then prints dlerror().
    static void* handle = dlopen(REELKIT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    return handle != nullptr ? reinterpret_cast<TOAVI_function>(dlsym(handle, "TOAVI")) : nullptr;
}

class ToaviInFfmpeg : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // If either tool is missing, tools_ stays false and SetUp skips every test.
        if (run("ffprobe -version").status != 0 || run("ffmpeg -version").status != 0)
            return;
        tools_ = true;
        dir_ = new TempDir;
        kvrfix::SceneOptions scene;
        scene.width = 160;
        scene.height = 120;
        scene.frames = 100;
        scene.motionFrames = {20, 40, 60};
        scene.parity = kvrfix::Parity::Alternate;  // odd frames exercise the pad bytes
        kvrfix::writeFile(dir_->file("source.kvr"), kvrfix::buildSceneClip(scene).bytes);
        // The source's digests are computed once and give the expected slice for every range.
        sourceDigests_ = new std::vector<std::string>(packetDigests(dir_->file("source.kvr")));
    }
    static void TearDownTestSuite()
    {
        delete sourceDigests_;
        delete dir_;
    }
    void SetUp() override
    {
        if (!tools_)
            GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
        // 100 matches scene.frames above.
        ASSERT_EQ(sourceDigests_->size(), 100u) << "the fixture clip itself must read as 100 packets";
    }

    static inline bool tools_ = false;
    static inline TempDir* dir_ = nullptr;
    static inline std::vector<std::string>* sourceDigests_ = nullptr;
};

struct Range {
    int32_t first;
    int32_t count;
};

TEST_F(ToaviInFfmpeg, ExportedClipsOpenDecodeAndKeepTheBytes)
{
    TOAVI_function toavi = loadToavi();
    ASSERT_NE(toavi, nullptr) << dlerror();
    // The ranges cover a middle run, the whole clip, only the last frame, and a short run starting
    // on an odd frame. Each needs first + count <= 100 for the slice below.
    for (Range range : {Range{10, 50}, Range{0, 100}, Range{99, 1}, Range{1, 2}}) {
        SCOPED_TRACE("first " + std::to_string(range.first) + ", count " + std::to_string(range.count));
        // Every range has a different first, so no export overwrites another.
        const std::string out = dir_->file("out-" + std::to_string(range.first) + ".kvr");
        // TOAVI is expected to return 1 on success. 160 x 120 matches the fixture's scene.
        ASSERT_EQ(toavi(dir_->file("source.kvr").c_str(), out.c_str(), range.first, range.count, 160, 120), 1);

        auto fields = probe(out);
        EXPECT_EQ(fields["format_name"], "avi");
        EXPECT_EQ(fields["codec_name"], "mjpeg");
        EXPECT_EQ(fields["r_frame_rate"], "5/1");
        EXPECT_EQ(fields["width"], "160");
        EXPECT_EQ(fields["height"], "120");
        EXPECT_EQ(fields["nb_frames"], std::to_string(range.count));
        EXPECT_EQ(fields["nb_read_frames"], std::to_string(range.count));

        // -xerror makes ffmpeg stop with a failing status at the first decode error, and "-f null"
        // discards the decoded frames. With "-v error", a clean decode prints nothing.
        CommandResult decode = run("ffmpeg -v error -xerror -i " + quoted(out) + " -f null -");
        EXPECT_EQ(decode.status, 0);
        EXPECT_EQ(decode.output, "") << "ffmpeg reported errors while decoding";

        // For Range{10, 50}, the expected digests are source packets 10 through 59.
        std::vector<std::string> expected(sourceDigests_->begin() + range.first,
                                          sourceDigests_->begin() + range.first + range.count);
        EXPECT_EQ(packetDigests(out), expected);
    }
}

}  // namespace
