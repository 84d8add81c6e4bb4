// The clip classes, the export job, and TOAVI as the viewer reaches it: from
// libreelkit.so, loaded by its absolute path.
#include "clip_file.h"
#include "export_job.h"
#include "reelkit.h"
#include "reelkit_testing.h"
#include "../wmf/tool_run.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>

#include "closed_folder.h"

using namespace reelkit;
using namespace rktest;

namespace {

// The source clip of the export tests: 100 frames of 20 to 69 bytes (odd and
// even), every third frame from the second on not a key frame.
std::vector<ClipFrame> sourceFrames()
{
    std::vector<ClipFrame> frames;
    for (int i = 0; i < 100; ++i)
        frames.push_back({pattern(20 + (i * 37) % 50, static_cast<uint8_t>(i)), i % 3 != 1});
    return frames;
}

// TOAVI and TOWMV out of the shared library, as the viewer binds them.
class Library {
public:
    Library()
    {
        handle_ = dlopen(REELKIT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (handle_ != nullptr) {
            toavi_ = reinterpret_cast<TOAVI_function>(dlsym(handle_, "TOAVI"));
            towmv_ = reinterpret_cast<TOWMV_function>(dlsym(handle_, "TOWMV"));
        }
    }
    ~Library()
    {
        if (handle_ != nullptr)
            dlclose(handle_);
    }
    TOAVI_function toavi() const { return toavi_; }
    TOWMV_function towmv() const { return towmv_; }

private:
    void* handle_ = nullptr;
    TOAVI_function toavi_ = nullptr;
    TOWMV_function towmv_ = nullptr;
};

const Library& library()
{
    static Library lib;
    return lib;
}

// An export of the library, called with these arguments; a failure when it
// is missing.
template <class Function, class... Args>
int callExport(Function f, const char* name, Args... args)
{
    if (f == nullptr) {
        ADD_FAILURE() << name << " not found in " << REELKIT_LIBRARY << ": " << dlerror();
        return -99;
    }
    return f(args...);
}

int toavi(const std::string& source, const std::string& target, int32_t first, int32_t count, int32_t width,
          int32_t height)
{
    return callExport(library().toavi(), "TOAVI", source.c_str(), target.c_str(), first, count, width, height);
}

// With the first system profile, as the viewer asks for it.
int towmv(const std::string& source, const std::string& target, int32_t first, int32_t count, int32_t width,
          int32_t height)
{
    return callExport(library().towmv(), "TOWMV", source.c_str(), target.c_str(), 1, first, count, width, height);
}

Bytes emptyClip(uint32_t width, uint32_t height)
{
    return clipOf({}, width, height);
}

TEST(ClipWriter, FolderThatDoesNotExistGivesNoFile)
{
    TempDir dir;
    const std::string path = dir.file("missing/out.kvr");
    {
        ClipWriter writer(path.c_str(), "wb", 320, 240);
        EXPECT_EQ(writer.GetFile(), nullptr);
        Bytes data = pattern(4, 1);
        EXPECT_EQ(writer.WriteFrame(data.data(), 4, 1), -1);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

TEST(ClipWriter, DestroyedAtOnceLeavesAnEmptyClip)
{
    TempDir dir;
    const std::string path = dir.file("empty.kvr");
    {
        ClipWriter writer(path.c_str(), "wb", 640, 480);
        ASSERT_NE(writer.GetFile(), nullptr);
        EXPECT_EQ(writer.width, 640);
        EXPECT_EQ(writer.height, 480);
    }
    EXPECT_EQ(readFile(path), emptyClip(640, 480));
}

TEST(ClipReader, ReadFrameGivesBytesSizeAndKeyFlag)
{
    TempDir dir;
    const std::string path = dir.file("clip.kvr");
    const std::vector<ClipFrame> frames = {{pattern(10, 1), 1}, {pattern(11, 2), 0}, {pattern(12, 3), 5}};
    {
        ClipWriter writer(path.c_str(), "wb", 8, 8);
        for (const ClipFrame& f : frames)
            ASSERT_EQ(writer.WriteFrame(f.data.data(), static_cast<int32_t>(f.data.size()), f.key), 0);
    }
    ClipReader reader(path.c_str(), "rb", 8, 8);
    ASSERT_NE(reader.GetFile(), nullptr);

    struct Case {
        int32_t index;
        int32_t result;
        int32_t sizeOut;
        int32_t key;  // -9: not stored
        int32_t frame;  // whose bytes are in the buffer, -1 none
    };
    for (Case c : {Case{0, 10, 10, 1, 0}, Case{2, 12, 12, 1, 2}, Case{1, 11, 11, 0, 1}, Case{3, -1, 0, -9, -1},
                   Case{-1, 10, 0, 1, 0}}) {
        Bytes buffer(32, 0xEE);
        int32_t size = -7, key = -9;
        EXPECT_EQ(reader.ReadFrame(buffer.data(), 32, c.index, &size, &key), c.result) << "frame " << c.index;
        EXPECT_EQ(size, c.sizeOut) << "frame " << c.index;
        EXPECT_EQ(key, c.key) << "frame " << c.index;
        if (c.frame >= 0) {
            const Bytes& want = frames[static_cast<size_t>(c.frame)].data;
            EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(want.size())), want);
        } else {
            EXPECT_EQ(buffer, Bytes(32, 0xEE));
        }
    }
}

TEST(ClipReader, SourceThatIsNotAClipGivesNoFile)
{
    TempDir dir;
    writeFile(dir.file("text.kvr"), Bytes(300, 'x'));
    ClipReader notAClip(dir.file("text.kvr").c_str(), "rb", 8, 8);
    EXPECT_EQ(notAClip.GetFile(), nullptr);
    ClipReader missing(dir.file("none.kvr").c_str(), "rb", 8, 8);
    EXPECT_EQ(missing.GetFile(), nullptr);
}

TEST(Toavi, OnlyTheExportsAreVisible)
{
    FILE* nm = popen((std::string("nm -D --defined-only ") + REELKIT_LIBRARY + " 2>&1").c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> names;
    char line[512];
    while (fgets(line, sizeof line, nm) != nullptr) {
        std::istringstream words(line);
        std::string address, kind, name;
        if (words >> address >> kind >> name)
            names.insert(name);
    }
    ASSERT_EQ(pclose(nm), 0);
    EXPECT_EQ(names.count("TOAVI"), 1u);
    for (const std::string& name : names)
        EXPECT_TRUE(name == "TOAVI" || name == "TOWMV") << name << " is visible";
}

struct ExportCase {
    const char* name;
    int32_t first;
    int32_t count;
    // Source frame of each exported frame; -1 an empty chunk carrying the key
    // flag of the frame before it.
    std::vector<int> picks;
    int32_t emptyKeySource;  // frame whose key flag the empty chunks carry; -1 none (not a key frame)
};

std::vector<int> range(int from, int to)
{
    std::vector<int> r;
    for (int i = from; i < to; ++i)
        r.push_back(i);
    return r;
}

const std::vector<ExportCase>& exportCases()
{
    static const std::vector<ExportCase> cases = {
        {"FiftyFromTen", 10, 50, range(10, 60), 0},
        {"NoFrames", 0, 0, {}, 0},
        {"PastTheEnd", 95, 10, {95, 96, 97, 98, 99, -1, -1, -1, -1, -1}, 99},
        {"NegativeFirst", -2, 3, {-1, -1, 0}, 0},
        {"LastFrameOnly", 99, 1, {99}, 0},
        // Frame numbers past the largest one are past the clip's end too.
        {"NearTheLargestFrameNumber", INT32_MAX, 3, {-1, -1, -1}, -1},
    };
    return cases;
}

struct FrameSize {
    const char* name;
    int32_t width;
    int32_t height;
};

class ToaviExports : public ::testing::TestWithParam<std::tuple<size_t, FrameSize>> {};

TEST_P(ToaviExports, CopiesTheFramesByteForByte)
{
    const ExportCase& c = exportCases()[std::get<0>(GetParam())];
    const FrameSize size = std::get<1>(GetParam());
    TempDir dir;
    const std::vector<ClipFrame> source = sourceFrames();
    writeFile(dir.file("source.kvr"), clipOf(source, 320, 240));

    EXPECT_EQ(toavi(dir.file("source.kvr"), dir.file("out.kvr"), c.first, c.count, size.width, size.height), 1);

    std::vector<ClipFrame> expected;
    for (int pick : c.picks) {
        if (pick >= 0)
            expected.push_back(source[static_cast<size_t>(pick)]);
        else
            expected.push_back({{}, c.emptyKeySource < 0 ? 0 : source[static_cast<size_t>(c.emptyKeySource)].key});
    }
    EXPECT_EQ(readFile(dir.file("out.kvr")),
              clipOf(expected, static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height)));
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, ToaviExports,
    ::testing::Combine(::testing::Range<size_t>(0, exportCases().size()),
                       // 4 x 4 leaves a 48-byte buffer, smaller than most frames.
                       ::testing::Values(FrameSize{"Vga", 320, 240}, FrameSize{"Tiny", 4, 4},
                                         FrameSize{"Zero", 0, 0})),
    [](const auto& info) {
        return std::string(exportCases()[std::get<0>(info.param)].name) + std::get<1>(info.param).name;
    });

// A camera's clip without pad bytes after odd-sized frames, with and without
// its index: every frame comes through byte for byte, into a clip laid out
// as this system writes them.
TEST(Toavi, ClipsWithoutPadBytesGiveEveryFrame)
{
    TempDir dir;
    std::vector<ClipFrame> source = sourceFrames();
    source.pop_back();  // 99 frames, whose sizes add up to an odd number
    std::vector<Bytes> jpegs;
    for (const ClipFrame& f : source)
        jpegs.push_back(f.data);
    for (bool index : {true, false}) {
        SCOPED_TRACE(index ? "indexed" : "without index");
        kvrfix::ClipOptions o;
        o.padOddFrames = false;
        o.writeIndex = index;
        const kvrfix::Clip clip = kvrfix::buildClip(jpegs, o);
        ASSERT_EQ(clip.indexOffset % 2, 1u) << "the movi list should end on an odd offset";
        writeFile(dir.file("camera.kvr"), clip.bytes);
        EXPECT_EQ(toavi(dir.file("camera.kvr"), dir.file("out.kvr"), 0, 99, 320, 240), 1);
        std::vector<ClipFrame> expected = source;
        for (ClipFrame& f : expected)
            f.key = index ? 1 : 0;  // the fixture marks every frame a key frame; a rebuilt index none
        EXPECT_EQ(readFile(dir.file("out.kvr")), clipOf(expected, 320, 240));
    }
}

TEST(Toavi, SourceThatCannotBeOpenedStillLeavesAFinishedEmptyClip)
{
    TempDir dir;
    writeFile(dir.file("text.kvr"), Bytes(500, 'x'));
    for (const std::string& source : {dir.file("none.kvr"), dir.file("text.kvr"), dir.path().string()}) {
        // The clip is written whole, so it replaces an older file too.
        for (const bool older : {false, true}) {
            SCOPED_TRACE(source + (older ? " over an older file" : ""));
            std::filesystem::remove(dir.file("out.kvr"));
            if (older)
                writeFile(dir.file("out.kvr"), Bytes(1000, 'o'));
            EXPECT_EQ(toavi(source, dir.file("out.kvr"), 0, 5, 320, 240), 0);
            EXPECT_EQ(readFile(dir.file("out.kvr")), emptyClip(320, 240));
        }
    }
}

TEST(Toavi, TargetThatCannotBeCreatedFails)
{
    TempDir dir;
    writeFile(dir.file("source.kvr"), clipOf(sourceFrames(), 320, 240));
    EXPECT_EQ(toavi(dir.file("source.kvr"), dir.file("missing/out.kvr"), 0, 5, 320, 240), 0);
    EXPECT_EQ(toavi(dir.file("source.kvr"), dir.path().string(), 0, 5, 320, 240), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

TEST(Toavi, ExportOntoTheSourceItselfIsRefused)
{
    TempDir dir;
    const Bytes original = clipOf(sourceFrames(), 320, 240);
    writeFile(dir.file("source.kvr"), original);
    std::filesystem::create_hard_link(dir.file("source.kvr"), dir.file("alias.kvr"));
    for (const char* target : {"source.kvr", "alias.kvr"}) {
        EXPECT_EQ(toavi(dir.file("source.kvr"), dir.file(target), 0, 10, 320, 240), 0) << target;
        EXPECT_EQ(readFile(dir.file("source.kvr")), original) << target;
    }
}

// Frame 12's size runs past the end of the file, in its index entry and in
// its chunk alike, so walking the chunks cannot find it whole either, nor any
// frame after it: those lie past the clip's end as the chunks tell it.
TEST(Toavi, UnreadableSourceFrameKeepsItsPlaceAndFailsTheExport)
{
    TempDir dir;
    const std::vector<ClipFrame> source = sourceFrames();
    Bytes clip = clipOf(source, 320, 240);
    const size_t entries = clip.size() - 16 * source.size();
    putU32(clip, entries + 16 * 12 + 12, 0x7FFFFF00u);
    putU32(clip, u32At(clip, entries + 16 * 12 + 8) + 232 + 4, 0x7FFFFF00u);
    writeFile(dir.file("damaged.kvr"), clip);

    EXPECT_EQ(toavi(dir.file("damaged.kvr"), dir.file("out.kvr"), 10, 5, 320, 240), 0);
    // An index claiming more than the frame list holds is not used: the
    // frames come from the chunks, which carry no key flag, and the chunk
    // running past the list hides what follows it.
    std::vector<ClipFrame> expected = {{source[10].data, 0}, {source[11].data, 0}, {{}, 0}, {{}, 0}, {{}, 0}};
    EXPECT_EQ(readFile(dir.file("out.kvr")), clipOf(expected, 320, 240));
}

// Six 320 x 240 frames whose sizes alternate odd and even.
const std::vector<Bytes>& alternatingFrames()
{
    static const std::vector<Bytes> frames = [] {
        kvrfix::SceneOptions s;
        s.frames = 6;
        s.motionFrames = {1, 2, 3, 4, 5};
        s.parity = kvrfix::Parity::Alternate;
        return kvrfix::renderFrames(s);
    }();
    return frames;
}

void setEntry(kvrfix::Clip& c, int k, uint32_t chunkOffset, uint32_t size)
{
    kvrfix::putU32(c.bytes, c.entryAt(k) + 8, chunkOffset - c.indexBase);
    kvrfix::putU32(c.bytes, c.entryAt(k) + 12, size);
}

uint32_t entrySize(const kvrfix::Clip& c, int k)
{
    return kvrfix::getU32(c.bytes, c.entryAt(k) + 12);
}

// Entry k's size made `delta` bytes off, and the offsets of the entries after
// it with it, so the index still holds together.
void entrySizeOff(kvrfix::Clip& c, int k, int32_t delta)
{
    kvrfix::putU32(c.bytes, c.entryAt(k) + 12, entrySize(c, k) + static_cast<uint32_t>(delta));
    for (int j = k + 1; j < 6; ++j)
        kvrfix::putU32(c.bytes, c.entryAt(j) + 8, kvrfix::getU32(c.bytes, c.entryAt(j) + 8) + static_cast<uint32_t>(delta));
}

// Frame 2 of the six with a comment segment in its JPEG data that reads as
// the header of a frame chunk holding the rest of the frame's bytes.
const std::vector<Bytes>& framesWithAChunkInside()
{
    static const std::vector<Bytes> frames = [] {
        std::vector<Bytes> f = alternatingFrames();
        Bytes fake = tagged("00dc", 0);
        f[2].insert(f[2].begin() + 2, {0xFF, 0xFE, 0x00, 0x0A});
        f[2].insert(f[2].begin() + 6, fake.begin(), fake.end());
        putU32(f[2], 6 + 4, static_cast<uint32_t>(f[2].size() - 14));
        return f;
    }();
    return frames;
}

// Six small grey pictures of 456 bytes each, told apart by their level:
// one chunk of them is 464 bytes long, so offsets counted from the file's
// start fit the reader's second test of the index, shifted by one frame.
const std::vector<Bytes>& framesOfOneSize()
{
    static const std::vector<Bytes> frames = [] {
        std::vector<Bytes> f;
        for (int k = 0; k < 6; ++k)
            f.push_back(kvrfix::plainJpeg(64, 48, static_cast<uint8_t>(30 + 40 * k), 456));
        return f;
    }();
    return frames;
}

struct ClipFault {
    const char* name;
    const std::vector<Bytes>& (*frames)();
    std::function<void(kvrfix::ClipOptions&)> arrange;
    std::function<void(kvrfix::Clip&)> damage;
    int result;  // of all six: 1 when every frame can be taken as the chunks hold it, 0 when not
};

const std::vector<ClipFault>& clipFaults()
{
    static const std::vector<ClipFault> faults = {
        // A writer that pads in its index but not in its data, and the mirror.
        {"PadBytesCountedThatAreNotThere", alternatingFrames,
         [](kvrfix::ClipOptions& o) {
             o.padOddFrames = false;
             o.indexPads = kvrfix::IndexPads::AllPadded;
         },
         {}, 1},
        {"PadBytesThereThatAreNotCounted", alternatingFrames,
         [](kvrfix::ClipOptions& o) { o.indexPads = kvrfix::IndexPads::NonePadded; }, {}, 1},
        // Entry and chunk disagree on a size: the one after which the next
        // chunk starts is the frame's, the entry's or the header's; after
        // neither there is no sound reading.
        {"EntrySizeTwoBytesShort", alternatingFrames, {},
         [](kvrfix::Clip& c) { kvrfix::putU32(c.bytes, c.entryAt(3) + 12, entrySize(c, 3) - 2); }, 1},
        {"EntrySizeTwoBytesShortAndTheEntriesAfterIt", alternatingFrames, {},
         [](kvrfix::Clip& c) { entrySizeOff(c, 3, -2); }, 1},
        {"HeaderClaimsMoreThanItsFrame", alternatingFrames, {},
         [](kvrfix::Clip& c) { kvrfix::putU32(c.bytes, c.chunkOffset[0] + 4, entrySize(c, 0) + 120); }, 1},
        {"HeaderAndEntryBothWrong", alternatingFrames, {},
         [](kvrfix::Clip& c) {
             kvrfix::putU32(c.bytes, c.chunkOffset[2] + 4, entrySize(c, 2) + 120);
             entrySizeOff(c, 2, -2);
         },
         0},
        // Entries on chunks that are not the video's frames.
        {"EntryOnAJunkChunk", alternatingFrames,
         [](kvrfix::ClipOptions& o) { o.otherChunks = {{3, "JUNK", Bytes(alternatingFrames()[3].size(), 0)}}; },
         [](kvrfix::Clip& c) { setEntry(c, 3, c.otherOffset[0], entrySize(c, 3)); }, 1},
        {"EntryOnAnotherStreamsChunk", alternatingFrames,
         [](kvrfix::ClipOptions& o) {
             o.soundStream = true;
             o.otherChunks = {{2, "01wb", pattern(alternatingFrames()[2].size(), 9)}};
         },
         [](kvrfix::Clip& c) { setEntry(c, 2, c.otherOffset[0], entrySize(c, 2)); }, 1},
        // Entries that each land on a frame chunk of their size, but not as
        // the clip's frames in their order.
        {"EntriesAFrameAhead", alternatingFrames, {},
         [](kvrfix::Clip& c) {
             for (int k = 0; k < 2; ++k)
                 setEntry(c, k, c.chunkOffset[k + 1], static_cast<uint32_t>(alternatingFrames()[k + 1].size()));
             kvrfix::putU32(c.bytes, c.entryAt(2) + 8, kvrfix::getU32(c.bytes, c.entryAt(2) + 8) + 1);
         },
         1},
        {"EntriesSwapped", alternatingFrames, {},
         [](kvrfix::Clip& c) {
             for (size_t i = 0; i < 16; ++i)
                 std::swap(c.bytes[c.entryAt(1) + i], c.bytes[c.entryAt(2) + i]);
         },
         1},
        {"EntryRepeated", alternatingFrames, {},
         [](kvrfix::Clip& c) {
             std::copy_n(c.bytes.begin() + static_cast<long>(c.entryAt(1)), 16, c.bytes.begin() + static_cast<long>(c.entryAt(2)));
         },
         1},
        {"EntryOnAFrameAfterTheIndex", alternatingFrames, {},
         [](kvrfix::Clip& c) {
             const auto at = static_cast<uint32_t>(c.bytes.size());
             append(c.bytes, chunk("00dc", alternatingFrames()[4]));
             setEntry(c, 3, at, static_cast<uint32_t>(alternatingFrames()[4].size()));
         },
         1},
        {"EntryInsideItsFramesData", framesWithAChunkInside, {},
         [](kvrfix::Clip& c) {
             setEntry(c, 2, c.dataOffset[2] + 6, kvrfix::getU32(c.bytes, c.dataOffset[2] + 10));
         },
         1},
        {"OffsetsFromTheFileStart", framesOfOneSize, {},
         [](kvrfix::Clip& c) {
             for (int k = 0; k < 6; ++k)
                 kvrfix::putU32(c.bytes, c.entryAt(k) + 8, c.chunkOffset[static_cast<size_t>(k)]);
         },
         1},
    };
    return faults;
}

// Decoded pictures of a video, 320 x 240.
std::vector<Bytes> videoFrames(const std::string& path)
{
    return wmftest::decodeFramesRgb(path, 320, 240);
}

// The video at `path` holds the pictures of frames first .. first + count - 1
// of the clip at `reference`, as TOWMV makes them from it.
void expectVideoOfFrames(const std::string& path, const std::string& reference, int32_t first, int32_t count)
{
    const std::string made = path + ".reference.wmv";
    ASSERT_EQ(towmv(reference, made, first, count, 320, 240), 1);
    const std::vector<Bytes> video = videoFrames(path);
    ASSERT_EQ(video.size(), static_cast<size_t>(count));
    EXPECT_TRUE(video == videoFrames(made)) << "the video holds other pictures";
}

class ClipFaults : public ::testing::TestWithParam<size_t> {};

// Whatever the clip's index says, 1 means every frame written is the clip's
// own, as its chunks hold them in their order. Asked for all six frames the
// result is the row's; asked for the first five it may be 0, but 1 holds
// them as they are.
TEST_P(ClipFaults, OneMeansEveryFrameAsTheChunksHoldIt)
{
    const ClipFault& fault = clipFaults()[GetParam()];
    if (wmftest::run("command -v ffmpeg >/dev/null").status != 0)
        GTEST_SKIP() << "ffmpeg is not installed";
    TempDir dir;
    const std::vector<Bytes>& frames = fault.frames();
    kvrfix::ClipOptions options;
    if (fault.arrange)
        fault.arrange(options);
    kvrfix::Clip clip = kvrfix::buildClip(frames, options);
    if (fault.damage)
        fault.damage(clip);
    writeFile(dir.file("faulty.kvr"), clip.bytes);
    writeFile(dir.file("sound.kvr"), kvrfix::buildClip(frames, {}).bytes);

    for (const int32_t count : {6, 5}) {
        SCOPED_TRACE(count);
        const std::vector<Bytes> own(frames.begin(), frames.begin() + count);
        // At 4 x 4 TOAVI's buffer starts at 48 bytes, so it grows for each
        // frame, also for one read with another size than its entry gives.
        const int copied = toavi(dir.file("faulty.kvr"), dir.file("out.kvr"), 0, count, 4, 4);
        const int encoded = towmv(dir.file("faulty.kvr"), dir.file("out.wmv"), 0, count, 320, 240);
        if (count == 6) {
            EXPECT_EQ(copied, fault.result);
            EXPECT_EQ(encoded, fault.result);
        }
        if (copied == 1) {
            EXPECT_EQ(framesOf(readFile(dir.file("out.kvr"))), own);
        }
        if (encoded == 1)
            expectVideoOfFrames(dir.file("out.wmv"), dir.file("sound.kvr"), 0, count);
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, ClipFaults, ::testing::Range<size_t>(0, clipFaults().size()),
                         [](const auto& info) { return std::string(clipFaults()[info.param].name); });

// Clips as recorders, disks and copies leave them: a size field never
// written or gone wrong, a recording stopped or cut short, a damaged chunk,
// bytes that belong to no chunk, chunks of tags this layout does not name, a
// clip split in parts. A frame goes out under its number only where the file
// proves that number: an index entry its chunk confirms, or an unbroken
// chain of chunks from a proven frame or from the frame list's start. A
// range that reaches neither damage nor a frame behind a break in the chain
// gives 1, one that does gives 0, and never another frame under a frame's
// number.
struct ExportRange {
    int32_t first, count;
    int result;
};

// A key flag a row leaves open: either is right.
constexpr int kEitherKey = -1;

struct ClipShape {
    const char* name;
    std::function<void(kvrfix::ClipOptions&)> arrange = {};
    std::function<void(kvrfix::Clip&)> damage = {};
    std::vector<ExportRange> ranges;
    const std::vector<Bytes>& (*frames)() = alternatingFrames;
    // The key flag each frame is exported with (1, 0 or kEitherKey); none
    // given: those of the index, all set, or 0 for all without one.
    std::vector<int> keys = {};
    // TOWMV's video is decoded and compared too, which takes ffmpeg three
    // runs a range; every row checks TOWMV's result.
    bool decodeVideo = true;
};

// The key flags of a finished clip laid out as this system writes them;
// none when its index does not fit the file.
std::vector<bool> keyFlagsOf(const Bytes& clip)
{
    const size_t count = clip.size() < 244 ? 0 : u32At(clip, 48);
    if (clip.size() < 244 + 16 * count)
        return {};
    const size_t entries = clip.size() - 16 * count;
    std::vector<bool> keys;
    for (size_t k = 0; k < count; ++k)
        keys.push_back(u32At(clip, entries + 16 * k + 4) == kvrfix::kKeyFrameFlag);
    return keys;
}

void setListSize(kvrfix::Clip& c, uint32_t size)
{
    kvrfix::putU32(c.bytes, c.indexBase - 4, size);
}

void addToListSize(kvrfix::Clip& c, int32_t delta)
{
    setListSize(c, kvrfix::getU32(c.bytes, c.indexBase - 4) + static_cast<uint32_t>(delta));
}

// Bytes of another file: no chunk header can start with 0xC3.
Bytes foreignBytes()
{
    Bytes b = pattern(301, 77);
    b[0] = 0xC3;
    return b;
}

// Twelve 320 x 240 frames, the six above and six more, odd and even sizes.
const std::vector<Bytes>& twelveFrames()
{
    static const std::vector<Bytes> frames = [] {
        kvrfix::SceneOptions s;
        s.frames = 12;
        s.motionFrames = range(1, 12);
        s.parity = kvrfix::Parity::Alternate;
        return kvrfix::renderFrames(s);
    }();
    return frames;
}

// Sizes as a recorder writes them while it records, when the file ends at
// `end`: its RIFF and its frame list up to there.
void sizesEndingAt(kvrfix::Clip& c, uint32_t end)
{
    kvrfix::putU32(c.bytes, 4, end - 8);
    setListSize(c, end - c.indexBase);
}

// The bytes from `at` to the file's end read as zeros.
void zerosFrom(kvrfix::Clip& c, size_t at)
{
    std::fill(c.bytes.begin() + static_cast<long>(at), c.bytes.end(), 0);
}

// A JUNK chunk after each of `frames` frames.
std::vector<kvrfix::OtherChunk> junkAfterEachFrame(int frames)
{
    std::vector<kvrfix::OtherChunk> junk;
    for (int k = 1; k <= frames; ++k)
        junk.push_back({k, "JUNK", Bytes(24, 0)});
    return junk;
}

// A JUNK chunk before each frame, as long as puts the frame's chunk on the
// next 2 KiB boundary.
std::vector<kvrfix::OtherChunk> sectorFill(const std::vector<Bytes>& frames)
{
    std::vector<kvrfix::OtherChunk> fill;
    uint32_t at = kvrfix::kHeaderBytes;
    for (size_t k = 0; k < frames.size(); ++k) {
        const uint32_t sector = (at + 8 + 2047) / 2048 * 2048;
        fill.push_back({static_cast<int>(k), "JUNK", Bytes(sector - at - 8, 0)});
        at = sector + 8 + static_cast<uint32_t>(frames[k].size() + frames[k].size() % 2);
    }
    return fill;
}

// The clip's frames each in a "rec " list of its own, in place of its frame
// chunks (a clip without an index); gives where each list starts.
std::vector<uint32_t> putFramesInRecLists(kvrfix::Clip& c, const std::vector<Bytes>& frames)
{
    c.bytes.resize(c.indexBase + 4);
    std::vector<uint32_t> lists;
    for (const Bytes& f : frames) {
        lists.push_back(static_cast<uint32_t>(c.bytes.size()));
        append(c.bytes, list("LIST", "rec ", chunk("00dc", f)));
    }
    return lists;
}

// A clip as a recorder leaves it at once after its start, its RIFF and frame
// list sizes counting their type alone, with two frames of its own.
Bytes recordingStoppedAtOnce()
{
    kvrfix::ClipOptions o;
    o.writeIndex = false;
    Bytes b = kvrfix::buildClip({kvrfix::plainJpeg(64, 48, 90, 456), kvrfix::plainJpeg(64, 48, 170, 458)}, o).bytes;
    putU32(b, 4, 4);
    putU32(b, 228, 4);
    return b;
}

// A clip's frames 0-3 as the first part of a clip over 1 GiB (RIFF AVI with
// the header, frame list and index), and frames 4-5 in a RIFF AVIX part of a
// frame list and no idx1, as AVI writers split it: `before` at the start of
// that list, the frames, then the ix00 index of them that writers put there.
void splitInTwoParts(kvrfix::Clip& c, const Bytes& before)
{
    const std::vector<Bytes>& f = alternatingFrames();
    c = kvrfix::buildClip({f[0], f[1], f[2], f[3]}, {});
    const auto listAt = static_cast<uint32_t>(c.bytes.size() + 12);  // the AVIX part's LIST tag
    Bytes movi = before;
    std::vector<uint32_t> dataAt;
    for (int k = 4; k < 6; ++k) {
        dataAt.push_back(listAt + 12 + static_cast<uint32_t>(movi.size()) + 8);
        append(movi, chunk("00dc", f[static_cast<size_t>(k)]));
    }
    // A standard index of chunks: 2 longs an entry, its count, the stream's
    // tag, a 64-bit base, and each frame's data offset from it and its size
    // (bit 31 clear: a key frame).
    Bytes ix(24 + 8 * dataAt.size(), 0);
    ix[0] = 2;
    ix[3] = 1;
    putU32(ix, 4, static_cast<uint32_t>(dataAt.size()));
    putTag(ix, 8, "00dc");
    putU32(ix, 12, listAt);
    for (size_t k = 0; k < dataAt.size(); ++k) {
        putU32(ix, 24 + 8 * k, dataAt[k] - listAt);
        putU32(ix, 28 + 8 * k, static_cast<uint32_t>(f[4 + k].size()));
    }
    append(movi, chunk("ix00", ix));
    append(c.bytes, list("RIFF", "AVIX", list("LIST", "movi", movi)));
}

const std::vector<ClipShape>& clipShapes()
{
    auto noIndex = [](kvrfix::ClipOptions& o) { o.writeIndex = false; };
    // A recording stopped before its sizes and its index were written.
    auto sizesNeverWritten = [](kvrfix::Clip& c) {
        kvrfix::putU32(c.bytes, 4, 0);
        setListSize(c, 0);
    };
    // Frame 2 is odd-sized: a range up to frame 1, one through frame 2 and
    // one after it.
    const std::vector<ExportRange> aroundFrame2 = {{0, 2, 1}, {0, 3, 0}, {3, 3, 1}};
    const std::vector<ExportRange> aroundFrame2Whole = {{0, 2, 1}, {0, 3, 1}, {3, 3, 1}};
    const std::vector<ExportRange> wholeAndPastTheEnd = {{0, 6, 1}, {4, 4, 1}};
    static const std::vector<ClipShape> shapes = {
        // The frame list's size field, with a right index.
        {"ListSizeNeverWritten", {}, [](kvrfix::Clip& c) { setListSize(c, 0); }, wholeAndPastTheEnd},
        {"ListSizeOfItsTypeAlone", {}, [](kvrfix::Clip& c) { setListSize(c, 4); }, wholeAndPastTheEnd},
        {"ListSizeAFewBytesShort", {}, [](kvrfix::Clip& c) { addToListSize(c, -3); }, wholeAndPastTheEnd},
        // A writer that left the last byte of an even-sized last frame out of the list's size.
        {.name = "ListSizeOneByteShortOfAnEvenLastFrame",
         .damage = [](kvrfix::Clip& c) { addToListSize(c, -1); },
         .ranges = wholeAndPastTheEnd,
         .decodeVideo = false},
        {"ListSizeReachingIntoTheIndex", {}, [](kvrfix::Clip& c) { addToListSize(c, 8 + 16 * 2); },
         wholeAndPastTheEnd},
        {"RecordingStoppedBeforeItsSizesAndIndex", noIndex, sizesNeverWritten, wholeAndPastTheEnd},
        // Sizes a recorder wrote after frame 5 of 12 and never again, as it
        // was stopped: it puts each frame in a "rec " list.
        {.name = "StaleSizesEndingOnARecList",
         .arrange = noIndex,
         .damage = [](kvrfix::Clip& c) { sizesEndingAt(c, putFramesInRecLists(c, twelveFrames())[6]); },
         .ranges = {{0, 12, 1}, {6, 8, 1}},
         .frames = twelveFrames},
        // The same, of a recorder that writes a JUNK chunk after each frame.
        {.name = "StaleSizesEndingOnAJunkChunk",
         .arrange =
             [](kvrfix::ClipOptions& o) {
                 o.writeIndex = false;
                 o.otherChunks = junkAfterEachFrame(12);
             },
         .damage = [](kvrfix::Clip& c) { sizesEndingAt(c, c.otherOffset[5]); },
         .ranges = {{0, 12, 1}, {6, 8, 1}},
         .frames = twelveFrames,
         .decodeVideo = false},
        // That recorder's list size left as it stood after frame 5 when it
        // finished the clip and wrote a right index.
        {.name = "StaleListSizeEndingOnAJunkChunkBeforeAnIndex",
         .arrange = [](kvrfix::ClipOptions& o) { o.otherChunks = junkAfterEachFrame(12); },
         .damage = [](kvrfix::Clip& c) { setListSize(c, c.otherOffset[5] - c.indexBase); },
         .ranges = {{0, 12, 1}, {10, 4, 1}},
         .frames = twelveFrames,
         .decodeVideo = false},
        // A finished clip and, appended by a copy, a recording stopped right
        // after it started, with a header list and frames of its own.
        {.name = "RecordingStoppedAtOnceAppendedToAFinishedClip",
         .damage = [](kvrfix::Clip& c) { append(c.bytes, recordingStoppedAtOnce()); },
         .ranges = wholeAndPastTheEnd,
         .decodeVideo = false},
        // One frame chunk damaged under a right index, and without one. A
        // tag one bit off the video's own is still its frame's.
        {"FrameTagFlippedToAStreamNotDeclared", {}, [](kvrfix::Clip& c) { putTag(c.bytes, c.chunkOffset[2], "01dc"); },
         aroundFrame2Whole},
        {"FrameTagFlippedToATypeVideoCannotHave", {},
         [](kvrfix::Clip& c) { putTag(c.bytes, c.chunkOffset[2], "00ec"); }, aroundFrame2Whole},
        // Two bits of frame 2's tag flipped on the disk.
        {.name = "FrameTagTwoBitsOff",
         .damage = [](kvrfix::Clip& c) { putTag(c.bytes, c.chunkOffset[2], "02ec"); },
         .ranges = aroundFrame2,
         .decodeVideo = false},
        // One bit of frame 0's tag flipped on the disk.
        {.name = "FirstFrameTagFlipped",
         .damage = [](kvrfix::Clip& c) { putTag(c.bytes, c.chunkOffset[0], "p0dc"); },
         .ranges = {{1, 5, 1}, {0, 6, 1}},
         .decodeVideo = false},
        {"FrameChunkZeroed", {},
         [](kvrfix::Clip& c) {
             std::fill(c.bytes.begin() + c.chunkOffset[2], c.bytes.begin() + c.chunkOffset[3], 0);
         },
         aroundFrame2},
        // A recorder that writes whole 2 KiB sectors, each chunk starting on
        // one; the disk lost frame 0's sectors, which read as zeros.
        {.name = "FirstFramesSectorsZeroed",
         .arrange = [](kvrfix::ClipOptions& o) { o.otherChunks = sectorFill(alternatingFrames()); },
         .damage =
             [](kvrfix::Clip& c) {
                 std::fill(c.bytes.begin() + c.chunkOffset[0], c.bytes.begin() + c.chunkOffset[1], 0);
             },
         .ranges = {{1, 3, 1}, {0, 2, 0}, {0, 1, 0}}},
        // A stopped recording of which the disk lost a block, read as zeros,
        // that held frame 2's chunk and nothing more.
        {.name = "FrameChunkZeroedWithoutIndex",
         .arrange = noIndex,
         .damage =
             [](kvrfix::Clip& c) {
                 std::fill(c.bytes.begin() + c.chunkOffset[2], c.bytes.begin() + c.chunkOffset[3], 0);
             },
         .ranges = {{0, 2, 1}, {2, 3, 0}, {3, 3, 0}, {0, 6, 0}},
         .decodeVideo = false},
        // One bit of entry 1's offset flipped on the disk: it points one
        // byte into its chunk.
        {.name = "EntryOffsetOneBitOff",
         .damage = [](kvrfix::Clip& c) { kvrfix::putU32(c.bytes, c.entryAt(1) + 8, kvrfix::getU32(c.bytes, c.entryAt(1) + 8) ^ 1); },
         .ranges = {{0, 3, 1}, {0, 6, 1}},
         .decodeVideo = false},
        // The index's blocks never reached the disk past its first entry's
        // first nine bytes, and read as zeros: frame 0's entry keeps its tag,
        // flags and offset but not its size.
        {.name = "IndexZeroFilledFromItsFirstEntrysTenthByte",
         .damage = [](kvrfix::Clip& c) { zerosFrom(c, c.entryAt(0) + 9); },
         .ranges = {{0, 6, 1}, {1, 5, 1}},
         .keys = {kEitherKey, 0, 0, 0, 0, 0},
         .decodeVideo = false},
        // A copy that stopped after the index's first two entries.
        {.name = "IndexCutAfterTwoEntries",
         .damage = [](kvrfix::Clip& c) { c.bytes.resize(c.entryAt(2)); },
         .ranges = {{0, 6, 1}, {4, 4, 1}},
         .keys = {1, 1, 0, 0, 0, 0},
         .decodeVideo = false},
        {"FrameTagFlippedWithoutIndex", noIndex, [](kvrfix::Clip& c) { putTag(c.bytes, c.chunkOffset[2], "01dc"); },
         {{0, 2, 1}, {0, 3, 0}, {3, 3, 0}}},
        {"FrameTagFlippedOutOfAnyStreamsFormWithoutIndex", noIndex,
         [](kvrfix::Clip& c) { putTag(c.bytes, c.chunkOffset[2], "p0dc"); }, {{0, 2, 1}, {3, 3, 0}}},
        // Cut short, or followed by what is no part of the clip.
        {"CutOneByteIntoAChunkHeader", noIndex, [](kvrfix::Clip& c) { c.bytes.resize(c.chunkOffset[4] + 1); },
         {{0, 4, 1}, {0, 5, 0}}},
        {"CutSevenBytesIntoAChunkHeader", noIndex, [](kvrfix::Clip& c) { c.bytes.resize(c.chunkOffset[4] + 7); },
         {{0, 4, 1}, {0, 5, 0}}},
        // Power lost while recording: the blocks from inside frame 4's data,
        // or from its size field, to the file's end never reached the disk.
        {.name = "ZerosFromInsideAFramesDataToTheEnd",
         .arrange = noIndex,
         .damage =
             [sizesNeverWritten](kvrfix::Clip& c) {
                 sizesNeverWritten(c);
                 zerosFrom(c, c.dataOffset[4] + 100);
             },
         .ranges = {{0, 4, 1}, {0, 5, 0}, {4, 2, 0}},
         .decodeVideo = false},
        {.name = "ZerosFromAFramesSizeFieldToTheEnd",
         .arrange = noIndex,
         .damage =
             [sizesNeverWritten](kvrfix::Clip& c) {
                 sizesNeverWritten(c);
                 zerosFrom(c, c.chunkOffset[4] + 4);
             },
         .ranges = {{0, 4, 1}, {0, 5, 0}},
         .decodeVideo = false},
        // Power lost as a recorder with a microphone finished its clip: the
        // blocks from inside the sound chunk before frame 3 on, the index
        // among them, never reached the disk; the list's size was written.
        {.name = "ZerosOverTheLastFramesAndTheIndexWithSound",
         .arrange =
             [](kvrfix::ClipOptions& o) {
                 o.soundStream = true;
                 for (int k = 0; k < 6; ++k)
                     o.otherChunks.push_back({k, "01wb", pattern(400, static_cast<uint8_t>(50 + k))});
             },
         .damage = [](kvrfix::Clip& c) { zerosFrom(c, c.otherOffset[3] + 8 + 200); },
         .ranges = {{0, 3, 1}, {2, 1, 1}, {0, 4, 0}, {0, 6, 0}},
         .keys = {0, 0, 0, 0, 0, 0}},
        {"CutOneByteIntoAHeaderAfterAnUnpaddedFrame",
         [](kvrfix::ClipOptions& o) {
             o.writeIndex = false;
             o.padOddFrames = false;
         },
         [](kvrfix::Clip& c) { c.bytes.resize(c.chunkOffset[3] + 1); }, {{0, 3, 1}, {0, 4, 0}}},
        {"StoppedRecordingFollowedByOtherBytes", noIndex,
         [sizesNeverWritten](kvrfix::Clip& c) {
             sizesNeverWritten(c);
             append(c.bytes, foreignBytes());
         },
         {{0, 6, 1}, {0, 7, 0}}},
        {"StoppedRecordingFollowedByAnotherClip", noIndex,
         [](kvrfix::Clip& c) {
             append(c.bytes, kvrfix::buildClip({kvrfix::plainJpeg(64, 48, 90, 456)}, {}).bytes);
         },
         {{0, 6, 1}, {5, 3, 1}}},
        // A clip over 1 GiB as AVI writers split it: frames 4 and 5 in a
        // second part.
        {.name = "ClipInTwoParts",
         .damage = [](kvrfix::Clip& c) { splitInTwoParts(c, {}); },
         .ranges = {{0, 6, 1}, {3, 3, 1}, {5, 3, 1}},
         .keys = {1, 1, 1, 1, 0, 0}},
        // The same, of which a copy put another file's bytes at the start of
        // the second part's frame list.
        {.name = "ClipInTwoPartsTheSecondBroken",
         .damage = [](kvrfix::Clip& c) { splitInTwoParts(c, foreignBytes()); },
         .ranges = {{0, 4, 1}, {4, 2, 0}, {0, 6, 0}},
         .keys = {1, 1, 1, 1, 0, 0},
         .decodeVideo = false},
        {"LastHeaderClaimingTooFewBytes", noIndex,
         [](kvrfix::Clip& c) { kvrfix::putU32(c.bytes, c.chunkOffset[5] + 4, static_cast<uint32_t>(alternatingFrames()[5].size() - 10));
         },
         {{0, 5, 1}, {0, 6, 0}}},
        // Chunks of tags this layout does not name, between two frames.
        {"PadChunkBetweenFrames", [](kvrfix::ClipOptions& o) { o.otherChunks = {{3, "PAD ", Bytes(10, 0)}}; }, {},
         {{0, 6, 1}}},
        {"IndxChunkBetweenFrames", [](kvrfix::ClipOptions& o) { o.otherChunks = {{3, "indx", pattern(24, 3)}}; }, {},
         {{0, 6, 1}}},
        {"JunkTagWithAFlippedBit", [](kvrfix::ClipOptions& o) { o.otherChunks = {{3, "JUNC", Bytes(9, 0)}}; }, {},
         {{0, 6, 1}}},
        // A longer header: the frame list does not start where this layout
        // puts it, and the index counts from the list's tag.
        {"FrameListAfterALongerHeader", [](kvrfix::ClipOptions& o) { o.soundStream = true; }, {}, wholeAndPastTheEnd},
    };
    return shapes;
}

class ClipShapes : public ::testing::TestWithParam<size_t> {};

// Each range is exported from the shaped clip and from the same frames in
// this system's own layout, with the key flags the row expects: where the
// result is 1, TOAVI's clip is that one's byte for byte (frames, key flags,
// empty frames past the end), or where the row leaves a key flag open, frame
// for frame with every other key flag; TOWMV gives the same result, and on
// the rows that ask for it its video decodes to the same pictures.
TEST_P(ClipShapes, ARangeThatDoesNotReachTheDamageIsExportedWhole)
{
    const ClipShape& shape = clipShapes()[GetParam()];
    if (shape.decodeVideo && wmftest::run("command -v ffmpeg >/dev/null").status != 0)
        GTEST_SKIP() << "ffmpeg is not installed";
    TempDir dir;
    const std::vector<Bytes>& frames = shape.frames();
    kvrfix::ClipOptions options;
    if (shape.arrange)
        shape.arrange(options);
    std::vector<int> keys = shape.keys;
    if (keys.empty())
        keys.assign(frames.size(), options.writeIndex ? 1 : 0);
    ASSERT_EQ(keys.size(), frames.size());
    std::vector<ClipFrame> reference;
    for (size_t k = 0; k < frames.size(); ++k)
        reference.push_back({frames[k], keys[k] == 1 ? 1 : 0});
    writeFile(dir.file("whole.kvr"), clipOf(reference, 320, 240));
    const bool keysOpen = std::find(keys.begin(), keys.end(), kEitherKey) != keys.end();
    kvrfix::Clip clip = kvrfix::buildClip(frames, options);
    if (shape.damage)
        shape.damage(clip);
    writeFile(dir.file("shaped.kvr"), clip.bytes);

    for (const ExportRange& r : shape.ranges) {
        SCOPED_TRACE("frames " + std::to_string(r.first) + " + " + std::to_string(r.count));
        EXPECT_EQ(toavi(dir.file("shaped.kvr"), dir.file("out.kvr"), r.first, r.count, 320, 240), r.result);
        EXPECT_EQ(towmv(dir.file("shaped.kvr"), dir.file("out.wmv"), r.first, r.count, 320, 240), r.result);
        if (r.result != 1)
            continue;
        ASSERT_EQ(toavi(dir.file("whole.kvr"), dir.file("whole_out.kvr"), r.first, r.count, 320, 240), 1);
        const Bytes got = readFile(dir.file("out.kvr")), want = readFile(dir.file("whole_out.kvr"));
        if (!keysOpen) {
            EXPECT_TRUE(got == want) << "the clip holds other frames or key flags";
        } else {
            EXPECT_EQ(framesOf(got), framesOf(want)) << "the clip holds other frames";
            const std::vector<bool> gotKeys = keyFlagsOf(got), wantKeys = keyFlagsOf(want);
            ASSERT_EQ(gotKeys.size(), wantKeys.size());
            for (size_t i = 0; i < gotKeys.size(); ++i) {
                const int64_t k = int64_t{r.first} + static_cast<int64_t>(i);
                if (k >= 0 && k < static_cast<int64_t>(frames.size()) && keys[static_cast<size_t>(k)] != kEitherKey) {
                    EXPECT_EQ(gotKeys[i], wantKeys[i]) << "key flag of frame " << k;
                }
            }
        }
        if (shape.decodeVideo)
            expectVideoOfFrames(dir.file("out.wmv"), dir.file("whole.kvr"), r.first, r.count);
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, ClipShapes, ::testing::Range<size_t>(0, clipShapes().size()),
                         [](const auto& info) { return std::string(clipShapes()[info.param].name); });

// Zero bytes between two frame chunks, as a region never written leaves
// them. Up to 7 are passed over, as pad bytes a writer may add; a run of 8
// or more breaks the chain of chunks, so without an index the frames after
// it cannot be read: they are never taken as the clip's next frames nor
// taken for its end. An index still finds every frame, whatever the run.
TEST(Exports, ZerosBetweenFramesAreNoEnd)
{
    struct Run {
        bool indexed;
        size_t zeros;
        bool framesAfterRead;
    };
    const Run runs[] = {{false, 1, true}, {false, 2, true}, {false, 7, true}, {false, 8, false},
                        {false, 70000, false}, {true, 1, true}, {true, 2, true}, {true, 7, true},
                        {true, 8, true}, {true, 70000, true}};
    TempDir dir;
    const std::vector<Bytes>& frames = alternatingFrames();
    for (const Run& run : runs) {
        SCOPED_TRACE(std::string(run.indexed ? "indexed, " : "no index, ") + std::to_string(run.zeros) + " zeros");
        kvrfix::ClipOptions o;
        o.writeIndex = run.indexed;
        kvrfix::Clip clip = kvrfix::buildClip(frames, o);
        // After frame 2, whose size is odd: its pad byte, then the run.
        const uint32_t at = clip.chunkOffset[3];
        clip.bytes.insert(clip.bytes.begin() + at, run.zeros, 0);
        if (run.indexed) {
            kvrfix::putU32(clip.bytes, 228, kvrfix::getU32(clip.bytes, 228) + static_cast<uint32_t>(run.zeros));
            clip.indexOffset += static_cast<uint32_t>(run.zeros);
            for (int k = 3; k < 6; ++k)
                kvrfix::putU32(clip.bytes, clip.entryAt(k) + 8,
                               kvrfix::getU32(clip.bytes, clip.entryAt(k) + 8) + static_cast<uint32_t>(run.zeros));
        }
        writeFile(dir.file("zeros.kvr"), clip.bytes);
        const int all = run.framesAfterRead ? 1 : 0;
        EXPECT_EQ(toavi(dir.file("zeros.kvr"), dir.file("out.kvr"), 0, 6, 320, 240), all);
        if (run.framesAfterRead) {
            EXPECT_EQ(framesOf(readFile(dir.file("out.kvr"))), frames);
        }
        EXPECT_EQ(towmv(dir.file("zeros.kvr"), dir.file("out.wmv"), 0, 6, 320, 240), all);
        if (!run.framesAfterRead) {
            EXPECT_EQ(toavi(dir.file("zeros.kvr"), dir.file("out.kvr"), 0, 3, 320, 240), 1);
            EXPECT_EQ(framesOf(readFile(dir.file("out.kvr"))), std::vector<Bytes>(frames.begin(), frames.begin() + 3));
            EXPECT_EQ(towmv(dir.file("zeros.kvr"), dir.file("out.wmv"), 0, 3, 320, 240), 1);
            EXPECT_EQ(toavi(dir.file("zeros.kvr"), dir.file("out.kvr"), 3, 3, 320, 240), 0);
        }
    }
}

// A file of `head` and, at `at`, `tail`, with a hole between them.
bool writeSparse(const std::string& path, const Bytes& head, uint64_t at, const Bytes& tail)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool written = pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
                         pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(tail.size());
    return close(fd) == 0 && written;
}

// A clip without an index whose second chunk is nearly 4 GiB long, so the
// three frames after it start past what the clip layout can address. The
// file is sparse: it takes no disk space.
TEST(Toavi, FramesPastFourGibibytesAreNotReadFromCutPositions)
{
    TempDir dir;
    const std::string path = dir.file("huge.kvr");
    kvrfix::ClipOptions o;
    o.writeIndex = false;
    const Bytes first = pattern(5000, 1);
    Bytes head = kvrfix::buildClip({first}, o).bytes;
    append(head, tagged("00dc", 0xFFFFF000u));
    const uint64_t after = head.size() + uint64_t{0xFFFFF000u};
    ASSERT_GT(after, uint64_t{UINT32_MAX});
    const Bytes tail = concat({chunk("00dc", pattern(40, 2)), chunk("00dc", pattern(41, 3)), chunk("00dc", pattern(42, 4))});
    ASSERT_TRUE(writeSparse(path, head, after, tail));

    EXPECT_EQ(toavi(path, dir.file("out.kvr"), 2, 3, 320, 240), 0);
    EXPECT_EQ(readFile(dir.file("out.kvr")), clipOf({{{}, 0}, {{}, 0}, {{}, 0}}, 320, 240));
    EXPECT_EQ(toavi(path, dir.file("out.kvr"), 0, 1, 320, 240), 1);
    EXPECT_EQ(readFile(dir.file("out.kvr")), clipOf({{first, 0}}, 320, 240));
}

// An indexed clip whose last frame lies past 4 GiB, behind a JUNK chunk, and
// has frame 0's size: its 32-bit index offset is frame 0's, and the movi
// list's size has gone round to end after frame 0. Read through the index it
// would be frame 0 again; it cannot be read at all, so neither export calls
// the copy whole. The file is sparse.
TEST(Exports, AFramePastFourGibibytesIsNeverFrameZero)
{
    TempDir dir;
    const std::string path = dir.file("alias.kvr");
    const Bytes first = kvrfix::plainJpeg(64, 48, 50, 5000), second = kvrfix::plainJpeg(64, 48, 200, 5000);
    kvrfix::ClipOptions o;
    o.writeIndex = false;
    Bytes head = kvrfix::buildClip({first}, o).bytes;
    const uint64_t last = (uint64_t{1} << 32) + 236;  // frame 0's chunk, 4 GiB on
    putU32(head, 228, static_cast<uint32_t>(last + 8 + second.size() - 232));
    append(head, tagged("JUNK", static_cast<uint32_t>(last - head.size() - 8)));
    const Bytes tail = concat({chunk("00dc", second), indexChunk({{"00dc", 0x10, 236 - 232, 5000},
                                                                  {"00dc", 0x10, static_cast<uint32_t>(last - 232), 5000}})});
    ASSERT_TRUE(writeSparse(path, head, last, tail));

    EXPECT_EQ(toavi(path, dir.file("out.kvr"), 0, 2, 320, 240), 0);
    const std::vector<Bytes> copied = framesOf(readFile(dir.file("out.kvr")));
    ASSERT_EQ(copied.size(), 2u);
    EXPECT_EQ(copied[0], first);
    EXPECT_TRUE(copied[1].empty());
    EXPECT_EQ(towmv(path, dir.file("out.wmv"), 0, 2, 320, 240), 0);
}

// A recording that grew past 4 GiB, its 32-bit sizes gone round: the frame
// list's size ends it a few kilobytes in, where no chunk stands, so the list
// ends at the index after the frames. Every frame below 4 GiB is exported;
// the one past it, whose index offset went round too, cannot be read. The
// file is sparse.
TEST(Exports, AListSizeGoneRoundPastFourGibibytesEndsAtTheIndex)
{
    TempDir dir;
    const std::string path = dir.file("grown.kvr");
    const std::vector<Bytes>& frames = alternatingFrames();
    kvrfix::ClipOptions o;
    o.writeIndex = false;
    kvrfix::Clip clip = kvrfix::buildClip({frames[0], frames[1]}, o);
    Bytes head = clip.bytes;
    const uint64_t last = (uint64_t{1} << 32) + 1000;  // frame 2's chunk
    append(head, tagged("JUNK", static_cast<uint32_t>(last - head.size() - 8)));
    const Bytes third = chunk("00dc", frames[2]);
    const uint64_t indexAt = last + third.size();
    putU32(head, 228, static_cast<uint32_t>(indexAt - 232));  // gone round
    auto entry = [](uint64_t chunkAt, const Bytes& f) {
        return IndexEntry{"00dc", 0x10, static_cast<uint32_t>(chunkAt - 232), static_cast<uint32_t>(f.size())};
    };
    const Bytes tail = concat({third, indexChunk({entry(clip.chunkOffset[0], frames[0]),
                                                 entry(clip.chunkOffset[1], frames[1]), entry(last, frames[2])})});
    ASSERT_TRUE(writeSparse(path, head, last, tail));

    EXPECT_EQ(toavi(path, dir.file("out.kvr"), 0, 2, 320, 240), 1);
    EXPECT_EQ(framesOf(readFile(dir.file("out.kvr"))), std::vector<Bytes>(frames.begin(), frames.begin() + 2));
    EXPECT_EQ(towmv(path, dir.file("out.wmv"), 0, 2, 320, 240), 1);
    EXPECT_EQ(toavi(path, dir.file("out.kvr"), 1, 2, 320, 240), 0);
    EXPECT_EQ(towmv(path, dir.file("out.wmv"), 1, 2, 320, 240), 0);
}

// Where the target of an export that cannot write all it should lies: a name
// that holds nothing, an older file, or an older file in a folder that takes
// no new file, the only one written in place.
enum class Where { Nothing, OlderFile, InPlace };

// TOAVI of the source's first ten frames onto out.kvr while no file may grow
// past `limit`, onto a target as `where` has it. The export gives 0, and the
// clip that lost bytes never takes the target's name: nothing, or the older
// file as it was, is left there and nothing beside it. `inPlace` looks at the
// clip written in place.
void toaviOntoAFullDisk(Where where, rlim_t limit, const std::function<void(const std::string&)>& inPlace)
{
    TempDir dir;
    writeFile(dir.file("source.kvr"), clipOf(sourceFrames(), 320, 240));
    const std::string target = dir.file("out.kvr");
    const Bytes older(1000, 'o');
    if (where != Where::Nothing)
        writeFile(target, older);
    std::optional<quarrow_test::ClosedFolder> closed;
    if (where == Where::InPlace && !closed.emplace(dir.path().string()).made()) {
        std::printf("skipped in place: this process may not close a folder here\n");
        return;
    }
    int result = -1;
    {
        FileSizeLimit fileLimit(limit);
        result = toavi(dir.file("source.kvr"), target, 0, 10, 320, 240);
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), where == Where::Nothing ? 1 : 2);
    if (where == Where::Nothing)
        EXPECT_FALSE(std::filesystem::exists(target));
    else if (where == Where::OlderFile)
        EXPECT_EQ(readFile(target), older);
    else
        inPlace(target);
}

TEST(Toavi, FramesRefusedByTheWriterFailTheExport)
{
    const std::vector<ClipFrame> source = sourceFrames();
    for (Where where : {Where::Nothing, Where::OlderFile, Where::InPlace}) {
        SCOPED_TRACE(static_cast<int>(where));
        toaviOntoAFullDisk(where, 450, [&](const std::string& target) {
            // The frames that fit stay readable, in order, from the chunks.
            AVI_file* avi = AVI_open_for_reading(target.c_str());
            ASSERT_NE(avi, nullptr);
            ASSERT_GT(avi->frame_count, 0);
            ASSERT_LT(avi->frame_count, 10);
            for (int32_t k = 0; k < avi->frame_count; ++k) {
                Bytes buffer(100);
                int32_t key = 0;
                ASSERT_EQ(AVI_read_next_frame(avi, buffer.data(), 100, &key),
                          static_cast<int32_t>(source[static_cast<size_t>(k)].data.size()));
                buffer.resize(source[static_cast<size_t>(k)].data.size());
                EXPECT_EQ(buffer, source[static_cast<size_t>(k)].data);
            }
            AVI_close_file(avi);
        });
    }
}

// Every frame fits, the index does not: the clip is not finished, and the
// export says so. Written in place, what was written stays as a clip without
// an index.
TEST(Toavi, AnIndexThatCannotBeWrittenFailsTheExport)
{
    const std::vector<ClipFrame> source = sourceFrames();
    Bytes expected;
    for (int k = 0; k < 10; ++k)
        append(expected, chunk("00dc", source[static_cast<size_t>(k)].data));
    const auto end = static_cast<uint32_t>(236 + expected.size());
    HeaderValues v;
    v.riffSize = end - 8;
    v.mainFlags = 0x100;  // no index
    v.frames = 10;
    v.moviSize = end - 232;
    v.width = 320;
    v.height = 240;
    expected = concat({expectedHeader(v), expected});

    // Room for none of the index, and for its tag, size and half its entries.
    for (rlim_t room : {rlim_t{0}, rlim_t{8 + 5 * 16}}) {
        for (Where where : {Where::Nothing, Where::OlderFile, Where::InPlace}) {
            SCOPED_TRACE(std::to_string(room) + " bytes of room, target " + std::to_string(static_cast<int>(where)));
            toaviOntoAFullDisk(where, end + room,
                               [&](const std::string& target) { EXPECT_EQ(readFile(target), expected); });
        }
    }
}

TEST(AviExportJob, OwnsReaderAndWriterForOneRun)
{
    TempDir dir;
    writeFile(dir.file("source.kvr"), clipOf(sourceFrames(), 320, 240));
    const std::string source = dir.file("source.kvr"), target = dir.file("out.kvr");
    ExportParams params;
    params.source_path = source.c_str();
    params.target_path = target.c_str();
    params.first_frame = 3;
    params.frame_count = 2;
    params.width = 320;
    params.height = 240;
    {
        AviExportJob job(params);
        ASSERT_NE(job.reader->GetFile(), nullptr);
        ASSERT_NE(job.writer->GetFile(), nullptr);
        EXPECT_EQ(readFile("/proc/self/fd/" + std::to_string(job.writer->GetFile()->fd)).size(), 236u)
            << "the new clip is begun at the job's construction";
        EXPECT_FALSE(std::filesystem::exists(target)) << "and takes the target's name only when finished";
        EXPECT_EQ(job.Run(), 1);
        // Run finishes the clip, so that its result covers the index and the
        // final header as well.
        EXPECT_EQ(job.writer->GetFile(), nullptr);
        EXPECT_EQ(readFile(target), clipOf({sourceFrames()[3], sourceFrames()[4]}, 320, 240));
    }
    EXPECT_EQ(readFile(target), clipOf({sourceFrames()[3], sourceFrames()[4]}, 320, 240));
}

}  // namespace
