// TOAVI and TOWMV through libreelkit.so, called in this process as the viewer
// calls them: once a call has returned, well or not, the process holds no
// descriptor and no mapping of the source clip or of the target. A file still
// held would stay busy for the user (not removable on some filesystems, its
// space not given back when it is deleted) for as long as the viewer runs.
#include "reelkit.h"
#include "reelkit_library.h"
#include "reelkit_testing.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace rktest;

namespace {

namespace fs = std::filesystem;

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;
constexpr int32_t kFrames = 4;

// Every descriptor target and mapped file of this process that lies in
// `folder` (a file deleted while held shows with " (deleted)" after it).
std::vector<std::string> heldIn(const std::string& folder)
{
    std::vector<std::string> held;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(e.path(), ec).string();
        if (!ec && target.find(folder) != std::string::npos)
            held.push_back("fd " + e.path().filename().string() + " -> " + target);
    }
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(folder) != std::string::npos)
            held.push_back("map " + line);
    return held;
}

std::string listed(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& l : lines)
        all += l + "\n";
    return all;
}

// The check itself sees a held descriptor and a held mapping, so that an
// empty list after a call means nothing is held, not that nothing was seen.
TEST(KeptFiles, TheCheckSeesADescriptorAndAMappingOfAFileInTheFolder)
{
    TempDir dir;
    const std::string folder = fs::canonical(dir.path()).string();
    const std::string path = folder + "/held.kvr";
    writeFile(path, Bytes(4096, 1));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* view = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(view, MAP_FAILED);
    const std::vector<std::string> held = heldIn(folder);
    ::munmap(view, 4096);
    ::close(fd);
    ASSERT_EQ(held.size(), 2u) << listed(held);
    EXPECT_EQ(held[0].rfind("fd ", 0), 0u) << held[0];
    EXPECT_EQ(held[1].rfind("map ", 0), 0u) << held[1];
    EXPECT_TRUE(heldIn(folder).empty());
}

enum class Format { Kvr, Wmv };

struct Case {
    const char* name;
    Format format;
    // Makes the call's source and target from the folder's good clip; the
    // limit, when not 0, is the size no file may grow past during the call.
    std::function<void(const std::string& folder, std::string& source, std::string& target)> arrange;
    rlim_t sizeLimit;
    int result;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class KeptFilesAfterAnExport : public ::testing::TestWithParam<Case> {};

TEST_P(KeptFilesAfterAnExport, NoDescriptorOrMappingOfSourceOrTargetIsLeft)
{
    const Case& c = GetParam();
    ASSERT_NE(exports().toavi, nullptr) << dlerror();
    ASSERT_NE(exports().towmv, nullptr);
    TempDir dir;
    // The names as /proc shows them: without any link on the way.
    const std::string folder = fs::canonical(dir.path()).string();
    kvrfix::SceneOptions scene;
    scene.width = kWidth;
    scene.height = kHeight;
    scene.frames = kFrames;
    kvrfix::writeFile(folder + "/clip.kvr", kvrfix::buildSceneClip(scene).bytes);
    std::string source = folder + "/clip.kvr";
    std::string target = folder + (c.format == Format::Kvr ? "/out.kvr" : "/out.wmv");
    c.arrange(folder, source, target);
    ASSERT_TRUE(heldIn(folder).empty()) << listed(heldIn(folder));

    int result = -1;
    {
        std::optional<FileSizeLimit> limit;
        if (c.sizeLimit != 0)
            limit.emplace(c.sizeLimit);
        result = c.format == Format::Kvr
                     ? exports().toavi(source.c_str(), target.c_str(), 0, kFrames, kWidth, kHeight)
                     : exports().towmv(source.c_str(), target.c_str(), 1, 0, kFrames, kWidth, kHeight);
    }

    EXPECT_EQ(result, c.result);
    const std::vector<std::string> held = heldIn(folder);
    EXPECT_TRUE(held.empty()) << listed(held);
}

const auto kAsIs = [](const std::string&, std::string&, std::string&) {};
const auto kSourceMissing = [](const std::string& folder, std::string& source, std::string&) {
    source = folder + "/missing.kvr";
};
const auto kTargetFolderMissing = [](const std::string& folder, std::string&, std::string& target) {
    target = folder + "/none/" + fs::path(target).filename().string();
};

INSTANTIATE_TEST_SUITE_P(
    Exports, KeptFilesAfterAnExport,
    ::testing::Values(Case{"KvrWritten", Format::Kvr, kAsIs, 0, 1},
                      Case{"KvrFromMissingSource", Format::Kvr, kSourceMissing, 0, 0},
                      Case{"KvrIntoMissingFolder", Format::Kvr, kTargetFolderMissing, 0, 0},
                      Case{"KvrOnAFullDisk", Format::Kvr, kAsIs, 1500, 0},
                      Case{"WmvWritten", Format::Wmv, kAsIs, 0, 1},
                      Case{"WmvFromMissingSource", Format::Wmv, kSourceMissing, 0, 0},
                      Case{"WmvIntoMissingFolder", Format::Wmv, kTargetFolderMissing, 0, 0},
                      Case{"WmvOnAFullDisk", Format::Wmv, kAsIs, 1500, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
