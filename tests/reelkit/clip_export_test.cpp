// The clip classes, the export job, and TOAVI as the viewer reaches it: from
// libreelkit.so, loaded by its absolute path.
#include "clip_file.h"
#include "export_job.h"
#include "reelkit.h"
#include "reelkit_testing.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <set>
#include <sstream>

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
        std::filesystem::remove(dir.file("out.kvr"));
        EXPECT_EQ(toavi(source, dir.file("out.kvr"), 0, 5, 320, 240), 0) << source;
        EXPECT_EQ(readFile(dir.file("out.kvr")), emptyClip(320, 240)) << source;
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
    // The frames from the chunks carry no key flag.
    std::vector<ClipFrame> expected = {source[10], source[11], {{}, 0}, {{}, 0}, {{}, 0}};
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

struct IndexFault {
    const char* name;
    std::function<void(kvrfix::ClipOptions&)> arrange;
    std::function<void(kvrfix::Clip&)> damage;
    int result;  // 1: every frame as the chunks hold it; 0: no sound reading of all of them
};

void setEntry(kvrfix::Clip& c, int k, uint32_t chunkOffset, uint32_t size)
{
    kvrfix::putU32(c.bytes, c.entryAt(k) + 8, chunkOffset - 232);
    kvrfix::putU32(c.bytes, c.entryAt(k) + 12, size);
}

const std::vector<IndexFault>& indexFaults()
{
    static const std::vector<IndexFault> faults = {
        // A writer that pads in its index but not in its data.
        {"PadBytesCountedThatAreNotThere",
         [](kvrfix::ClipOptions& o) {
             o.padOddFrames = false;
             o.indexPads = kvrfix::IndexPads::AllPadded;
         },
         {}, 1},
        {"PadBytesThereThatAreNotCounted", [](kvrfix::ClipOptions& o) { o.indexPads = kvrfix::IndexPads::NonePadded; },
         {}, 1},
        {"OneSizeTwoBytesShort", {},
         [](kvrfix::Clip& c) { kvrfix::putU32(c.bytes, c.entryAt(3) + 12, kvrfix::getU32(c.bytes, c.entryAt(3) + 12) - 2); },
         1},
        {"EntryOnAJunkChunk",
         [](kvrfix::ClipOptions& o) { o.otherChunks = {{3, "JUNK", Bytes(alternatingFrames()[3].size(), 0)}}; },
         [](kvrfix::Clip& c) { setEntry(c, 3, c.otherOffset[0], kvrfix::getU32(c.bytes, c.entryAt(3) + 12)); }, 1},
        {"EntryOnAnotherStreamsChunk",
         [](kvrfix::ClipOptions& o) { o.otherChunks = {{2, "01wb", pattern(alternatingFrames()[2].size(), 9)}}; },
         [](kvrfix::Clip& c) { setEntry(c, 2, c.otherOffset[0], kvrfix::getU32(c.bytes, c.entryAt(2) + 12)); }, 1},
        // Entries 0 and 1 name frames 1 and 2, entry 2 no chunk at all: the
        // frames copied before the index is found wrong are not frames 0
        // and 1 of the clip.
        {"EntriesAFrameAhead", {},
         [](kvrfix::Clip& c) {
             for (int k = 0; k < 2; ++k)
                 setEntry(c, k, c.chunkOffset[k + 1], static_cast<uint32_t>(alternatingFrames()[k + 1].size()));
             kvrfix::putU32(c.bytes, c.entryAt(2) + 8, kvrfix::getU32(c.bytes, c.entryAt(2) + 8) + 1);
         },
         0},
    };
    return faults;
}

class IndexFaults : public ::testing::TestWithParam<size_t> {};

// Both exports read every frame through the index and take it only where
// the chunk it points at is that frame's; elsewhere the frames come from the
// chunks. Either the output holds the frames the chunks hold, or it says 0.
TEST_P(IndexFaults, ExportsCarryTheFramesTheChunksHold)
{
    const IndexFault& fault = indexFaults()[GetParam()];
    TempDir dir;
    kvrfix::ClipOptions options;
    if (fault.arrange)
        fault.arrange(options);
    kvrfix::Clip clip = kvrfix::buildClip(alternatingFrames(), options);
    if (fault.damage)
        fault.damage(clip);
    writeFile(dir.file("faulty.kvr"), clip.bytes);

    // At 4 x 4 TOAVI's buffer starts at 48 bytes, so it grows for each frame,
    // also for one that the chunks find larger than its entry says.
    const int result = toavi(dir.file("faulty.kvr"), dir.file("out.kvr"), 0, 6, 4, 4);
    EXPECT_EQ(result, fault.result);
    if (result == 1) {
        EXPECT_EQ(framesOf(readFile(dir.file("out.kvr"))), alternatingFrames());
    }
    EXPECT_EQ(towmv(dir.file("faulty.kvr"), dir.file("out.wmv"), 0, 6, 320, 240), fault.result);
}

INSTANTIATE_TEST_SUITE_P(Clips, IndexFaults, ::testing::Range<size_t>(0, indexFaults().size()),
                         [](const auto& info) { return std::string(indexFaults()[info.param].name); });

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
    // The frame list as long as its size can say, so the structure's walk
    // steps over the sparse gap instead of through it, 8 bytes at a time.
    putU32(head, 228, 0xFFFFFFFFu);
    append(head, tagged("00dc", 0xFFFFF000u));
    const uint64_t after = head.size() + uint64_t{0xFFFFF000u};
    ASSERT_GT(after, uint64_t{UINT32_MAX});
    const Bytes tail = concat({chunk("00dc", pattern(40, 2)), chunk("00dc", pattern(41, 3)), chunk("00dc", pattern(42, 4))});
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(after)), static_cast<ssize_t>(tail.size()));
    ASSERT_EQ(close(fd), 0);

    EXPECT_EQ(toavi(path, dir.file("out.kvr"), 2, 3, 320, 240), 0);
    EXPECT_EQ(readFile(dir.file("out.kvr")), clipOf({{{}, 0}, {{}, 0}, {{}, 0}}, 320, 240));
    EXPECT_EQ(toavi(path, dir.file("out.kvr"), 0, 1, 320, 240), 1);
    EXPECT_EQ(readFile(dir.file("out.kvr")), clipOf({{first, 0}}, 320, 240));
}

TEST(Toavi, FramesRefusedByTheWriterFailTheExport)
{
    TempDir dir;
    const std::vector<ClipFrame> source = sourceFrames();
    writeFile(dir.file("source.kvr"), clipOf(source, 320, 240));
    int result = 0;
    {
        FileSizeLimit limit(450);
        result = toavi(dir.file("source.kvr"), dir.file("out.kvr"), 0, 10, 320, 240);
    }
    EXPECT_EQ(result, 0);
    // The frames that fit stay readable, in order, from the chunks.
    AVI_file* avi = AVI_open_for_reading(dir.file("out.kvr").c_str());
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
}

// Every frame fits, the index does not: the clip is not finished, and the
// export says so. What was written stays as a clip without an index.
TEST(Toavi, AnIndexThatCannotBeWrittenFailsTheExport)
{
    TempDir dir;
    const std::vector<ClipFrame> source = sourceFrames();
    writeFile(dir.file("source.kvr"), clipOf(source, 320, 240));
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
        SCOPED_TRACE(room);
        int result = -1;
        {
            FileSizeLimit limit(end + room);
            result = toavi(dir.file("source.kvr"), dir.file("out.kvr"), 0, 10, 320, 240);
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(readFile(dir.file("out.kvr")), expected);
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
        EXPECT_EQ(readFile(target).size(), 236u) << "the target exists from the job's construction";
        EXPECT_EQ(job.Run(), 1);
        // Run finishes the clip, so that its result covers the index and the
        // final header as well.
        EXPECT_EQ(job.writer->GetFile(), nullptr);
        EXPECT_EQ(readFile(target), clipOf({sourceFrames()[3], sourceFrames()[4]}, 320, 240));
    }
    EXPECT_EQ(readFile(target), clipOf({sourceFrames()[3], sourceFrames()[4]}, 320, 240));
}

}  // namespace
