// The fixture generator is what every clip test and benchmark stands on: its
// layout must be the clip format's, and its motion must be where it says.
#include <turbojpeg.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kvr_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kvrfix::getU32;

std::string tag(const Bytes& b, size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }

Bytes frameOf(size_t n, uint8_t fill) { return Bytes(n, fill); }

// An empty clip is 236 bytes of header ending with the "movi" list, then an "idx1" chunk of size
// 0, 244 bytes in all; the RIFF size at 4 is 244 - 8 = 236 and the movi size at 228 is just its
// 4-byte code. Offsets 48 and 140 count frames, 0 here and 1 below. A 5-byte frame gives a chunk
// at 236 with data at 244..248, a pad byte at 249, then idx1 at 250 with one 16-byte entry whose
// offset 4 is 236 - 232, measured from the "movi" code; hence 274 bytes, RIFF size 266 and movi
// size 4 + 8 + 5 + 1 = 18.
TEST(FixtureLayout, EmptyAndOneFrameClipsHaveTheFormatsSizes) {
    const auto empty = kvrfix::buildClip({}, {});
    ASSERT_EQ(empty.bytes.size(), 244u);
    EXPECT_EQ(tag(empty.bytes, 236), "idx1");
    EXPECT_EQ(getU32(empty.bytes, 240), 0u);
    EXPECT_EQ(getU32(empty.bytes, 4), 236u);
    EXPECT_EQ(getU32(empty.bytes, 228), 4u);
    EXPECT_EQ(getU32(empty.bytes, 44), 0x110u);
    EXPECT_EQ(getU32(empty.bytes, 48), 0u);
    EXPECT_EQ(getU32(empty.bytes, 140), 0u);

    const auto one = kvrfix::buildClip({frameOf(5, 0xAB)}, {});
    ASSERT_EQ(one.bytes.size(), 274u);
    EXPECT_EQ(tag(one.bytes, 236), "00dc");
    EXPECT_EQ(getU32(one.bytes, 240), 5u);
    EXPECT_EQ(one.bytes[244], 0xAB);
    EXPECT_EQ(one.bytes[248], 0xAB);
    EXPECT_EQ(one.bytes[249], 0);  // pad byte
    EXPECT_EQ(tag(one.bytes, 250), "idx1");
    EXPECT_EQ(getU32(one.bytes, 254), 16u);
    EXPECT_EQ(tag(one.bytes, 258), "00dc");
    EXPECT_EQ(getU32(one.bytes, 262), 0x10u);
    EXPECT_EQ(getU32(one.bytes, 266), 4u);
    EXPECT_EQ(getU32(one.bytes, 270), 5u);
    EXPECT_EQ(getU32(one.bytes, 4), 266u);
    EXPECT_EQ(getU32(one.bytes, 228), 18u);
    EXPECT_EQ(getU32(one.bytes, 48), 1u);
    EXPECT_EQ(getU32(one.bytes, 140), 1u);
}

// The chosen width and height appear twice, at 64/68 and at 176/180, and offset 192 holds width *
// height * 3 = 921600; every other field and code checked here is fixed whatever the frames are.
TEST(FixtureLayout, HeaderCarriesTheFixedStructure) {
    kvrfix::ClipOptions o;
    o.width = 640;
    o.height = 480;
    const auto c = kvrfix::buildClip({frameOf(4, 1)}, o);
    struct Field {
        size_t at;
        uint32_t value;
    } fields[] = {{16, 192},    {28, 56},      {32, 200000}, {56, 1},   {64, 640},      {68, 480},
                  {92, 116},    {104, 56},     {128, 1000000}, {132, 5000000}, {148, 0xFFFFFFFF},
                  {168, 40},    {172, 40},     {176, 640},   {180, 480}, {184, 0x00180001}, {192, 640 * 480 * 3},
                  {216, 4},     {220, 0}};
    for (const auto& f : fields) EXPECT_EQ(getU32(c.bytes, f.at), f.value) << "offset " << f.at;
    const std::pair<size_t, const char*> tags[] = {{0, "RIFF"},   {8, "AVI "},   {12, "LIST"},  {20, "hdrl"},
                                                   {24, "avih"},  {88, "LIST"},  {96, "strl"},  {100, "strh"},
                                                   {108, "vids"}, {112, "MJPG"}, {164, "strf"}, {188, "MJPG"},
                                                   {212, "JUNK"}, {224, "LIST"}, {232, "movi"}};
    for (const auto& [at, t] : tags) EXPECT_EQ(tag(c.bytes, at), t) << "offset " << at;
}

// Frames of 3, 0, 4 and 7 bytes, padded: 236, 236 + 8 + 3 + 1 = 248, 248 + 8 = 256, 256 + 8 + 4 =
// 268, and the index at 268 + 8 + 7 + 1 = 284. Unpadded, the odd frames take no pad byte: 236,
// 247, 255, 267, and the index at 282. The empty frame still gets a chunk and an index entry.
TEST(FixtureLayout, ChunkOffsetsFollowPadAndIndexOptions) {
    const std::vector<Bytes> frames = {frameOf(3, 1), frameOf(0, 2), frameOf(4, 3), frameOf(7, 4)};
    struct Case {
        const char* name;
        bool pad;
        std::vector<uint32_t> chunks;
    } cases[] = {
        {"padded", true, {236, 248, 256, 268}},
        {"unpadded", false, {236, 247, 255, 267}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kvrfix::ClipOptions o;
        o.padOddFrames = c.pad;
        const auto clip = kvrfix::buildClip(frames, o);
        EXPECT_EQ(clip.chunkOffset, c.chunks);
        for (size_t k = 0; k < frames.size(); ++k) {
            EXPECT_EQ(tag(clip.bytes, c.chunks[k]), "00dc");
            // Index entries start 8 bytes into idx1 and are 16 bytes each; the entry's offset
            // field at +8 counts from the "movi" code at 232, and its size field at +12 is the
            // frame's own, unpadded length.
            EXPECT_EQ(getU32(clip.bytes, clip.indexOffset + 8 + 16 * k + 8), c.chunks[k] - 232);
            EXPECT_EQ(getU32(clip.bytes, clip.indexOffset + 8 + 16 * k + 12), frames[k].size());
        }
        EXPECT_EQ(clip.indexOffset, c.chunks.back() + 8 + 7 + (c.pad ? 1 : 0));
        EXPECT_EQ(getU32(clip.bytes, 228), clip.indexOffset - 232);
        EXPECT_EQ(getU32(clip.bytes, 4), clip.bytes.size() - 8);
    }
}

// Without an index the clip ends where idx1 would begin, both size fields hold kSizePlaceholder
// and both frame counts stay 0. firstIndexTag changes only the first entry's code, and truncateTo
// leaves an exact prefix of the undamaged clip.
TEST(FixtureLayout, DamageOptions) {
    const std::vector<Bytes> frames = {frameOf(10, 1), frameOf(12, 2)};
    kvrfix::ClipOptions unclosed;
    unclosed.writeIndex = false;
    const auto u = kvrfix::buildClip(frames, unclosed);
    EXPECT_EQ(u.bytes.size(), u.indexOffset);
    EXPECT_EQ(getU32(u.bytes, 4), kvrfix::kSizePlaceholder);
    EXPECT_EQ(getU32(u.bytes, 228), kvrfix::kSizePlaceholder);
    EXPECT_EQ(getU32(u.bytes, 48), 0u);
    EXPECT_EQ(getU32(u.bytes, 140), 0u);

    kvrfix::ClipOptions tagged;
    tagged.firstIndexTag = "01wb";
    const auto t = kvrfix::buildClip(frames, tagged);
    EXPECT_EQ(tag(t.bytes, t.indexOffset + 8), "01wb");
    EXPECT_EQ(tag(t.bytes, t.indexOffset + 24), "00dc");

    kvrfix::ClipOptions cut;
    cut.truncateTo = 250;
    const auto whole = kvrfix::buildClip(frames, {});
    const auto c = kvrfix::buildClip(frames, cut);
    ASSERT_EQ(c.bytes.size(), 250u);
    EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), whole.bytes.begin()));
}

// Decoded grey picture of a JPEG frame.
std::vector<uint8_t> decodeGrey(const Bytes& jpeg, int& w, int& h) {
    // The handle is released by tjDestroy on every return. A frame whose header or data fails to
    // decode gives an empty vector, which the caller's size check reports; w and h are set from
    // the header, with one byte per pixel and a row pitch of w.
    std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), tjDestroy);
    int sub = 0, cs = 0;
    if (tjDecompressHeader3(tj.get(), jpeg.data(), jpeg.size(), &w, &h, &sub, &cs) != 0) return {};
    std::vector<uint8_t> grey(static_cast<size_t>(w) * h);
    if (tjDecompress2(tj.get(), jpeg.data(), jpeg.size(), grey.data(), w, 0, h, TJPF_GRAY, 0) != 0) return {};
    return grey;
}

// The object is absent before the first motion frame, appears at frame 2, keeps its place through
// frames that are not listed, and shifts by the same 20-pixel step at frames 3 and 6: 16 until
// frame 5 reads 36, and 56 from frame 6 on.
TEST(FixtureScene, MotionIsExactlyWhereTheSceneSaysItIs) {
    kvrfix::SceneOptions s;
    s.width = 160;
    s.height = 96;
    s.frames = 8;
    s.motionFrames = {2, 3, 6};
    s.parity = kvrfix::Parity::Alternate;
    EXPECT_EQ(kvrfix::motionFramesOf(s), (std::vector<int>{2, 3, 6}));
    EXPECT_TRUE(kvrfix::objectRect(s, 1).empty());
    EXPECT_EQ(kvrfix::objectRect(s, 2), (kvrfix::Rect{16, 48, 36, 64}));
    EXPECT_EQ(kvrfix::objectRect(s, 5), (kvrfix::Rect{36, 48, 56, 64}));
    EXPECT_EQ(kvrfix::objectRect(s, 7), (kvrfix::Rect{56, 48, 76, 64}));

    const auto frames = kvrfix::renderFrames(s);
    ASSERT_EQ(frames.size(), 8u);
    std::vector<std::vector<uint8_t>> grey;
    for (size_t k = 0; k < frames.size(); ++k) {
        // With Alternate parity, frame 0 has an odd byte count and frames then alternate, so a
        // clip built from these frames needs pad bytes at every other chunk.
        EXPECT_EQ(frames[k].size() % 2, k % 2 == 0 ? 1u : 0u) << "frame " << k;
        int w = 0, h = 0;
        grey.push_back(decodeGrey(frames[k], w, h));
        ASSERT_EQ(grey.back().size(), 160u * 96u) << "frame " << k << " does not decode";
    }
    // Mean grey difference per 8 x 8 block: small outside the object's old and
    // new places, large inside them at a motion frame.
    for (int k = 1; k < s.frames; ++k) {
        SCOPED_TRACE(k);
        const auto a = kvrfix::objectRect(s, k - 1), b = kvrfix::objectRect(s, k);
        auto inside = [](const kvrfix::Rect& r, int x, int y) {
            // True when the 8 x 8 block whose top-left pixel is (x, y) overlaps the rectangle at
            // all, so a block only partly covered by the object still counts as inside.
            return x + 8 > r.left && x < r.right && y + 8 > r.top && y < r.bottom;
        };
        int largestOutside = 0, largestInside = 0;
        for (int by = 0; by < s.height; by += 8) {
            for (int bx = 0; bx < s.width; bx += 8) {
                int sum = 0;
                for (int y = by; y < by + 8; ++y)
                    for (int x = bx; x < bx + 8; ++x) sum += grey[k][y * s.width + x] - grey[k - 1][y * s.width + x];
                // The signed sum is taken before abs, so this is the block's mean change: all 64
                // pixels brighter by 25 give 25, while changes of opposite sign cancel.
                const int diff = std::abs(sum) / 64;
                // A block touching either the old or the new place counts as inside, since moving
                // the object changes both.
                int& largest = inside(a, bx, by) || inside(b, bx, by) ? largestInside : largestOutside;
                largest = std::max(largest, diff);
            }
        }
        // A bound of 3 leaves room for JPEG coding noise in the still background and the unmoved
        // object.
        EXPECT_LE(largestOutside, 3);
        const bool moved = k == 2 || k == 3 || k == 6;
        if (moved) EXPECT_GE(largestInside, 20);
        else EXPECT_LE(largestInside, 3);
    }
}

// Rendering depends only on the options, so equal options give equal bytes, and changing seed
// alone changes them.
TEST(FixtureScene, SameOptionsSameBytesOtherSeedOtherBytes) {
    kvrfix::SceneOptions s;
    s.width = 64;
    s.height = 48;
    s.frames = 2;
    const auto a = kvrfix::renderFrames(s);
    EXPECT_EQ(a, kvrfix::renderFrames(s));
    s.seed = 2;
    EXPECT_NE(a, kvrfix::renderFrames(s));
}

// A missing or unreadable file gives an empty vector, which callers assert against.
Bytes readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string run(const std::string& command) {
    std::string out;
    // pclose closes the stream on every return; if popen fails the output is empty, and fgets
    // reads the command's standard output in pieces of at most 255 characters until it ends.
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(command.c_str(), "r"), ::pclose);
    if (!p) return out;
    std::array<char, 256> buf;
    while (std::fgets(buf.data(), buf.size(), p.get())) out += buf.data();
    return out;
}

TEST(SampleClip, KvrgenReproducesTheShippedSampleByteForByte) {
    const Bytes shipped = readAll(SAMPLE_CLIP);
    ASSERT_FALSE(shipped.empty());
    EXPECT_LE(shipped.size(), 2u * 1024 * 1024);
    // A folder named after the process id keeps parallel test runs from writing the same file, and
    // it is removed before the comparison, so a mismatch leaves nothing behind.
    const auto dir = std::filesystem::temp_directory_path() / ("kvrgen-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string out = (dir / "sample.kvr").string();
    // Both paths are wrapped in single quotes for the shell, and the tool must exit with 0.
    ASSERT_EQ(std::system((std::string("'") + KVRGEN + "' --sample '" + out + "'").c_str()), 0);
    const Bytes made = readAll(out);
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(made == shipped) << "kvrgen --sample wrote " << made.size() << " bytes unlike the sample's "
                                 << shipped.size();
}

TEST(SampleClip, AnOrdinaryPlayerReadsTheSample) {
    // Standard error is merged into the output, so any complaint from ffprobe makes the text
    // differ. -count_frames makes it decode the stream, so 25 is the number of frames actually
    // read, not a header field.
    const std::string probe =
        run(std::string("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                        "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '") +
            SAMPLE_CLIP + "' 2>&1");
    EXPECT_EQ(probe, "mjpeg,640,480,25\n");
}

}  // namespace
