// TOAVI and TOWMV through libreelkit.so on a source or a target that is not a
// regular file: a named pipe (with or without a reader), a folder, a device.
// Each export gives 0 at once, never waiting for the pipe's other end, and
// leaves only what a source it cannot open always leaves (TOAVI's finished
// clip without frames). An existing regular file as the target is still
// replaced; a library the caller has loaded is not.
#include "reelkit.h"
#include "reelkit_library.h"
#include "reelkit_testing.h"
#include "named_pipe.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>

using namespace rktest;

namespace {

namespace fs = std::filesystem;

constexpr int32_t kSize = 16;

enum class Format { Kvr, Wmv };
enum class Place { Source, Target };
enum class Kind { NamedPipe, ReadNamedPipe, Folder, Device, RegularFile };

struct Case {
    const char* name;
    Format format;
    Place place;
    Kind kind;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// Real pictures, so that a video export over a regular file is whole.
const std::vector<ClipFrame>& frames()
{
    static const std::vector<ClipFrame> f = [] {
        kvrfix::SceneOptions scene;
        scene.width = scene.height = kSize;
        scene.frames = 3;
        std::vector<ClipFrame> all;
        for (auto& jpeg : kvrfix::renderFrames(scene))
            all.push_back({std::move(jpeg), static_cast<int32_t>(all.size() % 2 == 0)});
        return all;
    }();
    return f;
}

class SpecialFile : public ::testing::TestWithParam<Case> {};

TEST_P(SpecialFile, ExportGivesItsResultAtOnceAndWritesNothingElse)
{
    const Case& c = GetParam();
    ASSERT_NE(exports().toavi, nullptr) << dlerror();
    ASSERT_NE(exports().towmv, nullptr);
    TempDir dir;
    const std::string clip = dir.file("source.kvr");
    const Bytes source = clipOf(frames(), kSize, kSize);
    writeFile(clip, source);
    const std::string output = c.format == Format::Kvr ? "out.kvr" : "out.wmv";
    const std::string special = dir.file(c.place == Place::Source ? "pipe.kvr" : output);
    const Bytes old(1000, 'o');

    std::optional<quarrow_test::NamedPipe> pipe;
    int reader = -1;  // a reader that has the pipe open all along
    std::string path = special;
    switch (c.kind) {
    case Kind::NamedPipe:
    case Kind::ReadNamedPipe:
        pipe.emplace(special);
        ASSERT_TRUE(pipe->made());
        if (c.kind == Kind::ReadNamedPipe) {
            ASSERT_GE(reader = ::open(special.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), 0);
        }
        break;
    case Kind::Folder:
        ASSERT_TRUE(fs::create_directory(special));
        break;
    case Kind::Device:
        path = "/dev/null";
        break;
    case Kind::RegularFile:
        writeFile(special, old);
        break;
    }
    const std::string from = c.place == Place::Source ? path : clip;
    const std::string to = c.place == Place::Target ? path : dir.file(output);

    int result = -1;
    auto run = [&] {
        result = c.format == Format::Kvr
                     ? exports().toavi(from.c_str(), to.c_str(), 0, 3, kSize, kSize)
                     : exports().towmv(from.c_str(), to.c_str(), 1, 0, 3, kSize, kSize);
    };
    if (!pipe) {
        run();
    } else if (c.place == Place::Source) {
        EXPECT_TRUE(quarrow_test::returnsWithoutAWriter(*pipe, run)) << "waited for a writer";
    } else {
        EXPECT_TRUE(quarrow_test::returnsWithoutAReader(*pipe, run)) << "waited for a reader";
    }

    if (reader >= 0) {
        char byte = 0;
        EXPECT_LE(::read(reader, &byte, 1), 0) << "something was written into the pipe";
        ::close(reader);
    }
    EXPECT_EQ(readFile(clip), source) << "the source clip is only read";
    std::set<std::string> left{"source.kvr"};
    if (c.kind != Kind::Device)
        left.insert(fs::path(special).filename().string());
    if (c.kind == Kind::RegularFile) {
        EXPECT_EQ(result, 1);
        const Bytes written = readFile(special);
        if (c.format == Format::Kvr) {
            EXPECT_EQ(written, clipOf(frames(), kSize, kSize));
        } else {
            // An ASF file, whose header object starts with this GUID.
            ASSERT_GE(written.size(), 4u);
            EXPECT_EQ(Bytes(written.begin(), written.begin() + 4), (Bytes{0x30, 0x26, 0xB2, 0x75}));
        }
    } else {
        EXPECT_EQ(result, 0);
        if (c.place == Place::Source && c.format == Format::Kvr) {
            // Kept from a source that cannot be opened: the target clip is
            // made before the source is read, and finished without frames.
            left.insert(output);
            EXPECT_EQ(readFile(dir.file(output)), clipOf({}, kSize, kSize));
        }
    }
    EXPECT_EQ(namesIn(dir.path()), left);
    if (pipe) {
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(special))) << "the pipe is left as it was";
    }
    if (c.kind == Kind::Folder) {
        EXPECT_TRUE(fs::is_directory(special) && fs::is_empty(special)) << "the folder is left as it was";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Exports, SpecialFile,
    ::testing::Values(Case{"KvrFromNamedPipe", Format::Kvr, Place::Source, Kind::NamedPipe},
                      Case{"KvrToNamedPipe", Format::Kvr, Place::Target, Kind::NamedPipe},
                      Case{"KvrToReadNamedPipe", Format::Kvr, Place::Target, Kind::ReadNamedPipe},
                      Case{"KvrToFolder", Format::Kvr, Place::Target, Kind::Folder},
                      Case{"KvrToDevice", Format::Kvr, Place::Target, Kind::Device},
                      Case{"KvrOverRegularFile", Format::Kvr, Place::Target, Kind::RegularFile},
                      Case{"WmvFromNamedPipe", Format::Wmv, Place::Source, Kind::NamedPipe},
                      Case{"WmvToNamedPipe", Format::Wmv, Place::Target, Kind::NamedPipe},
                      Case{"WmvToReadNamedPipe", Format::Wmv, Place::Target, Kind::ReadNamedPipe},
                      Case{"WmvToFolder", Format::Wmv, Place::Target, Kind::Folder},
                      Case{"WmvToDevice", Format::Wmv, Place::Target, Kind::Device},
                      Case{"WmvOverRegularFile", Format::Wmv, Place::Target, Kind::RegularFile}),
    [](const auto& info) { return std::string(info.param.name); });


// A library the caller has loaded, as the target: cut in place, its pages
// would go from under the code running in them (the export's own, here, for
// the copy calls its own TOAVI and TOWMV). Both give 0 and leave it as it was,
// by its own name or through a link.
TEST(LoadedLibrary, IsNeverAnExportsTarget)
{
    TempDir dir;
    const std::string library = dir.file("copy.so");
    fs::copy_file(REELKIT_LIBRARY, library);
    fs::create_hard_link(library, dir.file("hard.so"));
    fs::create_symlink(library, dir.file("soft.so"));
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    const auto toavi = reinterpret_cast<TOAVI_function>(dlsym(handle, "TOAVI"));
    const auto towmv = reinterpret_cast<TOWMV_function>(dlsym(handle, "TOWMV"));
    ASSERT_NE(toavi, nullptr);
    ASSERT_NE(towmv, nullptr);
    const std::string clip = dir.file("source.kvr");
    writeFile(clip, clipOf(frames(), kSize, kSize));
    const Bytes before = readFile(library);

    for (const char* name : {"copy.so", "hard.so", "soft.so"}) {
        SCOPED_TRACE(name);
        const std::string target = dir.file(name);
        EXPECT_EQ(toavi(clip.c_str(), target.c_str(), 0, 3, kSize, kSize), 0);
        EXPECT_EQ(towmv(clip.c_str(), target.c_str(), 1, 0, 3, kSize, kSize), 0);
        EXPECT_EQ(readFile(library), before);
        EXPECT_TRUE(fs::is_symlink(dir.file("soft.so")));
    }
    // Still the same library, still working: an ordinary target is written.
    EXPECT_EQ(toavi(clip.c_str(), dir.file("out.kvr").c_str(), 0, 3, kSize, kSize), 1);
    dlclose(handle);
}

}  // namespace
