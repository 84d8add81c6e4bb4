// Drawing the search area: the canvas's mouse handlers drag a dotted band in
// drawing mode and hand an accepted box back to the settings dialog; outside
// drawing a click on the picture switches between a marked hit and its plain
// frame.
#include "draw_area.h"

#include <algorithm>
#include <cmath>

#include "checked.h"
#include "form1.h"
#include "frm_setting.h"

namespace quarrow {

void ApplyDrawnSearchArea(ViewerState& st, const SearchAreaView& v) {
    v.picBase.setScaleMode(qtk::kScalePixels);
    v.picShowAVI.setScaleMode(qtk::kScalePixels);
    const qtk::PictureBox& space = st.window.ZoomActive ? v.picShowAVI : v.picBase;
    const float sw = space.scaleWidth();
    const float sh = space.scaleHeight();
    const int32_t W = qtk::round32(sw);
    const int32_t H = qtk::round32(sh);

    RECT& r = st.area.DisplaySearchRect;
    if (r.top < 0) r.top = kDrawnEdgeInset;
    if (static_cast<double>(r.bottom) > sh) r.bottom = qtk::round32(static_cast<double>(sh) - kDrawnEdgeInset);
    if (r.left < 0)
        r.left = kDrawnEdgeInset;
    else if (static_cast<double>(r.right) > sw)
        r.right = qtk::round32(static_cast<double>(sw) - kDrawnEdgeInset);
    // A box begun within the inset of an edge and dragged across it comes
    // back with its edges crossed; put it in order so the box keeps its place.
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);

    ShowAreaBox(v, r);

    // An empty display space has no ratios; the earlier ones stay.
    if (W < 1 || H < 1) return;
    auto ratio = [](int32_t edge, int32_t size) { return qtk::f32(static_cast<double>(edge) / size); };
    st.area.SearchAreaLeftRatio = ratio(r.left, W);
    st.area.SearchAreaRightRatio = ratio(r.right, W);
    st.area.SearchAreaTopRatio = ratio(r.top, H);
    st.area.SearchAreaBottomRatio = ratio(r.bottom, H);
}

bool Form1::DrawingArmed() const {
    return st.area.DrawingSearchArea && picShowAVI.mousePointer() == qtk::kPointerCrosshair;
}

void Form1::picShowAVI_MouseDown(int16_t Button, int16_t /*Shift*/, float X, float Y) {
    if (!DrawingArmed() || (Button & qtk::kLeftButton) == 0) return;
    picBase.setScaleMode(qtk::kScalePixels);
    picShowAVI.setScaleMode(qtk::kScalePixels);
    // The band goes to the screen alone, never into the kept picture.
    picShowAVI.setAutoRedraw(false);
    RECT& r = st.area.DisplaySearchRect;
    picShowAVI.drawFocusRect(r.left, r.top, r.right, r.bottom);
    // A band left by a drag that was not accepted goes with the repaint.
    picShowAVI.refresh();
    const int32_t x = qtk::round32(X);
    const int32_t y = qtk::round32(Y);
    r = RECT{x, y, x, y};
    BoxAnchorX = X;
    BoxAnchorY = Y;
}

void Form1::picShowAVI_MouseMove(int16_t Button, int16_t /*Shift*/, float X, float Y) {
    picShowAVI.setScaleMode(qtk::kScalePixels);
    if (!DrawingArmed() || (Button & qtk::kLeftButton) == 0) return;
    RECT& r = st.area.DisplaySearchRect;
    picShowAVI.drawFocusRect(r.left, r.top, r.right, r.bottom);
    // The band runs from the anchor to the pointer, whichever side it is on.
    auto span = [](float pointer, float anchor, int32_t& nearEdge, int32_t& farEdge) {
        const bool before = pointer <= anchor;
        nearEdge = qtk::round32(before ? pointer : anchor);
        farEdge = qtk::round32(before ? anchor : pointer);
    };
    span(X, BoxAnchorX, r.left, r.right);
    span(Y, BoxAnchorY, r.top, r.bottom);
    picShowAVI.drawFocusRect(r.left, r.top, r.right, r.bottom);
    // Measured on the pointer as given, before any rounding or clamping.
    const float dx = X - BoxAnchorX;
    const float dy = Y - BoxAnchorY;
    if (std::fabs(dx) >= kSmallestDrawnBox && std::fabs(dy) >= kSmallestDrawnBox) BoxLargeEnough = true;
}

void Form1::picShowAVI_MouseUp(int16_t Button, int16_t /*Shift*/, float /*X*/, float /*Y*/) {
    if (DrawingArmed() && (Button & qtk::kLeftButton) != 0) {
        if (BoxLargeEnough) {
            ApplyDrawnSearchArea(st, SearchAreaView{picBase, picShowAVI, ShaRect});
            picShowAVI.setEnabled(false);
            settings.setFocus();
            setEnabled(false);
            BoxLargeEnough = false;
            picShowAVI.setMousePointer(qtk::kPointerDefault);
        }
        // The drag is over, accepted or not: what is painted from now on goes
        // into the kept picture again. The band stays on the screen until the
        // next repaint, as it did.
        picShowAVI.setAutoRedraw(true);
    }

    // Any release switches a marked hit and its plain frame, while no search runs.
    if (SearchRuns() || !qtk::fileExists(st.form.MarkedImagePath)) return;
    if (st.form.MarkedImageShown) {
        st.window.FramePicFile = st.form.HitFramePath;
        st.form.MarkedImageShown = false;
    } else {
        st.window.FramePicFile = st.form.MarkedImagePath;
        st.form.MarkedImageShown = true;
    }
    ShowCurrentFrame();
}

}  // namespace quarrow
