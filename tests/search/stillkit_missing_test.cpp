// The search when STILLKIT is not in the program's folder. A process of its
// own: once bound, the library stays bound for the run.
#include <filesystem>

#include "window_fixture.h"

namespace quarrow_test {
namespace {

using StillkitMissingTest = WindowTest;

TEST_F(StillkitMissingTest, OneErrorBoxAndTheSearchEnds) {
    const std::string clip = makeClip("ten.kvr", 10, 320, 240);
    open(clip);
    ASSERT_TRUE(st().window.AviLoaded);
    for (bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "forward" : "backward");
        modal->clearRecord();
        forward ? form->imgRightSearch_Click() : form->imgLeftSearch_Click();
        ASSERT_EQ(modal->boxes().size(), 1u);
        const qtk::ShownBox& box = modal->boxes()[0];
        EXPECT_EQ(box.text, std::string(forward ? "imgRightSearch_Click" : "imgLeftSearch_Click") +
                                "\r\nError:53\r\nFile not found: libstillkit.so");
        EXPECT_EQ(box.icon, qtk::MsgIcon::Critical);
        EXPECT_EQ(box.title, qtk::kProgramTitle);
        // The search has ended: nothing refuses, nothing waits.
        EXPECT_FALSE(st().form.SearchingForward);
        EXPECT_FALSE(st().form.SearchingBackward);
        EXPECT_TRUE(st().window.SearchRefA);
        EXPECT_TRUE(st().window.SearchRefB);
        EXPECT_EQ(form->imgRightSearch.mousePointer(), qtk::kPointerDefault);
        EXPECT_EQ(form->imgLeftSearch.mousePointer(), qtk::kPointerDefault);
        EXPECT_EQ(st().window.CurFrame, 0);  // no step before the first analysis
        EXPECT_FALSE(std::filesystem::exists(folder.file("1.bmp")));
    }
    // The other commands work again.
    form->imgRightStep_Click();
    EXPECT_EQ(st().window.CurFrame, 1);
}

}  // namespace
}  // namespace quarrow_test
