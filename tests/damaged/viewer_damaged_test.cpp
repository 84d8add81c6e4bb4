// The damaged corpus through the viewer: the clip reader's three operations
// on their own, then the open command, every frame button and both motion
// searches of the main window, headless. Each case must end with the message
// its damage calls for (or none), never a crash or hang, and leave no file in
// the program's folder but the viewer's own temporary ones, which closing
// removes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>

#include "damaged_corpus.h"
#include "form1.h"
#include "kvr_fixture.h"
#include "recording_modal.h"
#include "scripted_modal.h"
#include "separate_mjpg.h"

namespace {

namespace fs = std::filesystem;
using damaged::Case;
using damaged::Open;

const char* const kEmptyText = "The file doesn't exist or no content in it.";
const char* const kBadTypeText = "The file type is unvalid!";

// The names in a folder.
std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

bool startsWith(const std::string& s, const std::string& head) { return s.rfind(head, 0) == 0; }

// The open outcome the boxes and the state show.
Open outcomeOf(const std::vector<qtk::ShownBox>& boxes, bool loaded, int frames) {
    if (loaded && boxes.empty() && frames == damaged::kFrames) return Open::Opens;
    if (loaded || boxes.size() > 1) return static_cast<Open>(-1);
    if (boxes.empty()) return Open::NoFrames;
    const qtk::ShownBox& b = boxes[0];
    if (b.text == kEmptyText && b.icon == qtk::MsgIcon::None && b.title == qtk::kProgramTitle) return Open::EmptyFileBox;
    if (b.text == kBadTypeText && b.icon == qtk::MsgIcon::Critical && b.title == "Warning") return Open::BadTypeBox;
    if (startsWith(b.text, "SaveAviChunk\r\nError:") && b.icon == qtk::MsgIcon::Critical) return Open::TableErrorBox;
    if (b.text == "ModuleName | ProcedureName\r\nError:481\r\nInvalid picture" && b.icon == qtk::MsgIcon::Critical)
        return Open::OpenErrorBox;
    return static_cast<Open>(-1);
}

std::string describe(const std::vector<qtk::ShownBox>& boxes) {
    std::string all;
    for (const auto& b : boxes) all += "[" + b.title + "] " + b.text + "\n";
    return all;
}

class DamagedClip : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        // The clip lies outside the program's folder, as a user's clip does.
        clip = clips.file(GetParam().name + ".kvr");
        kvrfix::writeFile(clip, GetParam().bytes);
    }

    bool allowed(Open o) const {
        const auto& open = GetParam().open;
        return std::find(open.begin(), open.end(), o) != open.end();
    }

    void checkClipReader();
    void checkMainWindow();

    quarrow_test::TempProgramFolder clips;  // made first: the next one is the program's folder
    quarrow_test::TempProgramFolder folder;
    std::string clip;
};

// The clip reader alone: its message, and frame files that hold exactly what
// the clip holds of each frame.
void DamagedClip::checkClipReader() {
    qtk::ScriptedModalScope modal;
    quarrow::ViewerState st;
    const bool accepted = quarrow::InitialAviInfo(st, clip);
    const int16_t frames = accepted ? quarrow::SaveAviChunk(st, clip) : 0;
    const Open outcome = outcomeOf(modal->boxes(), accepted && frames > 0, frames);
    // A clip whose first frame is no picture passes the reader; only loading
    // the picture then fails.
    EXPECT_TRUE(allowed(outcome) || (outcome == Open::Opens && allowed(Open::OpenErrorBox)))
        << describe(modal->boxes()) << "frames " << frames;
    if (outcome != Open::Opens) return;

    const auto clipBytes = static_cast<int64_t>(GetParam().bytes.size());
    for (int16_t k = 0; k < frames; ++k) {
        const std::string file = quarrow::ExtractAviFrame(st, clip, k);
        EXPECT_EQ(file, folder.file("Temp.jpg"));
        // Exactly the frame's bytes as the clip holds them, cut at its end.
        const int64_t pos = st.clip.FramePos[k];
        const int64_t size = std::clamp<int64_t>(std::min<int64_t>(st.clip.FrameSize[k], clipBytes - pos + 1), 0, clipBytes);
        ASSERT_EQ(static_cast<int64_t>(fs::file_size(file)), size) << "frame " << k;
    }
    EXPECT_EQ(filesIn(folder.path()), std::set<std::string>{"Temp.jpg"});
}

// The main window: open, every frame button, both searches, then closing.
void DamagedClip::checkMainWindow() {
    qtk::ScriptedModalScope modal;
    auto form = std::make_unique<quarrow::Form1>();
    form->show();
    modal->answerOpen(clip);
    qtk::guarded(form->imgFile.onClick);
    const auto& w = form->st.window;
    const Open outcome = outcomeOf(modal->boxes(), w.AviLoaded, w.FrameCount);
    EXPECT_TRUE(allowed(outcome)) << describe(modal->boxes());

    if (outcome == Open::Opens) {
        modal->clearRecord();
        // Every frame button, round the clip once in each direction.
        for (int i = 0; i <= damaged::kFrames; ++i) qtk::guarded(form->imgRightStep.onClick);
        for (int i = 0; i <= damaged::kFrames; ++i) qtk::guarded(form->imgLeftStep.onClick);
        qtk::guarded(form->imgEnd.onClick);
        qtk::guarded(form->imgBegin.onClick);
        EXPECT_TRUE(modal->boxes().empty()) << describe(modal->boxes());

        // Both searches run through the whole clip (nothing here moves inside
        // the default search area but the object).
        fs::create_symlink(QUARROW_STILLKIT_LIBRARY, folder.file("libstillkit.so"));
        qtk::guarded(form->imgLeftSearch.onClick);
        qtk::guarded(form->imgBegin.onClick);
        qtk::guarded(form->imgRightSearch.onClick);
        EXPECT_FALSE(form->SearchRuns());
        // Only a frame size no bitmap can have leaves no bitmap to compare;
        // every other clip that opens has its frames found whole.
        for (const qtk::ShownBox& b : modal->boxes()) {
            EXPECT_TRUE(GetParam().oversized) << describe(modal->boxes());
            EXPECT_EQ(b.title, "Warning");
            EXPECT_EQ(b.text, "It is not BMP file. ");
        }
    }

    std::set<std::string> left = filesIn(folder.path());
    left.erase("libstillkit.so");
    for (const std::string& name : left)
        EXPECT_TRUE(name == "Temp.jpg" || name == "1.bmp" || name == "temp.bmp") << name;
    form->unload();
    form.reset();
    left = filesIn(folder.path());
    left.erase("libstillkit.so");
    EXPECT_TRUE(left.empty()) << *left.begin();
    EXPECT_EQ(filesIn(clips.path()), std::set<std::string>{GetParam().name + ".kvr"});
}

// One test per clip, so each has its own time bound; both parts in it, since
// starting the process is most of its cost.
TEST_P(DamagedClip, GivesItsMessageAndLeavesNoStrayFile) {
    checkClipReader();
    qtk::deleteFile(folder.file("Temp.jpg"));
    checkMainWindow();
}

INSTANTIATE_TEST_SUITE_P(Corpus, DamagedClip, ::testing::ValuesIn(damaged::corpus()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
