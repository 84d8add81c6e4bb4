// The container reader against hand-made AVI files: the clips this system
// writes, the variations other writers produce, and damaged or hostile files.
#include "avi_file.h"
#include "reelkit_testing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>

using namespace reelkit;
using namespace rktest;

// The replacement below pairs malloc with free; the compiler cannot see that
// both halves are replaced together.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Records the largest single allocation, so a test can show that sizes taken
// from a file never turn into allocations larger than the file.
static std::atomic<size_t> g_largestAllocation{0};

void* operator new(size_t size)
{
    size_t seen = g_largestAllocation.load();
    while (size > seen && !g_largestAllocation.compare_exchange_weak(seen, size)) {
    }
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

struct FrameOut {
    Bytes data;
    int32_t key;
};

struct ReadCase {
    const char* name;
    std::function<Bytes()> make;
    bool opens;
    const char* frameTag;
    std::vector<FrameOut> frames;
};

Bytes mainHeader()
{
    return chunk("avih", Bytes(56, 0));
}

Bytes headerList(const Bytes& streams, const char* listTag = "LIST", const char* type = "hdrl")
{
    Bytes content = mainHeader();
    append(content, streams);
    return list(listTag, type, content);
}

const Bytes kA = pattern(10, 1), kB = pattern(11, 2), kC = pattern(12, 3), kAudio = pattern(6, 9);
const Bytes kLarge1 = pattern(301, 4), kLarge2 = pattern(400, 5);

// A clip of frames A, B, C with an index whose offsets count from the "movi"
// type at byte 232, as this system writes them.
Bytes writtenClip()
{
    return expectedClip({{10, 1}, {11, 0}, {12, 1}}, 32, 32);
}

std::vector<FrameOut> writtenFrames()
{
    return {{pattern(10, 0), 1}, {pattern(11, 1), 0}, {pattern(12, 2), 1}};
}

// A movi list of the given chunks and an index built from their positions;
// `indexOffset` maps a chunk position to the stored offset.
Bytes indexedClip(const Bytes& hdrl, const std::vector<std::pair<const char*, Bytes>>& chunks,
                  const std::vector<uint32_t>& flags, std::function<uint32_t(uint32_t, uint32_t)> indexOffset,
                  const Bytes& beforeMovi = {}, const char* indexTag = "idx1")
{
    AviBuilder b;
    b.add(hdrl).add(beforeMovi).beginMovi();
    for (const auto& [tag, data] : chunks)
        b.frame(tag, data);
    b.endMovi();
    std::vector<IndexEntry> entries;
    for (size_t i = 0; i < chunks.size(); ++i)
        entries.push_back({chunks[i].first, flags[i], indexOffset(b.positions()[i], b.moviOffset()),
                           static_cast<uint32_t>(chunks[i].second.size())});
    b.add(indexChunk(entries, indexTag));
    return b.finish();
}

uint32_t fromMoviType(uint32_t pos, uint32_t /*moviOffset*/)
{
    return pos - 232;
}

// Frames of odd sizes laid out as a camera may write them, each chunk right
// after the last byte of the one before, with no pad byte; the movi list
// then ends on an odd offset.
const Bytes kOdd1 = pattern(11, 6), kOdd2 = pattern(13, 7), kOdd3 = pattern(15, 8);

Bytes withoutPadBytes(bool index)
{
    kvrfix::ClipOptions o;
    o.padOddFrames = false;
    o.writeIndex = index;
    return kvrfix::buildClip({kOdd1, kOdd2, kOdd3}, o).bytes;
}

const std::vector<ReadCase>& readCases()
{
    static const std::vector<ReadCase> cases = {
        {"WrittenBySystem", writtenClip, true, "00dc", writtenFrames()},
        {"AnyLetterCase",
         [] {
             Bytes strl = list("LIST", "STRL",
                               concat({chunk("STRH", [] { Bytes h(56, 0); putTag(h, 0, "VIDS"); return h; }()),
                                           chunk("StRf", Bytes(40, 0))}));
             AviBuilder b("riff", "avi ");
             b.add(headerList(strl, "list", "HDRL")).beginMovi("LIST", "MOVI");
             b.frame("00DC", kA).frame("00db", kB).endMovi();
             b.add(indexChunk({{"00DC", 0x10, b.positions()[0] - 232, 10}, {"00db", 0x10, b.positions()[1] - 232, 11}},
                              "IDX1"));
             return b.finish();
         },
         true, "00dc", {{kA, 1}, {kB, 1}}},
        {"VideoIsTheSecondStream",
         [] {
             Bytes streams = streamList("auds");
             append(streams, streamList("vids"));
             return indexedClip(headerList(streams), {{"00wb", kAudio}, {"01dc", kA}, {"00wb", kAudio}, {"01db", kB}},
                                {0x10, 0x10, 0x10, 0}, fromMoviType);
         },
         true, "01dc", {{kA, 1}, {kB, 0}}},
        {"IndexInterleavesAudio",
         [] {
             Bytes streams = streamList("vids");
             append(streams, streamList("auds"));
             return indexedClip(headerList(streams),
                                {{"00dc", kA}, {"01wb", kAudio}, {"00dc", kB}, {"01wb", kAudio}, {"00dc", kC}},
                                {0x10, 0x10, 0, 0x10, 0x10}, fromMoviType);
         },
         true, "00dc", {{kA, 1}, {kB, 0}, {kC, 1}}},
        {"NoIndexIsRebuiltFromChunks",
         [] {
             Bytes streams = streamList("vids");
             append(streams, streamList("auds"));
             AviBuilder b;
             b.add(headerList(streams)).beginMovi();
             b.frame("00dc", kA).add(chunk("JUNK", Bytes(5, 0)));
             b.add(list("LIST", "rec ", concat({chunk("00dc", kB), chunk("01wb", kAudio)})));
             b.frame("00dc", kC).endMovi();
             return b.finish();
         },
         true, "00dc", {{kA, 0}, {kB, 0}, {kC, 0}}},
        {"OffsetsFromFileStartAreRebuilt",
         [] {
             // Frames large enough that both tested positions lie inside the file.
             return indexedClip(headerList(streamList("vids")), {{"00dc", kLarge1}, {"00dc", kLarge2}}, {0x10, 0x10},
                                [](uint32_t pos, uint32_t) { return pos; });
         },
         true, "00dc", {{kLarge1, 0}, {kLarge2, 0}}},
        {"OnlyExactly0x10IsAKeyFrame",
         [] {
             return indexedClip(headerList(streamList("vids")), {{"00dc", kA}, {"00dc", kB}, {"00dc", kC}},
                                {0x11, 0x10, 0x00}, fromMoviType);
         },
         true, "00dc", {{kA, 0}, {kB, 1}, {kC, 0}}},
        {"OtherChunksAndListsAround",
         [] {
             Bytes strl = list("LIST", "strl",
                               concat({chunk("strh", [] { Bytes h(56, 0); putTag(h, 0, "vids"); return h; }()),
                                           chunk("strf", Bytes(40, 0)), chunk("strn", Bytes(7, 'n'))}));
             Bytes hdrl = list("LIST", "hdrl", concat({chunk("JUNK", Bytes(3, 0)), mainHeader(), strl}));
             Bytes before = concat({chunk("JUNK", Bytes(9, 0)), list("LIST", "INFO", chunk("ISFT", Bytes(5, 'x'))),
                                        tagged("LIST", 0), Bytes{'O', 'D', 'D', '!'}});
             return indexedClip(hdrl, {{"00dc", kA}, {"00dc", kB}}, {0x10, 0}, fromMoviType, before);
         },
         true, "00dc", {{kA, 1}, {kB, 0}}},
        {"IndexCountingFromTheMoviListStart",
         [] {
             // The movi list starts later than in this system's clips, and its
             // frames sit behind a JUNK chunk; the offsets count from the
             // list's tag (chunk at offset + movi - 4), as AVI writers count
             // them, and not from this layout's fixed place.
             Bytes before = chunk("JUNK", Bytes(60, 0));
             AviBuilder b;
             b.add(headerList(streamList("vids"))).add(before).beginMovi();
             b.add(chunk("JUNK", Bytes(300, 0)));
             b.frame("00dc", kA).frame("00dc", kB).endMovi();
             const uint32_t shift = b.moviOffset() - 4;
             b.add(indexChunk({{"00dc", 0x10, b.positions()[0] - shift, 10}, {"00dc", 0, b.positions()[1] - shift, 11}}));
             return b.finish();
         },
         true, "00dc", {{kA, 1}, {kB, 0}}},
        // A damaged entry between two that find their chunks: the one frame
        // between those is its frame, with its key flag.
        {"FirstVideoEntryPointsPastTheEnd",
         [] {
             Bytes b = writtenClip();
             putU32(b, b.size() - 48 + 8, 0x7FFFFFF0u);
             return b;
         },
         true, "00dc", {{pattern(10, 0), 1}, {pattern(11, 1), 0}, {pattern(12, 2), 1}}},
        // An index the file ends inside, 5 bytes into its last entry: the
        // whole entries keep their frames' key flags, the frame after them
        // comes from the chunks, which carry none.
        {"IndexCutShort", [] { Bytes b = writtenClip(); b.resize(b.size() - 5); return b; }, true, "00dc",
         {{pattern(10, 0), 1}, {pattern(11, 1), 0}, {pattern(12, 2), 0}}},
        {"IndexLargerThanTheFile",
         [] {
             Bytes b = writtenClip();
             putU32(b, b.size() - 48 - 4, 0xFFFFFFF0u);
             return b;
         },
         true, "00dc", {{pattern(10, 0), 1}, {pattern(11, 1), 0}, {pattern(12, 2), 1}}},
        // Runs of zero bytes (a region never written) hold no chunk, but 8 or
        // more may have wiped a frame's: without an index, nothing after
        // them has a proven number.
        {"ZerosInAnUnindexedFrameList",
         [] {
             AviBuilder b;
             b.add(headerList(streamList("vids"))).beginMovi().frame("00dc", kA).add(Bytes(13, 0));
             b.frame("00dc", kB).endMovi();
             return b.finish();
         },
         true, "00dc", {{kA, 0}}},
        {"ZerosBeforeTheIndex",
         [] {
             AviBuilder b;
             b.add(headerList(streamList("vids"))).beginMovi().frame("00dc", kA).frame("00dc", kB).endMovi();
             b.add(Bytes(13, 0));
             const auto& at = b.positions();
             b.add(indexChunk({{"00dc", 0x10, at[0] - 232, 10}, {"00dc", 0x10, at[1] - 232, 11}}));
             return b.finish();
         },
         true, "00dc", {{kA, 1}, {kB, 1}}},
        {"NoPadBytesIndexed", [] { return withoutPadBytes(true); }, true, "00dc",
         {{kOdd1, 1}, {kOdd2, 1}, {kOdd3, 1}}},
        {"NoPadBytesRebuilt", [] { return withoutPadBytes(false); }, true, "00dc",
         {{kOdd1, 0}, {kOdd2, 0}, {kOdd3, 0}}},
        {"NoPadBytesBetweenOtherChunks",
         [] {
             // Unpadded odd chunks of other kinds too, in a clip whose index
             // is missing.
             Bytes movi;
             for (const auto& [tag, data] : std::vector<std::pair<const char*, Bytes>>{
                      {"00dc", kOdd1}, {"JUNK", Bytes(3, 0)}, {"01wb", kAudio}, {"00dc", kOdd2}}) {
                 Bytes c = chunk(tag, data);
                 c.resize(8 + data.size());
                 append(movi, c);
             }
             Bytes streams = streamList("vids");
             append(streams, streamList("auds"));
             AviBuilder b;
             b.add(headerList(streams)).add(list("LIST", "movi", movi));
             return b.finish();
         },
         true, "00dc", {{kOdd1, 0}, {kOdd2, 0}}},
    };
    return cases;
}

class ReaderCases : public ::testing::TestWithParam<size_t> {};

TEST_P(ReaderCases, FrameTableAndFrames)
{
    const ReadCase& c = readCases()[GetParam()];
    TempDir dir;
    const std::string path = dir.file("in.avi");
    writeFile(path, c.make());
    AVI_file* avi = AVI_open_for_reading(path.c_str());
    ASSERT_EQ(avi != nullptr, c.opens);
    if (avi == nullptr)
        return;
    EXPECT_EQ(std::string(avi->frame_tag, 4), c.frameTag);
    ASSERT_EQ(avi->frame_count, static_cast<int32_t>(c.frames.size()));
    // Read backwards, so each frame is found by its own position.
    for (int32_t k = avi->frame_count - 1; k >= 0; --k) {
        const FrameOut& want = c.frames[static_cast<size_t>(k)];
        ASSERT_EQ(AVI_goto_frame(avi, k), 0);
        ASSERT_EQ(AVI_get_frame_size(avi, k), static_cast<int32_t>(want.data.size()));
        Bytes got(want.data.size() + 4, 0xEE);
        int32_t key = -9;
        EXPECT_EQ(AVI_read_next_frame(avi, got.data(), static_cast<uint32_t>(got.size()), &key),
                  static_cast<int32_t>(want.data.size()))
            << "frame " << k;
        EXPECT_EQ(Bytes(got.begin(), got.begin() + static_cast<long>(want.data.size())), want.data) << "frame " << k;
        EXPECT_EQ(key, want.key) << "frame " << k;
        EXPECT_EQ(avi->read_position, k + 1);
    }
    EXPECT_EQ(AVI_close_file(avi), 0);
}

INSTANTIATE_TEST_SUITE_P(Clips, ReaderCases, ::testing::Range<size_t>(0, readCases().size()),
                         [](const auto& info) { return std::string(readCases()[info.param].name); });

struct RefusedCase {
    const char* name;
    std::function<Bytes()> make;
};

Bytes withIndex(const Bytes& hdrl, const std::vector<std::pair<const char*, Bytes>>& chunks)
{
    return indexedClip(hdrl, chunks, std::vector<uint32_t>(chunks.size(), 0x10), fromMoviType);
}

const std::vector<RefusedCase>& refusedCases()
{
    static const std::vector<RefusedCase> cases = {
        {"Empty", [] { return Bytes{}; }},
        {"ElevenBytes", [] { Bytes b = writtenClip(); b.resize(11); return b; }},
        {"NotRiff", [] { Bytes b = writtenClip(); putTag(b, 0, "RIFX"); return b; }},
        {"NotAvi", [] { Bytes b = writtenClip(); putTag(b, 8, "WAVE"); return b; }},
        {"NoVideoStream", [] { return withIndex(headerList(streamList("auds")), {{"00wb", kAudio}}); }},
        {"NoHeaderList",
         [] {
             AviBuilder b;
             b.beginMovi().frame("00dc", kA).endMovi();
             return b.finish();
         }},
        {"VideoHeaderWithoutFormat", [] { return withIndex(headerList(streamList("vids", false)), {{"00dc", kA}}); }},
        {"FormatNotDirectlyAfterVideoHeader",
         [] {
             Bytes strl = list("LIST", "strl",
                               concat({chunk("strh", [] { Bytes h(56, 0); putTag(h, 0, "vids"); return h; }()),
                                           chunk("strn", Bytes(4, 'n')), chunk("strf", Bytes(40, 0))}));
             return withIndex(headerList(strl), {{"00dc", kA}});
         }},
        {"IndexWithoutVideoEntries",
         [] {
             Bytes streams = streamList("vids");
             append(streams, streamList("auds"));
             return withIndex(headerList(streams), {{"01wb", kAudio}, {"01wb", kAudio}});
         }},
        {"NoFramesAtAll",
         [] {
             AviBuilder b;
             b.add(headerList(streamList("vids"))).beginMovi().add(chunk("JUNK", Bytes(4, 0))).endMovi();
             return b.finish();
         }},
        {"EmptyClipOfThisSystem", [] { return expectedClip({}, 32, 32); }},
        {"HeaderListLargerThanTheFile",
         [] {
             Bytes b = writtenClip();
             putU32(b, 16, 0xFFFFFFF0u);
             return b;
         }},
        {"StreamHeaderSizeRunsOffTheList",
         [] {
             Bytes b = writtenClip();
             putU32(b, 104, 0xFFFFFFF0u);
             return b;
         }},
        {"HeaderListCutInsideAChunkHeader",
         [] {
             AviBuilder b;
             Bytes content = mainHeader();
             append(content, Bytes{'s', 't', 'r', 'h', 56, 0});
             b.add(list("LIST", "hdrl", content)).beginMovi().frame("00dc", kA).endMovi();
             return b.finish();
         }},
    };
    return cases;
}

class ReaderRefuses : public ::testing::TestWithParam<size_t> {};

TEST_P(ReaderRefuses, NoRecordAndNoAllocationBeyondTheFile)
{
    TempDir dir;
    const std::string path = dir.file("bad.avi");
    Bytes bytes = refusedCases()[GetParam()].make();
    writeFile(path, bytes);
    g_largestAllocation = 0;
    EXPECT_EQ(AVI_open_for_reading(path.c_str()), nullptr);
    EXPECT_LE(g_largestAllocation.load(), std::max<size_t>(bytes.size(), 16 * 4096));
}

INSTANTIATE_TEST_SUITE_P(Files, ReaderRefuses, ::testing::Range<size_t>(0, refusedCases().size()),
                         [](const auto& info) { return std::string(refusedCases()[info.param].name); });

TEST(Reader, MissingFileOrFolderGivesNoRecord)
{
    TempDir dir;
    EXPECT_EQ(AVI_open_for_reading(dir.file("nothing.kvr").c_str()), nullptr);
    EXPECT_EQ(AVI_open_for_reading(dir.path().c_str()), nullptr);
    EXPECT_EQ(AVI_open_for_reading(nullptr), nullptr);
}

TEST(Reader, PositionsSizesAndReadsOutsideTheTable)
{
    TempDir dir;
    const std::string path = dir.file("in.kvr");
    writeFile(path, writtenClip());
    AVI_file* avi = AVI_open_for_reading(path.c_str());
    ASSERT_NE(avi, nullptr);
    ASSERT_EQ(avi->frame_count, 3);
    EXPECT_EQ(avi->read_position, 0);
    EXPECT_EQ(avi->movi_offset, 236u);

    EXPECT_EQ(AVI_goto_frame(avi, -5), 0);
    EXPECT_EQ(avi->read_position, 0);
    EXPECT_EQ(AVI_goto_frame(avi, 7), 0) << "the position is not tested here";
    EXPECT_EQ(avi->read_position, 7);

    struct SizeCase {
        int32_t n;
        int32_t size;
    };
    for (SizeCase s : {SizeCase{-1, 0}, SizeCase{0, 10}, SizeCase{1, 11}, SizeCase{2, 12}, SizeCase{3, 0}})
        EXPECT_EQ(AVI_get_frame_size(avi, s.n), s.size) << "frame " << s.n;

    Bytes buffer(64);
    int32_t key = -9;
    AVI_goto_frame(avi, 2);
    ASSERT_EQ(AVI_read_next_frame(avi, buffer.data(), 64, &key), 12);
    EXPECT_EQ(AVI_read_next_frame(avi, buffer.data(), 64, &key), -1) << "after the last frame";

    AVI_goto_frame(avi, 1);
    Bytes tooSmall(10, 0xEE);
    EXPECT_EQ(AVI_read_next_frame(avi, tooSmall.data(), 10, &key), -1) << "11 bytes do not fit";
    EXPECT_EQ(tooSmall, Bytes(10, 0xEE)) << "nothing is written into a buffer that is too small";
    EXPECT_EQ(avi->read_position, 1);
    EXPECT_EQ(AVI_read_next_frame(avi, buffer.data(), 64, &key), 11);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 11), pattern(11, 1));
    AVI_close_file(avi);
}

TEST(Reader, WritingRecordRefusesReadOperations)
{
    TempDir dir;
    AVI_file* avi = AVI_create_output_file(dir.file("w.kvr").c_str());
    ASSERT_NE(avi, nullptr);
    Bytes buffer(16);
    int32_t key = 0;
    EXPECT_EQ(AVI_goto_frame(avi, 0), -1);
    EXPECT_EQ(AVI_get_frame_size(avi, 0), -1);
    EXPECT_EQ(AVI_read_next_frame(avi, buffer.data(), 16, &key), -1);
    AVI_close_file(avi);
}

// Entries that point outside the file: the clip opens, no size from the
// index is allocated, and the index, which does not hold as a whole, is not
// used: every frame comes from the chunks.
TEST(Reader, DamagedEntriesAreNeverReadPastTheFile)
{
    TempDir dir;
    const std::string path = dir.file("damaged.kvr");
    Bytes b = writtenClip();
    const size_t entries = b.size() - 48;
    putU32(b, entries + 16 + 12, 0x7FFFFF00u);  // frame 1: size far past the end
    putU32(b, entries + 32 + 8, 0x7FFFFFF0u);   // frame 2: offset far past the end
    writeFile(path, b);
    g_largestAllocation = 0;
    AVI_file* avi = AVI_open_for_reading(path.c_str());
    ASSERT_NE(avi, nullptr);
    EXPECT_LE(g_largestAllocation.load(), std::max<size_t>(b.size(), 16 * 4096));
    ASSERT_EQ(avi->frame_count, 3);

    Bytes buffer(64, 0xEE);
    for (int32_t k : {2, 0, 1}) {
        SCOPED_TRACE(k);
        int32_t key = -1;
        AVI_goto_frame(avi, k);
        EXPECT_EQ(AVI_get_frame_size(avi, k), 10 + k);
        EXPECT_EQ(AVI_read_next_frame(avi, buffer.data(), 64, &key), 10 + k);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 10 + k), pattern(10 + k, static_cast<uint8_t>(k)));
        EXPECT_EQ(key, 0) << "read from the chunks";
    }
    AVI_close_file(avi);
}

// Frame 0's tag wiped, and frame 1's entry and chunk header each giving a
// size after which no chunk starts: no entry finds its chunk, and the walk
// from the list's start breaks at once. No frame has a number the file
// proves, and each is read as a frame outside the table.
TEST(Reader, AClipWhoseFramesNoneProvesReadsAsFramesOutsideTheTable)
{
    TempDir dir;
    const std::string path = dir.file("unproven.kvr");
    Bytes b = indexedClip(headerList(streamList("vids")), {{"00dc", kA}, {"00dc", kB}}, {0x10, 0x10}, fromMoviType);
    const size_t entries = b.size() - 32;
    putTag(b, u32At(b, entries + 8) + 232, "\0\0\0\0");
    putU32(b, entries + 16 + 12, 5);
    putU32(b, u32At(b, entries + 16 + 8) + 232 + 4, 7);
    writeFile(path, b);
    AVI_file* avi = AVI_open_for_reading(path.c_str());
    ASSERT_NE(avi, nullptr);
    ASSERT_EQ(avi->frame_count, 2);
    Bytes buffer(64);
    int32_t key = 0;
    EXPECT_EQ(AVI_read_next_frame(avi, buffer.data(), 64, &key), -1);
    EXPECT_EQ(avi->frame_count, 0);
    EXPECT_TRUE(avi->frames_cut_off) << "the frames are in the clip, not past its end";
    for (int32_t k : {0, 1}) {
        EXPECT_EQ(AVI_goto_frame(avi, k), 0);
        EXPECT_EQ(AVI_get_frame_size(avi, k), 0);
        EXPECT_EQ(AVI_read_next_frame(avi, buffer.data(), 64, &key), -1);
    }
    AVI_close_file(avi);
}

TEST(Reader, ChunkSizesInAnUnindexedClipCannotStallTheRebuild)
{
    TempDir dir;
    const std::string path = dir.file("noindex.kvr");
    AviBuilder b;
    b.add(headerList(streamList("vids"))).beginMovi().frame("00dc", kA);
    b.add(list("LIST", "rec ", {}));
    b.add(tagged("00dc", 0x7FFFFFF0u)).endMovi();
    Bytes bytes = b.finish();
    writeFile(path, bytes);
    AVI_file* avi = AVI_open_for_reading(path.c_str());
    ASSERT_NE(avi, nullptr);
    ASSERT_EQ(avi->frame_count, 2);
    EXPECT_TRUE(avi->frames_cut_off);
    Bytes buffer(16);
    int32_t key = 0;
    EXPECT_EQ(AVI_read_next_frame(avi, buffer.data(), 16, &key), 10);
    EXPECT_EQ(AVI_read_next_frame(avi, buffer.data(), 0xFFFFFFFFu, &key), -1) << "its data would lie past the end";
    AVI_close_file(avi);
}

}  // namespace
