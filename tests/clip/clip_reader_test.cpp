/*
 * Tests the clip reader's three calls on clips built byte by byte with kvrfix::buildClip, which
 * also reports where each chunk, frame and index lies. InitialAviInfo checks a clip's header tags
 * and records its name and frame size. SaveAviChunk counts the idx1 entries and builds the frame
 * tables by walking the frame chunks after "movi00dc"; ExtractAviFrame copies one frame into
 * Temp.jpg in the program folder from those tables, so it needs a table first. Cases run in a
 * temporary program folder with message boxes recorded, and many also check for file descriptors
 * left open or memory grown from a size read from the file.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>

#include "failure.h"
#include "kvr_fixture.h"
#include "named_pipe.h"
#include "recording_modal.h"
#include "separate_mjpg.h"

namespace {

using kvrfix::putTag;
using kvrfix::putU32;
using quarrow_test::ShownBox;
using Bytes = std::vector<uint8_t>;

const char* kTitle = "Quarrow Tamsel";
const ShownBox kEmptyBox{"The file doesn't exist or no content in it.", qtk::MsgIcon::None, kTitle};
const ShownBox kInvalidBox{"The file type is unvalid!", qtk::MsgIcon::Critical, "Warning"};
// The box text is the procedure's name, "Error:" with the number, and the message, joined by CRLF.
ShownBox errorBox(const char* proc, int number, const char* text) {
    return {std::string(proc) + "\r\nError:" + std::to_string(number) + "\r\n" + text, qtk::MsgIcon::Critical,
            kTitle};
}

// Small frames of distinct content and chosen sizes; not pictures, which the
// reader never looks into.
std::vector<Bytes> framesOfSizes(const std::vector<size_t>& sizes) {
    std::vector<Bytes> frames;
    for (size_t k = 0; k < sizes.size(); ++k) {
        Bytes f(sizes[k]);
        // Each byte depends on the frame and the position, so neighbouring frames differ from
        // their first byte on (frame 0 starts 0x40, frame 1 starts 0x47) and extracting the wrong
        // frame shows.
        for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(0x40 + k * 7 + i * 13);
        frames.push_back(std::move(f));
    }
    return frames;
}

int openFileCount() {
    int n = 0;
    // Counts this process's open descriptors. The iterator's own descriptor is counted on every
    // call, so a before-and-after comparison still shows a leak.
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) (void)e, ++n;
    return n;
}

// Peak memory of the process so far, in KiB.
long peakKiB() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    // ru_maxrss is a high-water mark that never falls, so a difference between two readings shows
    // only new peak growth.
    return u.ru_maxrss;
}

Bytes readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file gives an empty vector.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

class ClipReader : public ::testing::Test {
protected:
    quarrow_test::TempProgramFolder folder;
    quarrow_test::RecordingModal& modal = quarrow_test::RecordingModal::install();
    quarrow::ViewerState st;

    std::string put(const std::string& name, const Bytes& bytes) {
        const std::string path = folder.file(name);
        kvrfix::writeFile(path, bytes);
        return path;
    }
    // The file that every extraction overwrites.
    std::string frameFile() const { return folder.file("Temp.jpg"); }
};

// ---- header test ---------------------------------------------------------

struct HeaderCase {
    const char* name;
    std::function<void(Bytes&)> patch;
    bool accepted;
};

// Two small frames: the clip's header carries a 320 by 240 frame size, and its tags sit at the
// offsets the cases patch.
Bytes standardClip() { return kvrfix::buildClip(framesOfSizes({10, 12}), {}).bytes; }

// Tags must match exactly in case and spelling: the form type at 8, "avih" at 24 and "JUNK" at
// 212. A first word other than "RIFF" skips only the form type check; "avih" and "JUNK" are still
// required.
TEST_F(ClipReader, HeaderTestsTagsExactlyAndInOrder) {
    const HeaderCase cases[] = {
        {"standard clip", [](Bytes&) {}, true},
        {"form type in lower case", [](Bytes& b) { putTag(b, 8, "avi "); }, false},
        {"AVI without the blank", [](Bytes& b) { putTag(b, 8, "AVIX"); }, false},
        {"no avih", [](Bytes& b) { putTag(b, 24, "avix"); }, false},
        {"avih in upper case", [](Bytes& b) { putTag(b, 24, "AVIH"); }, false},
        {"no JUNK", [](Bytes& b) { putTag(b, 212, "junk"); }, false},
        // A first word that is not "RIFF" skips the form type test.
        {"riff in lower case, odd form type", [](Bytes& b) { putTag(b, 0, "riff"); putTag(b, 8, "WAVE"); }, true},
        {"no RIFF at all", [](Bytes& b) { putTag(b, 0, "ABCD"); }, true},
        {"lower-case riff without avih", [](Bytes& b) { putTag(b, 0, "riff"); putTag(b, 24, "xxxx"); }, false},
        // Nothing else of the header is looked at.
        {"other fields garbage",
         [](Bytes& b) {
             putU32(b, 16, 7);
             putTag(b, 108, "auds");
             putTag(b, 112, "H264");
             putU32(b, 48, 0xFFFFFFFF);
             putTag(b, 232, "MOVI");
         },
         true},
        {"cut before JUNK", [](Bytes& b) { b.resize(200); }, false},
        {"cut after the RIFF header", [](Bytes& b) { b.resize(12); }, false},
        {"one byte", [](Bytes& b) { b.assign(1, 'R'); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = standardClip();
        c.patch(b);
        const std::string path = put("h.kvr", b);
        modal.boxes.clear();
        // A fresh state for each case, so a name recorded by an accepted case cannot make a
        // refused one pass.
        st = {};
        EXPECT_EQ(quarrow::InitialAviInfo(st, path), c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(modal.boxes.empty());
            EXPECT_EQ(st.clip.AviFileName, path);
            EXPECT_EQ(st.clip.AviWidth, 320);
            EXPECT_EQ(st.clip.AviHeight, 240);
        } else {
            EXPECT_EQ(modal.boxes, std::vector<ShownBox>{kInvalidBox});
            EXPECT_EQ(st.clip.AviFileName, "");
        }
    }
}

// Each kind of failure has its own box: an empty file gets the plain notice, while a missing file,
// an empty path and a folder get numbered error boxes.
TEST_F(ClipReader, HeaderFailuresShowTheirOwnBox) {
    const std::string empty = put("empty.kvr", {});
    std::filesystem::create_directory(folder.file("dir.kvr"));
    struct Case {
        std::string path;
        ShownBox box;
    } cases[] = {
        {empty, kEmptyBox},
        {folder.file("missing.kvr"), errorBox("InitialAviInfo", 53, "File not found")},
        {"", errorBox("InitialAviInfo", 53, "File not found")},
        {folder.file("dir.kvr"), errorBox("InitialAviInfo", 75, "Path/File access error")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        modal.boxes.clear();
        EXPECT_FALSE(quarrow::InitialAviInfo(st, c.path));
        EXPECT_EQ(modal.boxes, std::vector<ShownBox>{c.box});
    }
}

TEST_F(ClipReader, FrameSizeIsTakenAsStoredAndARefusalKeepsThePreviousClip) {
    Bytes b = standardClip();
    // Width and height are read as signed 32-bit values and kept as they are, without any check of
    // range.
    putU32(b, 64, 0xFFFFFFFF);  // width -1
    putU32(b, 68, 0x80000000);  // height -2^31
    const std::string odd = put("odd.kvr", b);
    ASSERT_TRUE(quarrow::InitialAviInfo(st, odd));
    EXPECT_EQ(st.clip.AviWidth, -1);
    EXPECT_EQ(st.clip.AviHeight, INT32_MIN);

    const std::string good = put("good.kvr", standardClip());
    ASSERT_TRUE(quarrow::InitialAviInfo(st, good));
    // Same clip, but with a broken JUNK tag: the refusal, like the missing file after it, must
    // leave the good clip's values in place.
    putTag(b, 212, "JUNQ");
    const std::string bad = put("bad.kvr", b);
    EXPECT_FALSE(quarrow::InitialAviInfo(st, bad));
    EXPECT_FALSE(quarrow::InitialAviInfo(st, folder.file("missing.kvr")));
    EXPECT_EQ(st.clip.AviFileName, good);
    EXPECT_EQ(st.clip.AviWidth, 320);
    EXPECT_EQ(st.clip.AviHeight, 240);
}

// ---- frame table -----------------------------------------------------------

struct LayoutCase {
    const char* name;
    std::vector<size_t> sizes;
    kvrfix::ClipOptions options;
};

kvrfix::ClipOptions noPad() {
    kvrfix::ClipOptions o;
    o.padOddFrames = false;
    return o;
}
kvrfix::ClipOptions firstTag(const char* tag, bool pad = true) {
    kvrfix::ClipOptions o;
    o.firstIndexTag = tag;
    o.padOddFrames = pad;
    return o;
}

// Every layout the reader must find the frames of: the table points at each
// frame's bytes, and extraction gives back exactly those bytes.
TEST_F(ClipReader, FindsEveryFrameOfEveryLayout) {
    const LayoutCase cases[] = {
        {"even sizes", {100, 202, 58, 4000, 2}, {}},
        {"odd sizes with pad bytes", {101, 203, 57, 3999, 1}, {}},
        {"odd sizes without pad bytes", {101, 203, 57, 3999, 1}, noPad()},
        {"mixed sizes with pad bytes", {100, 203, 58, 3999, 3, 10}, {}},
        {"mixed sizes without pad bytes", {100, 203, 58, 3999, 3, 10}, noPad()},
        {"a frame of size 0 in between", {11, 0, 13, 0}, {}},
        {"one frame", {5}, {}},
        {"large frames, pad bytes", {100000, 70001, 262141, 90001, 3, 65535}, {}},
        {"large frames, no pad bytes", {100000, 70001, 262141, 90001, 3, 65535}, noPad()},
        {"entry 0 not 00dc, pad bytes", {101, 50, 7, 8}, firstTag("01wb")},
        {"entry 0 not 00dc, no pad bytes", {101, 50, 7, 8}, firstTag("ix00", false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frames = framesOfSizes(c.sizes);
        const kvrfix::Clip clip = kvrfix::buildClip(frames, c.options);
        const std::string path = put("c.kvr", clip.bytes);
        st = {};
        const int16_t n = quarrow::SaveAviChunk(st, path);
        // Every table holds one entry per frame plus a final entry of 0.
        ASSERT_EQ(n, static_cast<int16_t>(frames.size()));
        EXPECT_TRUE(modal.boxes.empty());
        const size_t count = frames.size();
        ASSERT_EQ(st.clip.AviFrameCount, static_cast<int32_t>(count));
        ASSERT_EQ(st.clip.FramePos.size(), count + 1);
        ASSERT_EQ(st.clip.FrameSize.size(), count + 1);
        ASSERT_EQ(st.clip.IndexFrameSize.size(), count + 1);
        // Positions are 1-based: the frame data of a standard clip starts at byte offset 244,
        // after "movi" at 232, the chunk tag and its size.
        EXPECT_EQ(st.clip.FramePos[0], 245);
        // When index entry 0 is not "00dc", no index sizes are recorded at all; the frames are
        // still found by walking the chunks.
        const bool indexRead = c.options.firstIndexTag == "00dc";
        for (size_t k = 0; k < count; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(st.clip.FramePos[k], static_cast<int32_t>(clip.dataOffset[k] + 1));
            EXPECT_EQ(st.clip.FrameSize[k], static_cast<int32_t>(frames[k].size()));
            EXPECT_EQ(st.clip.IndexFrameSize[k], indexRead ? static_cast<int32_t>(frames[k].size()) : 0);
            EXPECT_EQ(quarrow::ExtractAviFrame(st, path, static_cast<int16_t>(k)), frameFile());
            EXPECT_EQ(readAll(frameFile()), frames[k]);
        }
        EXPECT_EQ(st.clip.FramePos[count], 0);
        EXPECT_EQ(st.clip.FrameSize[count], 0);
        EXPECT_EQ(st.clip.IndexFrameSize[count], 0);
    }
}

TEST_F(ClipReader, EvenFramesFollowTheIndexSizes) {
    const auto clip = kvrfix::buildClip(framesOfSizes({20, 40, 60, 80}), {});
    const std::string path = put("c.kvr", clip.bytes);
    ASSERT_EQ(quarrow::SaveAviChunk(st, path), 4);
    for (int k = 1; k < 4; ++k)
        EXPECT_EQ(st.clip.FramePos[k], st.clip.FramePos[k - 1] + st.clip.IndexFrameSize[k - 1] + 8);
}

// Cases that yield a count other than the frames stored, without a box.
struct CountCase {
    const char* name;
    std::function<Bytes()> make;
    int16_t expected;
};

Bytes clipOf(const std::vector<size_t>& sizes, kvrfix::ClipOptions o = {}) {
    return kvrfix::buildClip(framesOfSizes(sizes), o).bytes;
}

// The count is the idx1 size divided by 16, rounded down, wherever the entries point. No message
// box is shown for any of these counts.
TEST_F(ClipReader, CountsIndexEntries) {
    const CountCase cases[] = {
        {"no frames", [] { return clipOf({}); }, 0},
        {"no index",
         [] {
             kvrfix::ClipOptions o;
             o.writeIndex = false;
             return clipOf({10, 20, 30}, o);
         },
         0},
        {"cut inside the last frame",
         [] {
             auto b = clipOf({10, 20, 30});
             // Removes the index (8 + 3 * 16 bytes) and 5 bytes of the last frame, so no idx1
             // remains and the count is 0.
             b.resize(b.size() - 16 * 3 - 8 - 5);
             return b;
         },
         0},
        {"cut inside the index keeps the count it claims",
         [] {
             auto b = clipOf({10, 20, 30});
             b.resize(b.size() - 4);
             return b;
         },
         3},
        {"index size not a multiple of 16",
         [] {
             auto b = clipOf({10, 20, 30});
             // 63 bytes hold 3 whole entries; the surplus 15 bytes are ignored.
             putU32(b, b.size() - 3 * 16 - 4, 3 * 16 + 15);
             return b;
         },
         3},
        {"index size below 16",
         [] {
             auto b = clipOf({10});
             putU32(b, b.size() - 16 - 4, 15);
             return b;
         },
         0},
        {"idx1 also inside a frame: the last one counts",
         [] {
             auto frames = framesOfSizes({40, 40});
             // Frame 0's data now holds an "idx1" claiming 0x70 / 16 = 7 entries, but the real
             // index after it wins.
             std::memcpy(frames[0].data() + 8, "idx1\x70\0\0\0", 8);
             return kvrfix::buildClip(frames, {}).bytes;
         },
         2},
        {"a second index after the first: the last one counts",
         [] {
             auto b = clipOf({10, 20});
             Bytes extra(8 + 5 * 16, 0);
             putTag(extra, 0, "idx1");
             putU32(extra, 4, 5 * 16);
             b.insert(b.end(), extra.begin(), extra.end());
             return b;
         },
         5},
        {"largest index",
         [] {
             auto b = clipOf({10});
             // 32767 is the largest count an int16_t can return; one entry more is an overflow.
             putU32(b, b.size() - 16 - 4, 32767 * 16);
             return b;
         },
         32767},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = put("c.kvr", c.make());
        modal.boxes.clear();
        EXPECT_EQ(quarrow::SaveAviChunk(st, path), c.expected);
        EXPECT_TRUE(modal.boxes.empty());
        EXPECT_EQ(st.clip.AviFrameCount, c.expected);
        EXPECT_EQ(st.clip.FramePos.size(), static_cast<size_t>(c.expected) + 1);
        EXPECT_EQ(st.clip.FramePos.back(), 0);
    }
}

// A clip cut inside its index keeps the count the index claims; the entries
// the file no longer holds whole give no size, and the walk steps past their
// frames by the chunks' own sizes.
TEST_F(ClipReader, AnIndexCutShortLeadsThroughTheChunksWhereItsEntriesAreGone) {
    const auto frames = framesOfSizes({100, 203, 57, 3999, 11});
    const kvrfix::Clip clip = kvrfix::buildClip(frames, noPad());
    Bytes bytes = clip.bytes;
    // Entries 3 and 4 are removed, and entry 2 loses its last 6 bytes: its size and part of its
    // offset.
    bytes.resize(bytes.size() - 16 - 16 - 6);  // entry 2 cut inside, 3 and 4 gone
    const std::string path = put("c.kvr", bytes);
    ASSERT_EQ(quarrow::SaveAviChunk(st, path), 5);
    EXPECT_TRUE(modal.boxes.empty());
    for (size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE(k);
        // Only entries 0 and 1 are whole, so only they give index sizes; the positions still come
        // from the chunk walk.
        EXPECT_EQ(st.clip.IndexFrameSize[k], k < 2 ? static_cast<int32_t>(frames[k].size()) : 0);
        EXPECT_EQ(st.clip.FramePos[k], static_cast<int32_t>(clip.dataOffset[k] + 1));
        quarrow::ExtractAviFrame(st, path, static_cast<int16_t>(k));
        EXPECT_EQ(readAll(frameFile()), frames[k]);
    }
}

TEST_F(ClipReader, AClipWithoutIndexLeavesNothingOfTheTableBefore) {
    ASSERT_EQ(quarrow::SaveAviChunk(st, put("a.kvr", clipOf({10, 20, 30}))), 3);
    kvrfix::ClipOptions o;
    o.writeIndex = false;
    EXPECT_EQ(quarrow::SaveAviChunk(st, put("b.kvr", clipOf({10, 20}, o))), 0);
    EXPECT_EQ(st.clip.AviFrameCount, 0);
    // The earlier 3-frame table is gone, and each table is left holding only its final 0.
    EXPECT_EQ(st.clip.IndexFrameSize, std::vector<int32_t>{0});
    EXPECT_EQ(st.clip.FrameSize, std::vector<int32_t>{0});
    EXPECT_EQ(st.clip.FramePos, std::vector<int32_t>{0});
}

TEST_F(ClipReader, TheFirstMoviFrameTagStartsTheWalk) {
    // "movi00dc" in the header's reserved words comes before the real one.
    auto clip = kvrfix::buildClip(framesOfSizes({16, 16}), {});
    // A fake "movi00dc" with a 16-byte size at offset 72 is found before the real one. Its data
    // starts at offset 84, 1-based 85, and the next chunk lies 16 + 8 bytes further.
    putTag(clip.bytes, 72, "movi");
    putTag(clip.bytes, 76, "00dc");
    putU32(clip.bytes, 80, 16);
    ASSERT_EQ(quarrow::SaveAviChunk(st, put("c.kvr", clip.bytes)), 2);
    EXPECT_EQ(st.clip.FramePos[0], 73 + 12);
    EXPECT_EQ(st.clip.FrameSize[0], 16);
    EXPECT_EQ(st.clip.FramePos[1], 73 + 12 + 16 + 8);

    // Without the sequence the index still counts, and the table stays 0.
    clip = kvrfix::buildClip(framesOfSizes({16, 16, 16}), {});
    // With the tag in upper case the sequence is never found: positions and sizes stay 0, while
    // the count and index sizes still come from idx1.
    putTag(clip.bytes, 232, "MOVI");
    ASSERT_EQ(quarrow::SaveAviChunk(st, put("d.kvr", clip.bytes)), 3);
    EXPECT_EQ(st.clip.FramePos, std::vector<int32_t>(4, 0));
    EXPECT_EQ(st.clip.FrameSize, std::vector<int32_t>(4, 0));
    EXPECT_EQ(st.clip.IndexFrameSize, (std::vector<int32_t>{16, 16, 16, 0}));
}

// The scans read the file in blocks; a tag must be found wherever it lies
// against their edges. "movi00dc" stands `lead` bytes from the start and "idx1"
// `tail` + 24 bytes before the end, both around the sizes at which readers cut
// files.
TEST_F(ClipReader, ScansFindTagsWhereverTheyLie) {
    for (int64_t edge : {int64_t{65536}, int64_t{262144}, int64_t{524288}}) {
        for (int64_t delta = -10; delta <= 2; ++delta) {
            const size_t lead = static_cast<size_t>(edge + delta);
            const size_t tail = static_cast<size_t>(edge - 24 + delta + 4);
            SCOPED_TRACE(std::to_string(lead) + " " + std::to_string(tail));
            Bytes b(lead, 0);
            // A 5-byte frame padded to 6. Its data starts 12 bytes after "movi", so its 1-based
            // position is lead + 13.
            const Bytes chunk = {'m', 'o', 'v', 'i', '0', '0', 'd', 'c', 5, 0, 0, 0, 1, 2, 3, 4, 5, 0};
            b.insert(b.end(), chunk.begin(), chunk.end());
            Bytes index(8 + 16, 0);
            putTag(index, 0, "idx1");
            putU32(index, 4, 16);
            putTag(index, 8, "00dc");
            putU32(index, 20, 5);
            b.insert(b.end(), index.begin(), index.end());
            b.resize(b.size() + tail, 0);
            ASSERT_EQ(quarrow::SaveAviChunk(st, put("c.kvr", b)), 1);
            EXPECT_EQ(st.clip.FramePos[0], static_cast<int32_t>(lead + 13));
            EXPECT_EQ(st.clip.FrameSize[0], 5);
        }
    }
    EXPECT_TRUE(modal.boxes.empty());
}

// The walk reads chunk headers through a window of the file; headers that lie
// across its edges must read whole.
TEST_F(ClipReader, WalkReadsHeadersWhereverTheyLie) {
    for (size_t edge : {size_t{65536}, size_t{262144}}) {
        // The first frame's size moves the second chunk's header across the window's edge one byte
        // at a time.
        for (size_t first = edge - 16; first <= edge + 2; ++first) {
            SCOPED_TRACE(first);
            const auto frames = framesOfSizes({first, 9, 10, 11});
            const auto clip = kvrfix::buildClip(frames, {});
            ASSERT_EQ(quarrow::SaveAviChunk(st, put("c.kvr", clip.bytes)), 4);
            for (size_t k = 0; k < frames.size(); ++k) {
                EXPECT_EQ(st.clip.FramePos[k], static_cast<int32_t>(clip.dataOffset[k] + 1));
                EXPECT_EQ(st.clip.FrameSize[k], static_cast<int32_t>(frames[k].size()));
            }
        }
    }
    EXPECT_TRUE(modal.boxes.empty());
}

TEST_F(ClipReader, SizesThatDoNotFitFailWithTheErrorBox) {
    // Every case must fail with this box, return 0, close the clip and not allocate a table of the
    // claimed size.
    const ShownBox overflow = errorBox("SaveAviChunk", 6, "Overflow");
    struct Case {
        const char* name;
        std::function<void(kvrfix::Clip&)> patch;
    } cases[] = {
        {"index of 32768 entries", [](kvrfix::Clip& c) { putU32(c.bytes, c.indexOffset + 4, 32768 * 16); }},
        {"index of 2^27 entries", [](kvrfix::Clip& c) { putU32(c.bytes, c.indexOffset + 4, 0x7FFFFFF0); }},
        {"index size with the top bit", [](kvrfix::Clip& c) { putU32(c.bytes, c.indexOffset + 4, 0x80000010); }},
        {"entry size with the top bit",
         [](kvrfix::Clip& c) { putU32(c.bytes, c.indexOffset + 8 + 16 + 12, 0x80000000); }},
        {"chunk size with the top bit", [](kvrfix::Clip& c) { putU32(c.bytes, c.chunkOffset[1] + 4, 0xFF000000); }},
        {"first chunk size with the top bit",
         [](kvrfix::Clip& c) { putU32(c.bytes, c.chunkOffset[0] + 4, 0x80000000); }},
        {"walk past 2^31 - 1", [](kvrfix::Clip& c) { putU32(c.bytes, c.indexOffset + 8 + 12, 0x7FFFFFF0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto clip = kvrfix::buildClip(framesOfSizes({10, 20, 30}), {});
        c.patch(clip);
        modal.boxes.clear();
        const int fds = openFileCount();
        const long peak = peakKiB();
        EXPECT_EQ(quarrow::SaveAviChunk(st, put("c.kvr", clip.bytes)), 0);
        EXPECT_EQ(modal.boxes, std::vector<ShownBox>{overflow});
        EXPECT_EQ(openFileCount(), fds);
        // 64 * 1024 KiB is 64 MiB.
        EXPECT_LT(peakKiB() - peak, 64 * 1024) << "a table was made for an index too big to count";
    }
}

TEST_F(ClipReader, AMissingClipGivesTheFrameTableErrorBox) {
    EXPECT_EQ(quarrow::SaveAviChunk(st, folder.file("missing.kvr")), 0);
    EXPECT_EQ(modal.boxes, std::vector<ShownBox>{errorBox("SaveAviChunk", 53, "File not found")});
}

TEST_F(ClipReader, AFileBeyondSignedPositionsIsAnOverflow) {
    // A sparse file: 2^31 bytes, the clip at its start.
    const std::string path = put("big.kvr", clipOf({10, 20}));
    // 2^31 bytes is one more than the largest signed 32-bit position, so the file's size alone is
    // an overflow.
    if (::truncate(path.c_str(), int64_t{1} << 31) != 0) GTEST_SKIP() << "no sparse files here";
    EXPECT_EQ(quarrow::SaveAviChunk(st, path), 0);
    EXPECT_EQ(modal.boxes, std::vector<ShownBox>{errorBox("SaveAviChunk", 6, "Overflow")});
}

// ---- extraction -------------------------------------------------------------

TEST_F(ClipReader, ExtractionRewritesTheFrameFileAndRecordsTheFrame) {
    const auto frames = framesOfSizes({300, 20, 7});
    const auto clip = kvrfix::buildClip(frames, {});
    const std::string path = put("c.kvr", clip.bytes);
    ASSERT_EQ(quarrow::SaveAviChunk(st, path), 3);
    const int fds = openFileCount();
    // Frames out of order and repeated: each extraction rewrites the whole frame file and records
    // that frame's index, position and size.
    for (int16_t k : {0, 1, 2, 0, 2}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(quarrow::ExtractAviFrame(st, path, k), frameFile());
        EXPECT_EQ(readAll(frameFile()), frames[k]);
        EXPECT_EQ(st.clip.ExtractedFrameIndex, k);
        EXPECT_EQ(st.clip.ExtractedFramePos, static_cast<int32_t>(clip.dataOffset[k] + 1));
        EXPECT_EQ(st.clip.ExtractedFrameSize, static_cast<int32_t>(frames[k].size()));
    }
    // Measured after the table was built, so this shows that extraction closes everything it
    // opens.
    EXPECT_EQ(openFileCount(), fds);
}

// Recorded sizes the file does not hold: the frame file gets what is there.
TEST_F(ClipReader, ExtractionNeverReadsPastTheEndOfTheClip) {
    struct Case {
        const char* name;
        std::function<void(kvrfix::Clip&)> patch;
        int16_t frame;
        std::function<size_t(const kvrfix::Clip&)> expectedSize;
    } cases[] = {
        {"size field beyond the file",
         [](kvrfix::Clip& c) { putU32(c.bytes, c.chunkOffset[1] + 4, 0x7FFFFFFF); }, 1,
         [](const kvrfix::Clip& c) { return c.bytes.size() - c.dataOffset[1]; }},
        {"frame of size 0", [](kvrfix::Clip&) {}, 2, [](const kvrfix::Clip&) { return size_t{0}; }},
        {"index claims more frames than stored",
         [](kvrfix::Clip& c) { putU32(c.bytes, c.indexOffset + 4, 40 * 16); },
         39, [](const kvrfix::Clip&) { return size_t{0}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto clip = kvrfix::buildClip(framesOfSizes({10, 20, 0}), {});
        c.patch(clip);
        const std::string path = put("c.kvr", clip.bytes);
        ASSERT_GT(quarrow::SaveAviChunk(st, path), c.frame);
        const long peak = peakKiB();
        ASSERT_EQ(quarrow::ExtractAviFrame(st, path, c.frame), frameFile());
        // Shows that extraction allocates by what the file holds, not by the size field.
        EXPECT_LT(peakKiB() - peak, 64 * 1024) << "extraction allocated for the recorded size";
        const Bytes got = readAll(frameFile());
        ASSERT_EQ(got.size(), c.expectedSize(clip));
        if (!got.empty()) {
            // ExtractedFramePos is 1-based, hence the - 1.
            EXPECT_TRUE(std::equal(got.begin(), got.end(), clip.bytes.begin() + st.clip.ExtractedFramePos - 1));
        }
    }
}

// Extraction shows no box: each failure is thrown as qtk::Failure with its number, and no
// descriptor is left open.
TEST_F(ClipReader, ExtractionFailuresAreThrownToTheCaller) {
    const std::string path = put("c.kvr", clipOf({10, 20}));
    ASSERT_EQ(quarrow::SaveAviChunk(st, path), 2);
    struct Case {
        const char* name;
        std::function<void()> call;
        int number;
    } cases[] = {
        {"clip gone", [&] { quarrow::ExtractAviFrame(st, folder.file("gone.kvr"), 0); }, 53},
        {"index below the table", [&] { quarrow::ExtractAviFrame(st, path, -1); }, 9},
        {"index beyond the table", [&] { quarrow::ExtractAviFrame(st, path, 3); }, 9},
        {"frame file cannot be written",
         [&] {
             // The frame file's folder does not exist, so the frame file cannot be created.
             qtk::setProgramFolder(folder.file("no-such-folder"));
             quarrow::ExtractAviFrame(st, path, 0);
         },
         53},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fds = openFileCount();
        try {
            c.call();
            ADD_FAILURE() << "no failure";
        } catch (const qtk::Failure& f) {
            EXPECT_EQ(f.number(), c.number);
        }
        EXPECT_EQ(openFileCount(), fds);
    }
    EXPECT_TRUE(modal.boxes.empty());
}

TEST_F(ClipReader, ExtractionBeforeAnyTableFails) {
    // A fresh state holds no frame table, so even frame 0 is refused.
    EXPECT_THROW(quarrow::ExtractAviFrame(st, put("c.kvr", clipOf({10})), 0), qtk::Failure);
}

// Only a regular file is read as a clip. A named pipe must be refused at once
// by every operation that opens the clip, never waited on for a writer.
TEST_F(ClipReader, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
    quarrow_test::NamedPipe pipe(folder.file("pipe.kvr"));
    ASSERT_TRUE(pipe.made());
    std::filesystem::create_directory(folder.file("dir.kvr"));
    const std::string clip = put("c.kvr", clipOf({10, 20}));
    const std::vector<ShownBox> boxes{errorBox("InitialAviInfo", 75, "Path/File access error"),
                                      errorBox("SaveAviChunk", 75, "Path/File access error")};
    struct Case {
        const char* name;
        std::string path;
    };
    for (const Case& c : {Case{"named pipe", pipe.path()}, Case{"folder", folder.file("dir.kvr")},
                          Case{"device", "/dev/null"}}) {
        SCOPED_TRACE(c.name);
        modal.boxes.clear();
        std::filesystem::remove(frameFile());
        const int fds = openFileCount();
        bool accepted = true;
        // -1, like 0 below, shows a call that was never reached.
        int16_t frames = -1;
        int extraction = 0;
        EXPECT_TRUE(quarrow_test::returnsWithoutAWriter(pipe, [&] {
            accepted = quarrow::InitialAviInfo(st, c.path);
            frames = quarrow::SaveAviChunk(st, c.path);
            // A table from a real clip, then the frame read from the other file.
            if (quarrow::SaveAviChunk(st, clip) != 2) return;
            try {
                quarrow::ExtractAviFrame(st, c.path, 0);
            } catch (const qtk::Failure& f) {
                extraction = f.number();
            }
        }));
        EXPECT_FALSE(accepted);
        EXPECT_EQ(frames, 0);
        // Extraction reports the same number as the two boxes: a path that is not a regular file.
        EXPECT_EQ(extraction, 75);
        // Only the header check and the frame table show a box; extraction throws instead.
        EXPECT_EQ(modal.boxes, boxes);
        EXPECT_EQ(openFileCount(), fds);
        // A refused extraction must not create the frame file.
        EXPECT_FALSE(std::filesystem::exists(frameFile()));
    }
}

}  // namespace
