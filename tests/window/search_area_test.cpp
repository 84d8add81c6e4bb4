// The search area model: the default area and its confirmation and cancel.
#include "draw_rectangle.h"
#include "window_fixture.h"

namespace quarrow_test {
namespace {

// Fixture for the search-area functions. Each takes the shared viewer state and a view of the base
// box, the canvas and the border shape, and setUp writes the two sizes InitialSearchArea reads.
class SearchAreaTest : public WindowTest {
protected:
    // Built anew on each call from the form's three controls, so it reflects whatever sizes a test
    // has set since.
    quarrow::SearchAreaView view() { return {form->picBase, form->picShowAVI, form->ShaRect}; }
    // A viewport of w x h pixels and a clip frame size, as after an open.
    void setUp(int w, int h, int frameW, int frameH) {
        // Sizes are passed in pixels and stored at 15 units to a pixel, the scale the boxes have
        // before InitialSearchArea switches both to pixels; 514 pixels becomes 7710.
        form->picBase.setWidth(static_cast<float>(w * 15));
        form->picBase.setHeight(static_cast<float>(h * 15));
        // The frame size sets the image form of the area, and the viewport sets its display form.
        st().clip.AviWidth = frameW;
        st().clip.AviHeight = frameH;
    }
};

// With 514 x 320 and 640 x 480, the default sits 50 pixels in from each side, giving left 50 and
// right 464, and a quarter in from top and bottom, giving 80 and 240. The image form scales these
// by the frame: 640 x 50 / 514 is 62.26, kept as 62, and 640 x 464 / 514 is 577.7, kept as 578.
// The top and bottom are 480 x 0.25 and 0.75, that is 120 and 360.
TEST_F(SearchAreaTest, DefaultAreaInItsThreeForms) {
    setUp(514, 320, 640, 480);
    quarrow::InitialSearchArea(st(), view());
    const auto& a = st().area;
    EXPECT_EQ(a.SearchAreaLeftRatio, static_cast<float>(50.0 / 514));
    EXPECT_EQ(a.SearchAreaRightRatio, static_cast<float>(464.0 / 514));
    EXPECT_EQ(a.SearchAreaTopRatio, 0.25f);
    EXPECT_EQ(a.SearchAreaBottomRatio, 0.75f);
    EXPECT_EQ(a.DisplaySearchRect, (quarrow::RECT{50, 80, 464, 240}));
    EXPECT_EQ(a.ImageSearchRect, (quarrow::RECT{62, 120, 578, 360}));
    // The border stays hidden until a default or a drawing shows it.
    EXPECT_FALSE(form->ShaRect.visible());
    // Both boxes are left measuring in pixels.
    EXPECT_EQ(form->picBase.scaleMode(), qtk::kScalePixels);
    EXPECT_EQ(form->picShowAVI.scaleMode(), qtk::kScalePixels);
}

// A quarter of 482 is 120.5 and becomes 120, and a quarter of 486 is 121.5 and becomes 122. A half
// therefore goes to the even neighbour, which lies on either side.
TEST_F(SearchAreaTest, HalvesRoundToTheEvenNeighbour) {
    for (auto [frameH, top] : {std::pair{482, 120}, std::pair{486, 122}}) {
        setUp(514, 320, 640, frameH);
        quarrow::InitialSearchArea(st(), view());
        EXPECT_EQ(st().area.ImageSearchRect.top, top) << frameH;
    }
}

// Zoomed, the display form follows the 1028 x 640 canvas instead of the viewport: 1028 x 50 / 514
// is 100, 1028 x 464 / 514 is 928, and 640 x 0.25 and 0.75 are 160 and 480. The image form is the
// same as unzoomed.
TEST_F(SearchAreaTest, ZoomedTheDisplayFormIsScaledToTheCanvas) {
    setUp(514, 320, 640, 480);
    st().window.ZoomActive = true;
    form->picShowAVI.setWidth(1028 * 15);
    form->picShowAVI.setHeight(640 * 15);
    quarrow::InitialSearchArea(st(), view());
    EXPECT_EQ(st().area.DisplaySearchRect, (quarrow::RECT{100, 160, 928, 480}));
    EXPECT_EQ(st().area.ImageSearchRect, (quarrow::RECT{62, 120, 578, 360}));
}

TEST_F(SearchAreaTest, DefaultThenOkMakesTheDefaultTheAreaAndKeepsIt) {
    setUp(514, 320, 640, 480);
    quarrow::InitialSearchArea(st(), view());
    auto& a = st().area;
    // A drawn area, as the drawing leaves it.
    a.SearchAreaLeftRatio = 0.5f;
    a.SearchAreaTopRatio = 0.5f;
    a.SearchAreaRightRatio = 1.0f;
    a.SearchAreaBottomRatio = 1.0f;
    // The default is only proposed here. It is kept in DefaultDisplayRect, flagged pending, and
    // outlined on the canvas by a border 3 wide, 414 x 160, which is 464 - 50 by 240 - 80.
    quarrow::DefaultSearchArea(st(), view());
    EXPECT_TRUE(a.DefaultPending);
    EXPECT_EQ(a.DefaultDisplayRect, (quarrow::RECT{50, 80, 464, 240}));
    EXPECT_TRUE(form->ShaRect.visible());
    EXPECT_EQ(form->ShaRect.borderWidth(), 3);
    EXPECT_EQ(form->ShaRect.borderColor(), 0xFFu);
    EXPECT_FLOAT_EQ(form->ShaRect.left(), 50);
    EXPECT_FLOAT_EQ(form->ShaRect.width(), 414);
    EXPECT_FLOAT_EQ(form->ShaRect.height(), 160);

    // OK takes the pending default, hides the border, and keeps the result as the saved area that
    // a later cancel returns to.
    quarrow::ConfirmSearchArea(st(), view());
    EXPECT_FALSE(form->ShaRect.visible());
    EXPECT_EQ(a.ImageSearchRect, (quarrow::RECT{62, 120, 578, 360}));
    EXPECT_EQ(a.SavedImageSearchRect, a.ImageSearchRect);
    // The dialog empties the pending default when it closes; a second OK keeps it.
    a.DefaultDisplayRect = {};
    a.DefaultPending = false;
    quarrow::ConfirmSearchArea(st(), view());
    EXPECT_EQ(a.ImageSearchRect, (quarrow::RECT{62, 120, 578, 360}));
    EXPECT_EQ(a.DisplaySearchRect, (quarrow::RECT{50, 80, 464, 240}));
}

TEST_F(SearchAreaTest, CancelBringsBackTheLastOkOrKeepsTheArea) {
    setUp(514, 320, 640, 480);
    quarrow::InitialSearchArea(st(), view());
    auto& a = st().area;
    const quarrow::RECT initialImage = a.ImageSearchRect;
    quarrow::DefaultSearchArea(st(), view());
    // Cancel before any OK drops the pending default and leaves the initial area in place.
    quarrow::CancelSearchArea(st());  // no OK yet
    EXPECT_FALSE(a.DefaultPending);
    EXPECT_EQ(a.DefaultDisplayRect, quarrow::RECT{});
    EXPECT_EQ(a.ImageSearchRect, initialImage);

    a.SearchAreaLeftRatio = 0.5f;
    // Only the left ratio changed: 640 x 0.5 gives a left edge of 320.
    quarrow::ConfirmSearchArea(st(), view());
    const quarrow::RECT confirmed = a.ImageSearchRect;
    EXPECT_EQ(confirmed.left, 320);
    // Both forms are overwritten, so the restore below can only come from the copies saved at OK.
    a.ImageSearchRect = {1, 2, 3, 4};
    a.DisplaySearchRect = {1, 2, 3, 4};
    quarrow::CancelSearchArea(st());
    EXPECT_EQ(a.ImageSearchRect, confirmed);
    EXPECT_EQ(a.DisplaySearchRect, a.SavedDisplaySearchRect);

    // A new clip forgets the confirmation made for the old one.
    setUp(514, 320, 320, 240);
    quarrow::InitialSearchArea(st(), view());
    const quarrow::RECT fresh = a.ImageSearchRect;
    quarrow::CancelSearchArea(st());
    EXPECT_EQ(a.ImageSearchRect, fresh);
}

TEST_F(SearchAreaTest, PrepareRebuildsTheDisplayFormForTheCurrentSpace) {
    setUp(514, 320, 640, 480);
    quarrow::InitialSearchArea(st(), view());
    form->ShaRect.show();
    st().window.ZoomActive = true;
    form->picShowAVI.setWidth(1028);
    form->picShowAVI.setHeight(640);  // pixels: the boxes measure in pixels now
    // Recomputes the display form from the stored ratios for the zoomed canvas and hides the
    // border left showing; the numbers match the zoomed default above.
    quarrow::PrepareSearchArea(st(), view());
    EXPECT_FALSE(form->ShaRect.visible());
    EXPECT_EQ(st().area.DisplaySearchRect, (quarrow::RECT{100, 160, 928, 480}));
    EXPECT_EQ(st().area.ImageSearchRect, (quarrow::RECT{62, 120, 578, 360}));
}

TEST_F(SearchAreaTest, DegenerateViewportsGiveTheWholePictureOrNothing) {
    // In an 80-pixel-wide viewport the 50-pixel insets would put the right edge at 30, left of the
    // left edge at 50, and the whole viewport and whole frame are taken instead.
    setUp(80, 100, 640, 480);
    quarrow::InitialSearchArea(st(), view());
    EXPECT_EQ(st().area.DisplaySearchRect, (quarrow::RECT{0, 0, 80, 100}));
    EXPECT_EQ(st().area.ImageSearchRect, (quarrow::RECT{0, 0, 640, 480}));
    const quarrow::RECT before = st().area.ImageSearchRect;
    // A zero-size viewport changes nothing: the area stays as the previous call left it.
    setUp(0, 0, 640, 480);
    quarrow::InitialSearchArea(st(), view());
    EXPECT_EQ(st().area.ImageSearchRect, before);
}

}  // namespace
}  // namespace quarrow_test
