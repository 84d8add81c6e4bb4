// The container writer, checked byte for byte against clips laid out by hand.
#include "avi_file.h"
#include "reelkit_testing.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <iterator>
#include <optional>

#include "closed_folder.h"

using namespace reelkit;
using namespace rktest;

namespace {

// A new clip with its provisional header written.
AVI_file* newClip(const std::string& path, int32_t width = 16, int32_t height = 16, double fps = 5.0,
                  const char* codec = "MJPG")
{
    // Gives back nullptr unchanged when the file cannot be created, so every caller asserts before
    // use; the format is set only on a record that exists.
    AVI_file* avi = AVI_create_output_file(path.c_str());
    if (avi != nullptr)
        AVI_set_video_format(avi, width, height, fps, codec);
    return avi;
}

// The clip being written, read through its descriptor: until it is closed it
// does not stand at its name.
std::string inProgress(const AVI_file* avi)
{
    // Relies on Linux procfs, and the path is good only while the descriptor is open, so it must
    // be read before AVI_close_file.
    return "/proc/self/fd/" + std::to_string(avi->fd);
}

// fileSize is the whole clip, riffSize the value at byte 4, moviSize the value at byte 228,
// chunkAt the file offset of each frame's 00dc chunk and indexAt the offset of the idx1 chunk.
struct LayoutCase {
    const char* name;
    std::vector<FrameIn> frames;
    size_t fileSize;
    uint32_t riffSize;
    uint32_t moviSize;
    std::vector<uint32_t> chunkAt;
    uint32_t indexAt;
};

class WriterLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(WriterLayout, ClipMatchesTheLayoutByteForByte)
{
    const LayoutCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("out.kvr");
    AVI_file* avi = AVI_create_output_file(path.c_str());
    ASSERT_NE(avi, nullptr);
    EXPECT_EQ(AVI_set_video_format(avi, 320, 240, 5.0, "MJPG"), 0);
    for (size_t i = 0; i < c.frames.size(); ++i) {
        Bytes data = pattern(c.frames[i].size, static_cast<uint8_t>(i));
        EXPECT_EQ(AVI_append_frame(avi, data.data(), static_cast<int32_t>(data.size()), c.frames[i].key), 0);
    }
    EXPECT_EQ(AVI_close_file(avi), 0);

    Bytes clip = readFile(path);
    ASSERT_EQ(clip.size(), c.fileSize);
    EXPECT_EQ(u32At(clip, 4), c.riffSize);
    // Byte 228 holds the frame list's size, counted from its type at 232; so an empty clip gives
    // 4, only the type itself.
    EXPECT_EQ(u32At(clip, 228), c.moviSize);
    EXPECT_EQ(tagAt(clip, c.indexAt), "idx1");
    for (size_t i = 0; i < c.chunkAt.size(); ++i) {
        EXPECT_EQ(tagAt(clip, c.chunkAt[i]), "00dc") << "frame " << i;
        // The 8 skips the idx1 tag and size; each entry is 16 bytes of tag, flags, offset and
        // size.
        const size_t entry = c.indexAt + 8 + 16 * i;
        // Any nonzero key, including -7, must give the 0x10 flag; only 0 gives none.
        EXPECT_EQ(u32At(clip, entry + 4), c.frames[i].key != 0 ? 0x10u : 0u) << "frame " << i;
        // Entry offsets count from byte 232, so the first chunk at 236 is stored as 4.
        EXPECT_EQ(u32At(clip, entry + 8), c.chunkAt[i] - 232) << "frame " << i;
        EXPECT_EQ(u32At(clip, entry + 12), c.frames[i].size) << "frame " << i;
    }
    EXPECT_EQ(clip, expectedClip(c.frames, 320, 240));
}

// Each chunk is 8 header bytes plus the data, padded to even. OneOddFrame: 8 + 5 + 1 = 14, so the
// index is at 250, the file is 250 + 8 + 16 = 274, RIFF 266 and movi 250 - 232 = 18.
// TenElevenTwelve: chunks of 18, 20 and 20 bytes start at 236, 254 and 274, with the index at 294.
// A zero-size frame still takes an 8-byte chunk.
INSTANTIATE_TEST_SUITE_P(
    Layouts, WriterLayout,
    ::testing::Values(
        LayoutCase{"Empty", {}, 244, 236, 4, {}, 236},
        LayoutCase{"OneOddFrame", {{5, 1}}, 274, 266, 18, {236}, 250},
        LayoutCase{"TenElevenTwelve", {{10, 1}, {11, 0}, {12, -7}}, 350, 342, 62, {236, 254, 274}, 294},
        LayoutCase{"EmptyFrames", {{0, 1}, {3, 0}, {0, 0}}, 320, 312, 32, {236, 244, 256}, 264}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Writer, OddFrameIsFollowedByAZeroPadByte)
{
    TempDir dir;
    const std::string path = dir.file("pad.kvr");
    AVI_file* avi = newClip(path, 8, 8);
    ASSERT_NE(avi, nullptr);
    Bytes data(5, 0xFF);
    ASSERT_EQ(AVI_append_frame(avi, data.data(), 5, 1), 0);
    AVI_close_file(avi);
    Bytes clip = readFile(path);
    ASSERT_EQ(clip.size(), 274u);
    // Byte 240 is the size field of the chunk at 236, so the data fills 244 to 248 and the pad
    // byte sits at 249.
    EXPECT_EQ(u32At(clip, 240), 5u);
    EXPECT_EQ(Bytes(clip.begin() + 244, clip.begin() + 249), data);
    EXPECT_EQ(clip[249], 0);
}

TEST(Writer, HeaderStaysProvisionalUntilClose)
{
    TempDir dir;
    const std::string path = dir.file("open.kvr");
    AVI_file* avi = AVI_create_output_file(path.c_str());
    ASSERT_NE(avi, nullptr);
    EXPECT_TRUE(readFile(inProgress(avi)).empty()) << "creating writes nothing yet";
    AVI_set_video_format(avi, 640, 480, 5.0, "MJPG");
    Bytes data = pattern(7, 3);
    ASSERT_EQ(AVI_append_frame(avi, data.data(), 7, 1), 0);
    // The flush pushes any gathered chunk into the file, so that reading through the descriptor
    // sees it.
    ASSERT_EQ(AVI_flush_output(avi), 0);

    Bytes clip = readFile(inProgress(avi));
    // Only width and height are set; every other field keeps HeaderValues' defaults, which this
    // test takes to be what the header holds before close.
    HeaderValues provisional;
    provisional.width = 640;
    provisional.height = 480;
    Bytes expected = expectedHeader(provisional);
    append(expected, chunk("00dc", data));
    EXPECT_EQ(clip, expected);
    EXPECT_FALSE(std::filesystem::exists(path)) << "the clip takes its name when it is finished";
    EXPECT_EQ(AVI_close_file(avi), 0);
    EXPECT_EQ(readFile(path), clipOf({{data, 1}}, 640, 480));
}

struct RateCase {
    double fps;
    uint32_t usecPerFrame;
    uint32_t rate;
};

class WriterFrameRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(WriterFrameRate, RateFieldsRoundHalfUp)
{
    TempDir dir;
    const std::string path = dir.file("rate.kvr");
    AVI_file* avi = newClip(path, 16, 16, GetParam().fps, "MJPGextra");
    ASSERT_NE(avi, nullptr);
    AVI_close_file(avi);
    Bytes clip = readFile(path);
    // 244 is the 236-byte header plus an empty 8-byte idx1.
    ASSERT_EQ(clip.size(), 244u);
    EXPECT_EQ(u32At(clip, 32), GetParam().usecPerFrame);
    EXPECT_EQ(u32At(clip, 132), GetParam().rate);
    EXPECT_EQ(u32At(clip, 128), 1000000u);
    EXPECT_EQ(tagAt(clip, 112), "MJPG") << "only four characters of the codec are used";
    // The codec also appears at byte 188, and both copies are cut to four characters.
    EXPECT_EQ(tagAt(clip, 188), "MJPG");
}

// Per-frame microseconds round half up: 1e6 / 3 gives 333333, and 1e6 / 29.97003 = 33366.67 gives
// 33367. The rate is fps times 1e6 over a scale of 1000000, so 29970029.97 gives 29970030. Below
// 0.001 fps, as at 0, both fields are expected to be 0.
INSTANTIATE_TEST_SUITE_P(Rates, WriterFrameRate,
                         ::testing::Values(RateCase{5.0, 200000, 5000000}, RateCase{3.0, 333333, 3000000},
                                           RateCase{30000.0 / 1001.0, 33367, 29970030},
                                           RateCase{0.001, 1000000000, 1000}, RateCase{0.0009, 0, 0},
                                           RateCase{0.0, 0, 0}));

// The index starts at 4096 entries and doubles, so a long walk of chunks
// costs time in proportion to their number.
TEST(Writer, IndexGrowsFrom4096EntriesByDoubling)
{
    TempDir dir;
    const std::string path = dir.file("many.kvr");
    AVI_file* avi = newClip(path);
    ASSERT_NE(avi, nullptr);
    // Before the first frame the index has no room at all; the first append allocates it.
    EXPECT_EQ(avi->index_capacity, 0);
    struct Step {
        int32_t framesAfter;
        int32_t capacity;
    };
    int32_t appended = 0;
    for (Step s : {Step{1, 4096}, Step{4096, 4096}, Step{4097, 8192}, Step{8193, 16384}}) {
        // A null pointer with size 0 is accepted. Odd frames are keys, so entry k carries 0x10
        // exactly when k is odd.
        for (; appended < s.framesAfter; ++appended)
            ASSERT_EQ(AVI_append_frame(avi, nullptr, 0, appended % 2), 0);
        EXPECT_EQ(avi->index_count, s.framesAfter);
        EXPECT_EQ(avi->index_capacity, s.capacity) << "after " << s.framesAfter << " frames";
    }
    ASSERT_EQ(AVI_close_file(avi), 0);

    Bytes clip = readFile(path);
    const size_t n = static_cast<size_t>(appended);
    // Every frame here is an empty 8-byte chunk, so the index follows at 236 + 8n; for n = 8193
    // that is 65780.
    const size_t indexAt = 236 + 8 * n;
    ASSERT_EQ(clip.size(), indexAt + 8 + 16 * n);
    EXPECT_EQ(u32At(clip, indexAt + 4), 16u * n);
    // Entries 4095 and 4096 sit either side of the first growth and must survive the copy into the
    // larger array.
    for (size_t k : {size_t{0}, size_t{4095}, size_t{4096}, n - 1}) {
        const size_t entry = indexAt + 8 + 16 * k;
        EXPECT_EQ(tagAt(clip, entry), "00dc");
        EXPECT_EQ(u32At(clip, entry + 4), k % 2 ? 0x10u : 0u);
        // Chunk k starts at 236 + 8k, which is 4 + 8k counted from byte 232.
        EXPECT_EQ(u32At(clip, entry + 8), 4 + 8 * k);
    }
}

// The refusal test: write position + size + 8 + (entries + 1) x 16 + 8 must
// stay within 0xFEFFFF13, the sizes read as unsigned 32-bit values.
struct LimitCase {
    // Reading the cases below: with no entries the total is offset + size + 32. So 236 + (limit -
    // 268 + 1) is one byte over. A size of 0xFFFFFFFF wraps the 32-bit sum to 267, and 0xFEFFFE00
    // + 0x01000300 wraps past 4 GiB, yet both must be refused. Limit - 42 with size 10 lands
    // exactly on the limit, and size 11 is one byte past it.
    const char* name;
    uint32_t writeOffset;
    uint32_t size;
    bool accepted;
};

class WriterSizeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(WriterSizeLimit, FrameIsRefusedPastTheLimit)
{
    const LimitCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("limit.kvr");
    AVI_file* avi = newClip(path);
    ASSERT_NE(avi, nullptr);
    avi->write_offset = c.writeOffset;
    // Only accepted rows are small enough to write; refused rows must not
    // touch the data at all.
    Bytes data = pattern(c.accepted ? c.size : 16, 9);
    // Refused rows pass a 16-byte buffer under a far larger size, so the check must come before
    // any byte of data is read.
    const int result = AVI_append_frame(avi, data.data(), static_cast<int32_t>(c.size), 1);
    if (c.accepted) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(avi->frame_count, 1);
        EXPECT_EQ(AVI_close_file(avi), 0);
        EXPECT_EQ(std::filesystem::file_size(path), 0xFEFFFF13u) << "the clip ends exactly at the limit";
    } else {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(avi->frame_count, 0);
        EXPECT_EQ(avi->index_count, 0);
        EXPECT_EQ(avi->write_offset, c.writeOffset);
        EXPECT_EQ(std::filesystem::file_size(inProgress(avi)), 236u) << "a refused frame writes nothing";
        // Moving back to just after the header shows that a refused frame leaves the record usable
        // for ordinary appends.
        avi->write_offset = 236;
        Bytes small = pattern(3, 0);
        EXPECT_EQ(AVI_append_frame(avi, small.data(), 3, 1), 0) << "a smaller frame still fits";
        EXPECT_EQ(AVI_close_file(avi), 0);
        EXPECT_EQ(readFile(path), expectedClip({{3, 1}}, 16, 16));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, WriterSizeLimit,
    ::testing::Values(LimitCase{"EmptyClipOneByteOver", 236, 0xFEFFFF13u - 268 + 1, false},
                      LimitCase{"SizeThatWrapsTo267", 236, 0xFFFFFFFFu, false},
                      LimitCase{"OffsetPlusSizeWrapsPast4GiB", 0xFEFFFE00u, 0x01000300u, false},
                      LimitCase{"ExactlyAtTheLimit", 0xFEFFFF13u - 42, 10, true},
                      LimitCase{"OneByteOverAtTheEnd", 0xFEFFFF13u - 42, 11, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Writer, AppendingToAReadingRecordIsRefused)
{
    TempDir dir;
    const std::string path = dir.file("src.kvr");
    writeFile(path, expectedClip({{4, 1}}, 16, 16));
    AVI_file* avi = AVI_open_for_reading(path.c_str());
    ASSERT_NE(avi, nullptr);
    Bytes data = pattern(4, 0);
    EXPECT_EQ(AVI_append_frame(avi, data.data(), 4, 1), -1);
    // A record opened for reading keeps its frame count, and the file on disk is left unchanged.
    EXPECT_EQ(avi->frame_count, 1);
    EXPECT_EQ(AVI_close_file(avi), 0);
    EXPECT_EQ(readFile(path), expectedClip({{4, 1}}, 16, 16));
}

TEST(Writer, UncreatableFileGivesNoRecord)
{
    TempDir dir;
    EXPECT_EQ(AVI_create_output_file(dir.file("missing/out.kvr").c_str()), nullptr);
    EXPECT_EQ(AVI_create_output_file(dir.path().c_str()), nullptr) << "a folder is not a file";
    // A failed create makes no folders on the way.
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

// A writing record as AVI_create_output_file makes it, on a device that it
// would refuse as a clip.
AVI_file* deviceRecord(const char* path)
{
    // Only fd and write_offset are set; every other field keeps what `new AVI_file` gives it,
    // which this test needs to match a newly created writing record.
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    auto* avi = new AVI_file;
    avi->fd = fd;
    avi->write_offset = AVI_HEADER_BYTES;
    return avi;
}

TEST(Writer, FullDeviceFailsEveryWrite)
{
    ASSERT_EQ(AVI_create_output_file("/dev/full"), nullptr) << "a device is not a clip";
    // A limit of 0 writes each chunk at once; AVI_WRITE_BUFFER_BYTES gathers them. Writes to
    // /dev/full fail with ENOSPC.
    for (uint32_t gather : {0u, AVI_WRITE_BUFFER_BYTES}) {
        SCOPED_TRACE("chunks gathered up to " + std::to_string(gather) + " bytes");
        AVI_file* avi = deviceRecord("/dev/full");
        if (avi == nullptr)
            GTEST_SKIP() << "/dev/full is not available";
        avi->write_buffer_limit = gather;
        EXPECT_EQ(AVI_set_video_format(avi, 16, 16, 5.0, "MJPG"), 0) << "the header write is not tested";
        Bytes data = pattern(10, 1);
        const int appended = AVI_append_frame(avi, data.data(), 10, 1);
        // Writing at once, the append fails and the flush has nothing left to send. Gathered, the
        // append succeeds and the flush fails.
        EXPECT_EQ(AVI_flush_output(avi), gather == 0 ? 0 : -1);
        EXPECT_EQ(appended, gather == 0 ? -1 : 0) << "a gathered chunk fails when it is written";
        EXPECT_EQ(avi->frame_count, 0);
        EXPECT_EQ(avi->index_count, 0);
        // Either way a chunk that failed is neither counted nor indexed, and the write position
        // stays at 236.
        EXPECT_EQ(avi->write_offset, 236u);
        EXPECT_EQ(AVI_close_file(avi), -1);
    }
}

// Writing stops at 300 bytes: a 10-byte frame fits (chunk ends at 254), a
// 100-byte one does not (362); the 20-byte frame after it takes its place (282)
// and the index (322) fails. Chunks written one by one fail at once; gathered
// chunks fail when they are written. The clip that lost bytes on the way never
// takes its name: an older file there stays as it was. Only in a folder that
// takes no new file is it written in place, where the same clip results.
TEST(Writer, ShortWritesAreOverwrittenAndAFailedIndexIsFlagged)
{
    // In place, the second frame overwrites the bytes where the failed one began, so the clip ends
    // at 282 with two frames and movi 282 - 232 = 50. Flag 0x100 marks the index that failed.
    const Bytes first = pattern(10, 1), big = pattern(100, 2), second = pattern(20, 3);
    HeaderValues v;
    v.riffSize = 282 - 8;
    v.mainFlags = 0x100;
    v.frames = 2;
    v.moviSize = 282 - 232;
    v.width = 16;
    v.height = 16;
    Bytes inPlace = expectedHeader(v);
    append(inPlace, chunk("00dc", first));
    append(inPlace, chunk("00dc", second));
    const Bytes older(1000, 'o');

    enum class Target { Nothing, OlderFile, InPlace };
    for (const Target target : {Target::Nothing, Target::OlderFile, Target::InPlace}) {
        for (uint32_t gather : {0u, AVI_WRITE_BUFFER_BYTES}) {
            SCOPED_TRACE("target " + std::to_string(static_cast<int>(target)) + ", chunks gathered up to " +
                         std::to_string(gather) + " bytes");
            TempDir dir;
            const std::string path = dir.file("short.kvr");
            if (target != Target::Nothing)
                writeFile(path, older);
            // When the folder cannot be closed here, only the in-place case is skipped.
            std::optional<quarrow_test::ClosedFolder> closed;
            if (target == Target::InPlace && !closed.emplace(dir.path().string()).made())
                GTEST_SKIP() << "this process may not close a folder here";
            int closeResult = 0;
            {
                // The limit is held only while the clip is written and closed; the checks that
                // follow run without it.
                FileSizeLimit limit(300);
                AVI_file* avi = newClip(path);
                ASSERT_NE(avi, nullptr);
                avi->write_buffer_limit = gather;
                EXPECT_EQ(AVI_append_frame(avi, first.data(), 10, 1), 0);
                const int appended = AVI_append_frame(avi, big.data(), 100, 1);
                const int flushed = AVI_flush_output(avi);
                if (gather == 0) {
                    EXPECT_EQ(appended, -1);
                    EXPECT_EQ(flushed, 0);
                } else {
                    EXPECT_EQ(appended, 0);
                    EXPECT_EQ(flushed, -1);
                }
                EXPECT_EQ(avi->frame_count, 1);
                EXPECT_EQ(avi->index_count, 1);
                // 254 is 236 plus the first frame's 18-byte chunk, so the 100-byte frame left
                // nothing counted.
                EXPECT_EQ(avi->write_offset, 254u);
                EXPECT_EQ(AVI_append_frame(avi, second.data(), 20, 0), 0);
                closeResult = AVI_close_file(avi);
            }
            EXPECT_EQ(closeResult, -1);
            EXPECT_EQ(std::filesystem::exists(path), target != Target::Nothing);
            if (target != Target::Nothing) {
                EXPECT_EQ(readFile(path), target == Target::OlderFile ? older : inPlace);
            }
            // Counting entries shows that no temporary file is left beside the target.
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}),
                      target == Target::Nothing ? 0 : 1)
                << "no new file is left beside the clip";
        }
    }
}

TEST(Writer, ChunksAreGatheredIntoLargeWrites)
{
    TempDir dir;
    const std::string path = dir.file("gathered.kvr");
    AVI_file* avi = newClip(path);
    ASSERT_NE(avi, nullptr);
    avi->write_buffer_limit = 100;
    struct Step {
        size_t size;
        uint64_t fileSizeAfter;  // what has reached the file
    };
    // 40 + 40 fit in 100 bytes; the third chunk sends them; a 150-byte chunk
    // goes straight out after the one gathered before it.
    std::vector<FrameIn> frames;
    // Each 32-byte frame makes a 40-byte chunk. Two fit in 100 and stay gathered; the third sends
    // them, giving 236 + 80 = 316. The 150-byte chunk sends the third and then goes out itself,
    // giving 316 + 40 + 150 = 506. The last, empty frame stays gathered.
    for (Step s : {Step{32, 236}, Step{32, 236}, Step{32, 316}, Step{142, 506}, Step{0, 506}}) {
        Bytes data = pattern(s.size, static_cast<uint8_t>(frames.size()));
        frames.push_back({s.size, 1});
        ASSERT_EQ(AVI_append_frame(avi, data.data(), static_cast<int32_t>(s.size), 1), 0);
        EXPECT_EQ(std::filesystem::file_size(inProgress(avi)), s.fileSizeAfter) << "after frame " << frames.size() - 1;
    }
    EXPECT_EQ(AVI_close_file(avi), 0);
    // Close sends the chunk still gathered, then writes the index and the final header.
    EXPECT_EQ(readFile(path), expectedClip(frames, 16, 16));
}

}  // namespace
