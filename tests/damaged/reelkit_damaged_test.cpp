// The damaged corpus through REELKIT's exports, loaded from the shared library
// as the viewer loads it: TOAVI and TOWMV of every frame the viewer could ask
// for (the clip's four and two beyond) must give the result the damage calls
// for, write a finished file at the target and nothing else anywhere.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "damaged_corpus.h"
#include "kvr_fixture.h"
#include "reelkit.h"

namespace {

namespace fs = std::filesystem;
using damaged::Bytes;
using damaged::Case;
using damaged::Source;

constexpr int32_t kAsked = damaged::kFrames + 2;

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "quarrow-damaged-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::set<std::string> names() const {
        std::set<std::string> all;
        for (const auto& e : fs::directory_iterator(path_)) all.insert(e.path().filename().string());
        return all;
    }

private:
    fs::path path_;
};

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Reelkit {
    Reelkit() {
        handle = ::dlopen(REELKIT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return;
        toavi = reinterpret_cast<TOAVI_function>(::dlsym(handle, "TOAVI"));
        towmv = reinterpret_cast<TOWMV_function>(::dlsym(handle, "TOWMV"));
    }
    void* handle = nullptr;
    TOAVI_function toavi = nullptr;
    TOWMV_function towmv = nullptr;
};

const Reelkit& reelkit() {
    static const Reelkit r;  // kept for the run, as the viewer keeps it
    return r;
}

// The number of frames of a finished clip: its header, its size fields and
// its index agree; -1 when they do not.
int finishedClipFrames(const Bytes& b) {
    if (b.size() < 244 || std::string(b.begin(), b.begin() + 4) != "RIFF") return -1;
    if (kvrfix::getU32(b, 4) != b.size() - 8) return -1;
    const uint32_t frames = kvrfix::getU32(b, 48);
    if (kvrfix::getU32(b, 140) != frames || kvrfix::getU32(b, 44) != 0x110) return -1;
    const size_t index = b.size() - 8 - 16 * size_t{frames};
    if (index < 236 || std::string(b.begin() + static_cast<long>(index), b.begin() + static_cast<long>(index) + 4) != "idx1")
        return -1;
    if (kvrfix::getU32(b, index + 4) != 16 * frames || kvrfix::getU32(b, 228) != index - 232) return -1;
    return static_cast<int>(frames);
}

class DamagedExport : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        ASSERT_NE(reelkit().toavi, nullptr) << ::dlerror();
        ASSERT_NE(reelkit().towmv, nullptr);
        source = sources.file(GetParam().name + ".kvr");
        kvrfix::writeFile(source, GetParam().bytes);
    }
    void expectOnly(const TempFolder& folder, std::set<std::string> names) {
        EXPECT_EQ(folder.names(), names);
    }

    void checkToavi();
    void checkTowmv();

    TempFolder sources, targets;
    std::string source;
};

void DamagedExport::checkToavi() {
    const Case& c = GetParam();
    const std::string target = targets.file("out.kvr");
    const int result = reelkit().toavi(source.c_str(), target.c_str(), 0, kAsked, c.width, c.height);
    EXPECT_EQ(result, c.source == Source::AllFrames ? 1 : 0);
    const Bytes out = readFile(target);
    // A source that cannot be read still leaves a finished clip without frames.
    EXPECT_EQ(finishedClipFrames(out), c.source == Source::Refused ? 0 : kAsked);
    expectOnly(targets, {"out.kvr"});
    expectOnly(sources, {c.name + ".kvr"});
    EXPECT_EQ(readFile(source), c.bytes);
}

void DamagedExport::checkTowmv() {
    const Case& c = GetParam();
    const std::string target = targets.file("out.wmv");
    const int result = reelkit().towmv(source.c_str(), target.c_str(), 1, 0, kAsked, c.width, c.height);
    // A frame that cannot be read or decoded takes the place of the last
    // good one, and the video is then not whole: 1 only when every frame of
    // the clip went in as itself.
    EXPECT_EQ(result, c.source == Source::AllFrames && !c.oversized && !c.undecodable ? 1 : 0);
    std::set<std::string> left = targets.names();
    left.erase("out.kvr");  // TOAVI's, from before
    EXPECT_TRUE(left.empty() || left == std::set<std::string>{"out.wmv"});
    if (result == 1) {
        EXPECT_GT(fs::file_size(target), 0u);
    }
    expectOnly(sources, {c.name + ".kvr"});
    EXPECT_EQ(readFile(source), c.bytes);
}

// One test per clip (each with its own time bound) running both exports.
TEST_P(DamagedExport, ExportsGiveTheirResultsAndOnlyTheirTargets) {
    checkToavi();
    checkTowmv();
}

INSTANTIATE_TEST_SUITE_P(Corpus, DamagedExport, ::testing::ValuesIn(damaged::corpus()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
