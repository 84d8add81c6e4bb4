// TOAVI and TOWMV through libreelkit.so, called in this process as the viewer
// calls them: once a call has returned, well or not, the process holds no
// descriptor and no mapping of the source clip or of the target. A file still
// held would stay busy for the user (not removable on some filesystems, its
// space not given back when it is deleted) for as long as the viewer runs.
#include "reelkit.h"
#include "reelkit_library.h"
#include "reelkit_testing.h"
#include "held_files.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace rktest;
using quarrow_test::heldIn;
using quarrow_test::listed;

namespace {

namespace fs = std::filesystem;

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;
constexpr int32_t kFrames = 4;

// The check itself sees a held descriptor and a mapped file, so that an
// empty list after a call means nothing is held, not that nothing was seen.
// The mapping it finds is the loader's own of this test program, not one made
// here: a file of ours is never mapped.
TEST(KeptFiles, TheCheckSeesADescriptorAndAMappingOfAFileInTheFolder)
{
    TempDir dir;
    const std::string path = (dir.path() / "held.kvr").string();
    writeFile(path, Bytes(4096, 1));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::vector<std::string> held = heldIn(dir.path().string());
    ::close(fd);
    ASSERT_EQ(held.size(), 1u) << listed(held);
    EXPECT_EQ(held[0].rfind("fd ", 0), 0u) << held[0];
    EXPECT_TRUE(heldIn(dir.path().string()).empty());

    const std::string programFolder = fs::read_symlink("/proc/self/exe").parent_path().string();
    const std::vector<std::string> loaded = heldIn(programFolder);
    EXPECT_TRUE(std::any_of(loaded.begin(), loaded.end(), [](const std::string& l) { return l.rfind("map ", 0) == 0; }))
        << listed(loaded);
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
    const std::string folder = dir.path().string();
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
