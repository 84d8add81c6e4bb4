// The JPEG copy and the clip export through the dialog: what they write, the
// export length, the messages, and what the user is told when nothing could
// be written.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>

#include "closed_folder.h"
#include "export_fixture.h"
#include "named_pipe.h"
#include "export_outcome.h"
#include "form1.h"
#include "separate_mjpg.h"

namespace exptest {
namespace {

using ActionsTest = ExportTest;

const qtk::ShownBox kImageCreated{"Image File Successfully Created", qtk::MsgIcon::None, "Save"};
const qtk::ShownBox kClipCreated{"Quarrow Video File Successfully Created", qtk::MsgIcon::None, "Save"};

bool sameBox(const qtk::ShownBox& a, const qtk::ShownBox& b) {
    return a.text == b.text && a.icon == b.icon && a.title == b.title;
}

// Runs an export through the dialog, recording at the message box whether
// the dialog was still open with "&Export" disabled.
struct AtBox {
    bool dialogLoaded = false;
    bool exportEnabled = true;
    bool mainEnabled = true;
};

TEST_F(ActionsTest, JpegCopyIsTheFramesBytesAndReplacesALongerFile) {
    openClip(12, 7);
    const std::string target = file("deer.jpg");
    writeBytes(target, Bytes(200000, 0xAB));  // an older, longer file of that name
    openDialog();
    chooseTarget(target);
    AtBox at;
    modal->onBox = [&](const qtk::ShownBox&) {
        at = {dlg->loaded(), dlg->cmdExportFile.enabled(), main.enabled()};
    };
    dlg->cmdExportFile.click();

    EXPECT_EQ(readFile(target), frameBytes(7));
    EXPECT_EQ(readFile(target), readFile(st.window.FramePicFile)) << "the same bytes as the frame file";
    ASSERT_EQ(modal->boxes().size(), 1u);
    EXPECT_TRUE(sameBox(modal->boxes()[0], kImageCreated));
    EXPECT_TRUE(at.dialogLoaded);
    EXPECT_FALSE(at.exportEnabled);
    EXPECT_FALSE(at.mainEnabled);
    EXPECT_FALSE(dlg->loaded());
    EXPECT_TRUE(main.enabled());
    EXPECT_TRUE(main.picShowAVI.enabled());
}

TEST_F(ActionsTest, JpegCopyReadsTheClipNotTheFrameFile) {
    openClip(6, 2);
    writeBytes(st.window.FramePicFile, Bytes{1, 2, 3});
    EXPECT_TRUE(quarrow::SaveFrameAsJpg(st, file("copy.jpg")));
    EXPECT_EQ(readFile(file("copy.jpg")), frameBytes(2));
}

// The copy reads the clip again: should a named pipe stand at its path by
// then, the copy is refused at once instead of waiting for a writer.
TEST_F(ActionsTest, AJpegCopyFromAClipReplacedByANamedPipeIsRefusedAtOnce) {
    openClip(6, 2);
    std::filesystem::remove(clipPath);
    quarrow_test::NamedPipe pipe(clipPath);
    ASSERT_TRUE(pipe.made());
    bool copied = true;
    EXPECT_TRUE(
        quarrow_test::returnsWithoutAWriter(pipe, [&] { copied = quarrow::SaveFrameAsJpg(st, file("a.jpg")); }));
    EXPECT_FALSE(copied);
    ASSERT_EQ(modal->boxes().size(), 1u);
    EXPECT_EQ(modal->boxes()[0].text, "SaveFrameAsJpg\r\nError:75\r\nPath/File access error");
    EXPECT_EQ(modal->boxes()[0].icon, qtk::MsgIcon::Critical);
    EXPECT_FALSE(std::filesystem::exists(file("a.jpg")));
}

TEST(ExportLength, IsTheCountOrTheFramesLeft) {
    struct Case {
        int32_t frames, onScreen;
        int16_t count;
        int32_t expected;
    };
    const Case cases[] = {
        {120, 90, 50, 30},   {120, 90, 100, 30},   {120, 90, 200, 30},  {120, 10, 50, 50},
        {120, 10, 100, 100}, {120, 10, 200, 110},  {120, 119, 50, 1},   {120, 119, 200, 1},
        {120, 0, 200, 120},  {120, 70, 50, 50},    {120, 71, 50, 49},
    };
    for (const Case& c : cases) {
        quarrow::ViewerState st;
        st.clip.AviFrameCount = c.frames;
        st.clip.ExtractedFrameIndex = c.onScreen;
        EXPECT_EQ(quarrow::ExportLength(st, c.count), c.expected) << c.onScreen << " " << c.count;
    }
}

// The clip export of a 120-frame clip writes the frames from the one on
// screen, cut to the frames left; ffprobe reads the same count.
TEST_F(ActionsTest, ClipExportWritesTheFramesFromTheOneOnScreen) {
    openClip(120, 0, 64, 48);
    struct Case {
        int onScreen;
        qtk::OptionButton* option;
        int expected;
    };
    const Case cases[] = {
        {90, &dlg->optSave50KVR, 30},  {90, &dlg->optSave100KVR, 30},  {90, &dlg->optSave200KVR, 30},
        {10, &dlg->optSave50KVR, 50},  {10, &dlg->optSave100KVR, 100}, {10, &dlg->optSave200KVR, 110},
        {119, &dlg->optSave50KVR, 1},  {119, &dlg->optSave200KVR, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string target = file("out" + std::to_string(n++) + ".kvr");
        SCOPED_TRACE(target);
        showFrame(c.onScreen);
        modal->clearRecord();
        openDialog();
        c.option->setValue(true);
        chooseTarget(target);
        AtBox at;
        modal->onBox = [&](const qtk::ShownBox&) {
            at = {dlg->loaded(), dlg->cmdExportFile.enabled(), main.enabled()};
        };
        dlg->cmdExportFile.click();

        ASSERT_EQ(modal->boxes().size(), 1u);
        EXPECT_TRUE(sameBox(modal->boxes()[0], kClipCreated));
        EXPECT_TRUE(at.dialogLoaded) << "the dialog closes after the message";
        EXPECT_FALSE(at.exportEnabled);
        EXPECT_FALSE(dlg->loaded());
        EXPECT_TRUE(main.enabled());
        const std::vector<Bytes> written = clipFrames(target);
        ASSERT_EQ(static_cast<int>(written.size()), c.expected);
        for (int k = 0; k < c.expected; ++k) ASSERT_EQ(written[static_cast<size_t>(k)], frameBytes(c.onScreen + k)) << k;
        EXPECT_EQ(probeFrameCount(target), c.expected);
    }
}

// Playback that ran off the end leaves CurFrame at its end marker; the
// export starts at the frame on screen all the same.
TEST_F(ActionsTest, AnExportAfterAnEndMarkerStartsAtTheFrameOnScreen) {
    openClip(20, 19);
    for (int16_t marker : {int16_t{-1}, int16_t{20}}) {
        st.window.CurFrame = marker;
        const std::string target = file("end" + std::to_string(marker) + ".kvr");
        ASSERT_TRUE(quarrow::ExportAviClip(*ex, target, 50));
        const std::vector<Bytes> written = clipFrames(target);
        ASSERT_EQ(written.size(), 1u) << marker;
        EXPECT_EQ(written[0], frameBytes(19));
    }
}

TEST_F(ActionsTest, ReelkitIsBoundAtTheFirstExportOnly) {
    openClip(8, 3);
    EXPECT_FALSE(ex->reelkit.library().loaded());
    openDialog();
    chooseTarget(file("frame.jpg"));
    dlg->cmdExportFile.click();
    EXPECT_FALSE(ex->reelkit.library().loaded()) << "the JPEG copy needs no library";
    EXPECT_TRUE(ex->reelkit.TOAVI(clipPath, file("a.kvr"), 3, 2, 96, 64) == 1);
    EXPECT_TRUE(ex->reelkit.library().loaded());
    EXPECT_EQ(ex->reelkit.library().path(), file(quarrow::kReelkitFile));
}

TEST_F(ActionsTest, AClipExportThatWritesNothingSaysSoAndClosesTheDialog) {
    struct Case {
        const char* name;
        std::function<std::string(ActionsTest&)> arrange;  // returns the target
        std::function<std::string(const std::string& target)> text;
        bool libraryLoaded;
    };
    const auto notCreated = [](const std::string& target) {
        return std::string(quarrow::kClipNotCreatedText) + "\r\n" + target;
    };
    const std::vector<Case> cases{
        {"source gone",
         [](ActionsTest& t) {
             std::filesystem::remove(t.clipPath);
             return t.file("out.kvr");
         },
         notCreated, true},
        {"target folder missing", [](ActionsTest& t) { return t.file("none/out.kvr"); }, notCreated, true},
        {"width beyond 16 bits",
         [](ActionsTest& t) {
             t.st.clip.AviWidth = 40000;
             return t.file("out.kvr");
         },
         [](const std::string&) { return std::string("ExportAviClip\r\nError:6\r\nOverflow"); }, false},
        {"target is the open clip", [](ActionsTest& t) { return t.clipPath; },
         [](const std::string&) { return std::string(quarrow::kTargetIsClipText); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh binding for each case: a bound library is kept for the run.
        qtk::unloadAllForms();
        ex = std::make_unique<quarrow::ClipExport>(st, main, main.picShowAVI);
        dlg = &ex->exportVideo;
        main.show();
        installReelkit(REELKIT_LIBRARY);
        modal->clearRecord();
        std::filesystem::remove(file("out.kvr"));
        openClip(10, 4);
        const Bytes clipBefore = readFile(clipPath);
        openDialog();
        dlg->optSave50KVR.setValue(true);
        const std::string target = c.arrange(*this);
        chooseTarget(target);
        dlg->cmdExportFile.click();

        ASSERT_EQ(modal->boxes().size(), 1u) << "one box, and not the success message";
        EXPECT_EQ(modal->boxes()[0].text, c.text(target));
        EXPECT_EQ(modal->boxes()[0].icon, qtk::MsgIcon::Critical);
        EXPECT_FALSE(dlg->loaded());
        EXPECT_TRUE(main.enabled());
        EXPECT_TRUE(main.picShowAVI.enabled());
        EXPECT_EQ(ex->reelkit.library().loaded(), c.libraryLoaded);
        if (target == clipPath) {
            EXPECT_EQ(readFile(clipPath), clipBefore);
        } else if (!c.libraryLoaded) {
            EXPECT_FALSE(qtk::fileExists(target));
        }
    }
}

// What the open command makes of a file: the frames it opened, 0 when it
// opened none, and whether it showed any box on the way.
struct Opened {
    int frames = 0;
    bool boxes = false;
};

Opened openedByTheViewer(qtk::ScriptedModal& modal, const std::string& path) {
    modal.clearRecord();
    auto form = std::make_unique<quarrow::Form1>();
    form->show();
    modal.answerOpen(path);
    form->imgFile_Click();
    const Opened opened{form->st.window.AviLoaded ? form->st.window.FrameCount : 0, !modal.boxes().empty()};
    form->unload();
    modal.clearRecord();
    return opened;
}

// When TOAVI reports a failure, the box tells what is at the target: a file
// with frames stays, called incomplete when this viewer opens it with frames
// and written without its frame index when it opens none; a file this export
// wrote without any frame is removed; a target the export could not write
// keeps what it had. A clip that could not be written whole (a full disk)
// never takes the target's name, which keeps the older file or nothing; only
// in a folder that takes no new file is it written in place, and then what
// was written of it stays.
TEST_F(ActionsTest, AFailedClipExportSaysWhatItLeftAtTheTarget) {
    enum class Left { Nothing, Frames, UnindexedFrames, Unchanged };
    struct Case {
        const char* name;
        std::function<void(ActionsTest&, const std::string& target)> arrange;
        uint64_t sizeLimit;  // 0: none; else the file size at which the disk is full
        Left left;
        int whole = 0;         // without an index: the frames from 4 on that are in the file whole
        bool older = false;    // an older file is at the target
        bool inPlace = false;  // the target's folder takes no new file
    };
    // The clip's index entries are its last bytes; entry k's size is at +12.
    // The frame's own chunk says the same size, so walking the chunks cannot
    // read it either, nor find the frames after it.
    const auto damageSizes = [](ActionsTest& t, std::vector<int> frames) {
        Bytes clip = readFile(t.clipPath);
        const size_t entries = clip.size() - 16 * 10;
        for (int k : frames) {
            const size_t entry = entries + 16 * static_cast<size_t>(k);
            kvrfix::putU32(clip, entry + 12, 0x7FFFFF00u);
            kvrfix::putU32(clip, kvrfix::getU32(clip, entry + 8) + 232 + 4, 0x7FFFFF00u);
        }
        writeBytes(t.clipPath, clip);
    };
    const auto none = [](ActionsTest&, const std::string&) {};
    const auto chunk = [this](int k) { return 8 + frameBytes(k).size() + (frameBytes(k).size() & 1); };
    openClip(10, 4);  // for the sizes of the frames; each case opens it anew
    size_t allFrames = 236;
    for (int k = 4; k < 10; ++k) allFrames += chunk(k);
    const uint64_t afterTwoFrames = 236 + chunk(4) + chunk(5) + 8;
    const std::vector<Case> cases{
        {"source gone", [](ActionsTest& t, const std::string&) { std::filesystem::remove(t.clipPath); }, 0,
         Left::Nothing},
        // The empty clip replaces the older file, and holds no frame.
        {"source gone, over an older file",
         [](ActionsTest& t, const std::string&) { std::filesystem::remove(t.clipPath); }, 0, Left::Nothing, 0,
         true},
        {"one frame of the range unreadable", [&](ActionsTest& t, const std::string&) { damageSizes(t, {9}); }, 0,
         Left::Frames},
        {"every frame of the range unreadable",
         [&](ActionsTest& t, const std::string&) { damageSizes(t, {4, 5, 6, 7, 8, 9}); }, 0, Left::Nothing},
        {"target is a folder",
         [](ActionsTest&, const std::string& target) { std::filesystem::create_directory(target); }, 0,
         Left::Unchanged},
        {"disk full after two frames", none, afterTwoFrames, Left::Nothing},
        {"disk full after two frames, over an older file", none, afterTwoFrames, Left::Unchanged, 0, true},
        {"disk full inside the first frame", none, 236 + chunk(4) / 2, Left::Nothing},
        {"disk full after two frames, written in place", none, afterTwoFrames, Left::UnindexedFrames, 2, true, true},
        // Every frame is written; the index (its tag, size and two of its six
        // entries would fit) is not.
        {"disk full at the index, written in place", none, allFrames + 8 + 2 * 16, Left::UnindexedFrames, 6, true,
         true},
    };
    const Bytes older(1000, 7);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case in a folder of its own, with the reference that the same
        // export straight through REELKIT leaves beside the target.
        const std::string folder = file("case" + std::to_string(n++));
        std::filesystem::create_directory(folder);
        const std::string target = folder + "/failed.kvr";
        const std::string reference = folder + "/reference.kvr";
        modal->clearRecord();
        openClip(10, 4);
        c.arrange(*this, target);
        if (c.older) {
            writeBytes(target, older);
            writeBytes(reference, older);
        }
        std::optional<quarrow_test::ClosedFolder> closed;
        if (c.inPlace && !closed.emplace(folder).made()) {
            std::printf("skipped \"%s\": this process may not close a folder here\n", c.name);
            continue;
        }
        const bool folderTarget = std::filesystem::is_directory(target);
        openDialog();
        dlg->optSave50KVR.setValue(true);
        chooseTarget(target);
        {
            std::unique_ptr<FileSizeLimit> limit;
            if (c.sizeLimit) limit = std::make_unique<FileSizeLimit>(c.sizeLimit);
            dlg->cmdExportFile.click();
            if (c.left == Left::Frames || c.left == Left::UnindexedFrames) {
                EXPECT_EQ(ex->reelkit.TOAVI(clipPath, reference, 4, 6, st.clip.AviWidth, st.clip.AviHeight), 0);
            }
        }

        ASSERT_EQ(modal->boxes().size(), 1u);
        const char* text = c.left == Left::Frames            ? quarrow::kClipIncompleteText
                           : c.left == Left::UnindexedFrames ? quarrow::kClipUnindexedText
                                                             : quarrow::kClipNotCreatedText;
        EXPECT_EQ(modal->boxes()[0].text, std::string(text) + "\r\n" + target);
        EXPECT_EQ(modal->boxes()[0].icon, qtk::MsgIcon::Critical);
        EXPECT_FALSE(dlg->loaded());
        EXPECT_TRUE(main.enabled());
        switch (c.left) {
        case Left::Nothing:
            EXPECT_FALSE(std::filesystem::exists(target));
            break;
        case Left::Unchanged:
            EXPECT_EQ(std::filesystem::is_directory(target), folderTarget);
            if (!folderTarget) {
                EXPECT_EQ(readFile(target), older);
            }
            break;
        case Left::Frames: {
            // Kept as REELKIT left it; the viewer opens it with its frames,
            // the unreadable one empty in its place.
            EXPECT_EQ(readFile(target), readFile(reference));
            const std::vector<Bytes> written = clipFrames(target);
            ASSERT_EQ(written.size(), 6u);
            for (int k = 0; k < 6; ++k)
                EXPECT_EQ(written[static_cast<size_t>(k)], k == 5 ? Bytes{} : frameBytes(4 + k)) << k;
            const Opened opened = openedByTheViewer(*modal, target);
            EXPECT_EQ(opened.frames, 6);
            EXPECT_FALSE(opened.boxes);
            break;
        }
        case Left::UnindexedFrames: {
            // Kept as REELKIT left it: the header, the frames that could be
            // written, whole and in order, and nothing after them.
            const Bytes out = readFile(target);
            EXPECT_EQ(out, readFile(reference));
            size_t at = 236;
            for (int k = 4; k < 4 + c.whole; ++k) {
                ASSERT_GE(out.size(), at + 8 + frameBytes(k).size()) << k;
                EXPECT_EQ(std::memcmp(out.data() + at, "00dc", 4), 0) << k;
                EXPECT_TRUE(std::equal(frameBytes(k).begin(), frameBytes(k).end(), out.begin() + at + 8)) << k;
                at += chunk(k);
            }
            EXPECT_EQ(out.size(), at) << "no index after the frames";
            // The box says what opening it here shows: nothing opens, and no
            // other message comes.
            const Opened opened = openedByTheViewer(*modal, target);
            EXPECT_EQ(opened.frames, 0);
            EXPECT_FALSE(opened.boxes);
            break;
        }
        }
        // Nothing is left beside what the case itself made.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}),
                  std::filesystem::exists(target) + std::filesystem::exists(reference));
    }
}

// What counts as a file with frames, on damaged and hostile files too: frame
// chunks with data in the file, and frames this viewer's own reading finds
// (the open command's header test and frame table, which come from the index).
TEST(ExportOutcome, AFileHoldsFramesOnlyWithFrameDataInIt) {
    quarrow_test::TempProgramFolder dir;
    const auto le32 = [](Bytes& b, size_t at, uint32_t v) {
        if (b.size() < at + 4) b.resize(at + 4);
        for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    // A clip header: RIFF, AVI and the frame list's tag at 232, but none of
    // the tags the viewer's header test looks for.
    const auto clipHeader = [&] {
        Bytes b(236, 0);
        std::memcpy(b.data(), "RIFF", 4);
        std::memcpy(b.data() + 8, "AVI ", 4);
        std::memcpy(b.data() + 232, "movi", 4);
        return b;
    };
    const auto withChunk = [&](Bytes b, const char* tag, uint32_t size, size_t dataBytes) {
        const size_t at = b.size();
        b.resize(at + 8 + dataBytes, 0xAB);
        std::memcpy(b.data() + at, tag, 4);
        le32(b, at + 4, size);
        return b;
    };
    // A clip as REELKIT lays it out, of three frames (the viewer opens it).
    const std::vector<Bytes> frames{Bytes(40, 0x11), Bytes(50, 0x22), Bytes(60, 0x33)};
    const auto clip = [&](const std::function<void(kvrfix::Clip&)>& damage, bool index = true) {
        kvrfix::ClipOptions o;
        o.width = 32;
        o.height = 16;
        o.writeIndex = index;
        kvrfix::Clip c = kvrfix::buildClip(frames, o);
        damage(c);
        return c.bytes;
    };
    const auto asBuilt = [](kvrfix::Clip&) {};
    const auto cutAt = [](size_t fromIndex) {
        return [fromIndex](kvrfix::Clip& c) { c.bytes.resize(c.indexOffset + fromIndex); };
    };
    const auto entrySize = [&](int k, uint32_t size) {
        return [&le32, k, size](kvrfix::Clip& c) { le32(c.bytes, c.indexOffset + 8 + 16 * static_cast<size_t>(k) + 12, size); };
    };
    struct ClipCase {
        const char* name;
        Bytes bytes;
        bool chunks;  // ClipHoldsFrames
        bool shown;   // ClipShowsFrames
    };
    const std::vector<ClipCase> clips{
        {"empty file", {}, false, false},
        {"header only", clipHeader(), false, false},
        {"empty clip", withChunk(clipHeader(), "idx1", 0, 0), false, false},
        {"one frame", withChunk(clipHeader(), "00dc", 5, 6), true, false},
        {"empty frames, then one",
         withChunk(withChunk(withChunk(clipHeader(), "00dc", 0, 0), "00dc", 0, 0), "00dc", 2, 2), true, false},
        {"frame cut short", withChunk(clipHeader(), "00dc", 100, 50), false, false},
        {"frame size past any file", withChunk(clipHeader(), "00dc", 0xFFFFFFFFu, 16), false, false},
        {"frame after the index", withChunk(withChunk(clipHeader(), "idx1", 0, 0), "00dc", 2, 2), false, false},
        {"not a RIFF file", withChunk(Bytes(236, 0), "00dc", 2, 2), false, false},
        {"good index", clip(asBuilt), true, true},
        {"index missing", clip(asBuilt, false), true, false},
        // The frame count comes from the index's size, the frames from the
        // chunks: an index cut among its entries still gives every frame.
        {"index cut inside its entries", clip(cutAt(8 + 16)), true, true},
        {"index cut after its tag", clip(cutAt(4)), true, false},
        // The walk past frame 0 follows the index's sizes: beyond the file's
        // end it finds no bytes, but frame 0 stays.
        {"index entry pointing past the end", clip(entrySize(0, 0x00100000u)), true, true},
        {"index entry pointing past any position", clip(entrySize(0, 0x80000000u)), true, false},
        {"index counting more frames than a clip has",
         clip([&](kvrfix::Clip& c) { le32(c.bytes, c.indexOffset + 4, 0x7FFFFFF0u); }), true, false},
        {"indexed frames without data",
         [&] {
             kvrfix::ClipOptions o;
             o.width = 32;
             o.height = 16;
             return kvrfix::buildClip({Bytes{}, Bytes{}}, o).bytes;
         }(),
         false, false},
        // The chunk walk cannot step over a frame whose size runs past the
        // end; the viewer starts at the first frame tag and reads to the end.
        {"first chunk running past the end, index whole",
         clip([&](kvrfix::Clip& c) { le32(c.bytes, c.chunkOffset[0] + 4, 100000); }), false, true},
    };
    for (const ClipCase& c : clips) {
        writeBytes(dir.file("c.kvr"), c.bytes);
        EXPECT_EQ(quarrow::ClipHoldsFrames(dir.file("c.kvr")), c.chunks) << c.name;
        EXPECT_EQ(quarrow::ClipShowsFrames(dir.file("c.kvr")), c.shown) << c.name;
    }
    EXPECT_FALSE(quarrow::ClipHoldsFrames(dir.file("none.kvr")));
    EXPECT_FALSE(quarrow::ClipHoldsFrames(dir.path()));
    EXPECT_FALSE(quarrow::ClipShowsFrames(dir.file("none.kvr")));
    EXPECT_FALSE(quarrow::ClipShowsFrames(dir.path()));

    const uint8_t headerGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                    0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    const auto video = [&](uint32_t headerSize, uint32_t headerSizeHigh, size_t length, bool dataObject) {
        Bytes b(std::max<size_t>(length, 24), 0);
        std::memcpy(b.data(), headerGuid, 16);
        le32(b, 16, headerSize);
        le32(b, 20, headerSizeHigh);
        if (dataObject && b.size() >= headerSize + 16) {
            std::memcpy(b.data() + headerSize, headerGuid, 16);
            b[headerSize] = 0x36;
        }
        b.resize(length);
        return b;
    };
    struct VideoCase {
        const char* name;
        Bytes bytes;
        bool frames;
    };
    const std::vector<VideoCase> videos{
        {"empty file", {}, false},
        {"header cut short", video(100, 0, 60, false), false},
        {"no data object", video(100, 0, 200, false), false},
        {"data object without packets", video(100, 0, 150, true), false},
        {"data object with a packet", video(100, 0, 151, true), true},
        {"header size past any file", video(0xFFFFFFFFu, 0xFFFFFFFFu, 200, false), false},
    };
    for (const VideoCase& c : videos) {
        writeBytes(dir.file("v.wmv"), c.bytes);
        EXPECT_EQ(quarrow::VideoHoldsFrames(dir.file("v.wmv")), c.frames) << c.name;
    }
}

// Each of these runs in a program folder of its own, so that the library at
// the path REELKIT is looked for is never one loaded there before.
TEST_F(ActionsTest, AMissingLibraryGivesOneErrorBoxAndIsLookedForAgainAtTheNextExport) {
    installReelkit("");
    openClip(10, 4);
    const auto exportTo = [&](const std::string& target) {
        modal->clearRecord();
        openDialog();
        dlg->optSave100KVR.setValue(true);
        chooseTarget(target);
        dlg->cmdExportFile.click();
        EXPECT_FALSE(dlg->loaded());
        EXPECT_TRUE(main.enabled());
        EXPECT_TRUE(main.picShowAVI.enabled());
    };
    exportTo(file("a.kvr"));
    ASSERT_EQ(modal->boxes().size(), 1u);
    EXPECT_EQ(modal->boxes()[0].text, "ExportAviClip\r\nError:53\r\nFile not found: libreelkit.so");
    EXPECT_EQ(modal->boxes()[0].icon, qtk::MsgIcon::Critical);
    EXPECT_FALSE(qtk::fileExists(file("a.kvr")));
    EXPECT_FALSE(ex->reelkit.library().loaded());

    installReelkit(REELKIT_LIBRARY);
    exportTo(file("b.kvr"));
    ASSERT_EQ(modal->boxes().size(), 1u);
    EXPECT_TRUE(sameBox(modal->boxes()[0], kClipCreated));
    EXPECT_EQ(clipFrames(file("b.kvr")).size(), 6u);
}

TEST_F(ActionsTest, ALibraryWithoutTheFunctionGivesOneErrorBox) {
    installReelkit(PROBE_LIBRARY);
    openClip(10, 4);
    openDialog();
    dlg->optSave50KVR.setValue(true);
    chooseTarget(file("a.kvr"));
    dlg->cmdExportFile.click();
    ASSERT_EQ(modal->boxes().size(), 1u);
    EXPECT_EQ(modal->boxes()[0].text, "ExportAviClip\r\nError:453\r\nCan't find DLL entry point TOAVI in libreelkit.so");
    EXPECT_EQ(modal->boxes()[0].icon, qtk::MsgIcon::Critical);
    EXPECT_FALSE(dlg->loaded());
    EXPECT_TRUE(main.enabled());
    EXPECT_FALSE(qtk::fileExists(file("a.kvr")));
}

TEST_F(ActionsTest, AJpegCopyThatWritesNothingSaysSoAndClosesTheDialog) {
    struct Case {
        const char* name;
        std::function<std::string(ActionsTest&)> arrange;  // returns the target
        std::string text;
    };
    const std::vector<Case> cases{
        {"clip gone",
         [](ActionsTest& t) {
             std::filesystem::remove(t.clipPath);
             return t.file("a.jpg");
         },
         "SaveFrameAsJpg\r\nError:53\r\nFile not found"},
        {"target folder missing", [](ActionsTest& t) { return t.file("none/a.jpg"); },
         "SaveFrameAsJpg\r\nError:53\r\nFile not found"},
        {"target is a folder",
         [](ActionsTest& t) {
             std::filesystem::create_directory(t.file("dir.jpg"));
             return t.file("dir.jpg");
         },
         "SaveFrameAsJpg\r\nError:75\r\nPath/File access error"},
        {"frame of size 0",
         [](ActionsTest& t) {
             t.st.clip.ExtractedFrameSize = 0;
             return t.file("a.jpg");
         },
         quarrow::kEmptyFrameText},
        {"frame past the clip's end",
         [](ActionsTest& t) {
             t.st.clip.ExtractedFramePos = static_cast<int32_t>(readFile(t.clipPath).size()) + 10;
             return t.file("a.jpg");
         },
         quarrow::kEmptyFrameText},
        {"frame running past the clip's end",
         [](ActionsTest& t) {
             const auto length = static_cast<int32_t>(readFile(t.clipPath).size());
             t.st.clip.ExtractedFrameSize = length - t.st.clip.ExtractedFramePos + 2;  // one byte missing
             return t.file("a.jpg");
         },
         "SaveFrameAsJpg\r\nError:62\r\nInput past end of file"},
        {"target is the open clip", [](ActionsTest& t) { return t.clipPath; }, quarrow::kTargetIsClipText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        modal->clearRecord();
        std::filesystem::remove(file("a.jpg"));
        openClip(6, 3);
        const Bytes clipBefore = readFile(clipPath);
        openDialog();
        const std::string target = c.arrange(*this);
        chooseTarget(target);
        dlg->cmdExportFile.click();
        ASSERT_EQ(modal->boxes().size(), 1u);
        EXPECT_EQ(modal->boxes()[0].text, c.text);
        EXPECT_EQ(modal->boxes()[0].icon, qtk::MsgIcon::Critical);
        EXPECT_FALSE(qtk::fileExists(file("a.jpg")));
        EXPECT_FALSE(dlg->loaded());
        EXPECT_TRUE(main.enabled());
        EXPECT_TRUE(main.picShowAVI.enabled());
        if (qtk::fileExists(clipPath)) {
            EXPECT_EQ(readFile(clipPath), clipBefore);
        }
    }
}

// Each export replaces what holds its target's name only with a file written
// whole: the JPEG copy as the dialog runs it, TOAVI and TOWMV through the
// viewer's binding of REELKIT. The target is nothing, a file, or a link to a
// file or to nothing in another folder; each export runs with room for its
// file and without (the disk fills halfway through it). With room, the file
// the name leads to is the whole new one, with the old one's permission bits,
// and a link stays a link; without, the export fails and the old file is
// kept byte for byte, or nothing is there. Nothing else is left in either
// folder.
TEST_F(ActionsTest, AnExportReplacesItsTargetOnlyWithAWholeFile) {
    openClip(10, 4);
    const int32_t width = st.clip.AviWidth, height = st.clip.AviHeight;
    struct Export {
        const char* name;
        std::function<bool(ActionsTest&, const std::string& target)> run;
    };
    const Export exports[] = {
        {"JPEG", [](ActionsTest& t, const std::string& target) { return quarrow::SaveFrameAsJpg(t.st, target); }},
        {"clip",
         [=](ActionsTest& t, const std::string& target) {
             return t.ex->reelkit.TOAVI(t.clipPath, target, 4, 6, width, height) == 1;
         }},
        {"video",
         [=](ActionsTest& t, const std::string& target) {
             return t.ex->reelkit.TOWMV(t.clipPath, target, 1, 4, 6, width, height) == 1;
         }},
    };
    // In a case's folder, t/ holds the target, d/ the file a link leads to.
    struct Place {
        const char* name;
        std::function<void(const std::string& folder)> arrange;
        const char* replaced;  // the file the target's name leads to
        mode_t oldMode;        // 0: nothing there
    };
    const Bytes older(1000, 0xAB);
    const auto olderFile = [&older](const std::string& path, mode_t mode) {
        writeBytes(path, older);
        std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode));
    };
    const Place places[] = {
        {"nothing there", [](const std::string&) {}, "t/out", 0},
        {"a file", [&](const std::string& f) { olderFile(f + "/t/out", 0640); }, "t/out", 0640},
        {"a link to a file",
         [&](const std::string& f) {
             olderFile(f + "/d/real", 0600);
             std::filesystem::create_symlink("../d/real", f + "/t/out");
         },
         "d/real", 0600},
        {"a link to nothing",
         [](const std::string& f) { std::filesystem::create_symlink("../d/real", f + "/t/out"); }, "d/real", 0},
    };
    const auto listing = [](const std::string& folder) {
        std::map<std::string, bool> names;  // name: is a link
        for (const auto& e : std::filesystem::directory_iterator(folder))
            names[e.path().filename().string()] = e.is_symlink();
        return names;
    };
    const auto modeOf = [](const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
    };
    const mode_t mask = ::umask(0);
    ::umask(mask);

    int n = 0;
    for (const Export& e : exports) {
        // The whole file, as the export writes it where nothing is in the way.
        const std::string reference = file(std::string("reference-") + e.name);
        ASSERT_TRUE(e.run(*this, reference)) << e.name;
        const Bytes whole = readFile(reference);
        ASSERT_GT(whole.size(), 1u);
        for (const Place& p : places) {
            for (const bool room : {true, false}) {
                SCOPED_TRACE(std::string(e.name) + " onto " + p.name + (room ? "" : ", the disk full halfway"));
                const std::string folder = file("case" + std::to_string(n++));
                std::filesystem::create_directories(folder + "/t");
                std::filesystem::create_directories(folder + "/d");
                p.arrange(folder);
                const auto before = std::make_pair(listing(folder + "/t"), listing(folder + "/d"));
                const std::string target = folder + "/t/out";
                const std::string replaced = folder + "/" + p.replaced;
                modal->clearRecord();
                bool written = false;
                {
                    std::unique_ptr<FileSizeLimit> limit;
                    if (!room) limit = std::make_unique<FileSizeLimit>(whole.size() / 2);
                    written = e.run(*this, target);
                }

                auto after = before;
                if (room) {
                    EXPECT_TRUE(written);
                    EXPECT_EQ(readFile(replaced), whole);
                    EXPECT_EQ(modeOf(replaced), p.oldMode != 0 ? p.oldMode : 0644 & ~mask);
                    (std::string(p.replaced).starts_with("t/") ? after.first : after.second)
                        [std::filesystem::path(p.replaced).filename().string()] = false;
                } else {
                    EXPECT_FALSE(written);
                    EXPECT_EQ(std::filesystem::exists(replaced), p.oldMode != 0);
                    if (p.oldMode != 0) {
                        EXPECT_EQ(readFile(replaced), older);
                        EXPECT_EQ(modeOf(replaced), p.oldMode);
                    }
                    if (std::string(e.name) == "JPEG") {
                        ASSERT_EQ(modal->boxes().size(), 1u);
                        EXPECT_EQ(modal->boxes()[0].text,
                                  "SaveFrameAsJpg\r\nError:57\r\nDevice I/O error: File too large");
                    }
                }
                EXPECT_EQ(listing(folder + "/t"), after.first);
                EXPECT_EQ(listing(folder + "/d"), after.second);
            }
        }
    }
}

// A frame's size comes from the clip's own chunk header, which may claim up
// to 2 GiB. Here the last frame, followed only by the index, claims nearly
// that: the copy refuses it as cut short, writes nothing, and makes no room for
// more than the file holds. A child with 1 GiB of address space to spare runs
// the copy; room for the claim would not fit in it.
TEST_F(ActionsTest, AJpegCopyOfAFrameClaimingMoreThanTheClipHoldsTakesOnlyWhatTheFileHolds) {
    openClip(6, 0);
    Bytes clip = readFile(clipPath);
    kvrfix::putU32(clip, static_cast<size_t>(st.clip.FramePos[5] - 1 - 4), 0x7FFFFF00u);
    writeBytes(clipPath, clip);
    ASSERT_EQ(quarrow::SaveAviChunk(st, clipPath), 6);
    showFrame(5);
    ASSERT_EQ(st.clip.ExtractedFrameSize, 0x7FFFFF00);
    modal->clearRecord();
    const std::string target = file("a.jpg");

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        rlimit limit{};
        ::getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = std::min<rlim_t>(
            limit.rlim_max, static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (1u << 30));
        if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
        try {
            const bool copied = quarrow::SaveFrameAsJpg(st, target);
            for (const qtk::ShownBox& box : modal->boxes()) std::fprintf(stderr, "box: %s\n", box.text.c_str());
            const bool refused = !copied && modal->boxes().size() == 1 &&
                                 modal->boxes()[0].text == "SaveFrameAsJpg\r\nError:62\r\nInput past end of file";
            ::_exit(refused ? 0 : 3);
        } catch (...) {
            ::_exit(4);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the copy died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "2: no limit set; 3: not the one box of a frame cut short; 4: threw (no room); other: died";
    EXPECT_FALSE(std::filesystem::exists(target));
}

// REELKIT is a file in the program folder, mapped into the process once an
// export has bound it. An export onto it, by any name, would cut the pages
// the process runs from; each kind of export refuses it with one box and
// leaves it as it was. The library here is a copy of the build's own, so a
// failure costs only the test.
TEST_F(ActionsTest, AnExportNeverWritesALibraryTheProgramHasLoaded) {
    const std::string library = file(quarrow::kReelkitFile);
    installReelkit("");
    std::filesystem::copy_file(REELKIT_LIBRARY, library);
    std::filesystem::create_hard_link(library, file("hard.so"));
    std::filesystem::create_symlink(library, file("soft.so"));
    openClip(10, 2);
    // A first export binds the library.
    openDialog();
    dlg->optSave50KVR.setValue(true);
    chooseTarget(file("first.kvr"));
    dlg->cmdExportFile.click();
    ASSERT_EQ(modal->boxes().size(), 1u);
    ASSERT_TRUE(sameBox(modal->boxes()[0], kClipCreated));
    const Bytes before = readFile(library);

    struct Option {
        const char* name;
        qtk::OptionButton quarrow::frmExportVideo::*button;
    };
    const Option options[] = {{"JPEG", &quarrow::frmExportVideo::optJPG},
                              {"clip", &quarrow::frmExportVideo::optSave50KVR},
                              {"video", &quarrow::frmExportVideo::optSave50WMV}};
    for (const Option& option : options) {
        for (const char* name : {quarrow::kReelkitFile, "hard.so", "soft.so"}) {
            SCOPED_TRACE(std::string(option.name) + " onto " + name);
            modal->clearRecord();
            openDialog();
            (dlg->*option.button).setValue(true);
            chooseTarget(file(name));
            dlg->cmdExportFile.click();
            ASSERT_TRUE(pumpUntil([&] { return !ex->wait.loaded() && !dlg->loaded(); }));
            ASSERT_EQ(modal->boxes().size(), 1u);
            EXPECT_EQ(modal->boxes()[0].text, quarrow::kTargetInUseText);
            EXPECT_EQ(modal->boxes()[0].icon, qtk::MsgIcon::Critical);
            EXPECT_EQ(readFile(library), before);
            EXPECT_TRUE(std::filesystem::is_symlink(file("soft.so")));
            EXPECT_TRUE(main.enabled());
        }
    }
}

}  // namespace
}  // namespace exptest
