/*
 * Keeps the motion-search area in three forms and moves between them: the four ratios of the
 * display space are the master copy, scaled to the clip's frame size for the image rectangle and
 * to the display space for the display rectangle. defaultArea works out the margined default on
 * each call. InitialSearchArea sets that default outright, while DefaultSearchArea only parks it
 * as pending in DefaultDisplayRect, which ConfirmSearchArea and PrepareSearchArea then put in
 * place of the area rebuilt from the ratios. Confirm copies both pixel rectangles into the saved
 * pair that CancelSearchArea goes back to; cancel leaves the ratios as they are.
 */
#include "draw_rectangle.h"

#include <optional>

#include "checked.h"

namespace quarrow {

namespace {

// The right and bottom edges sit one margin in from the far side, so the default box loses a
// margin on each of its four sides.
constexpr int32_t kMarginX = 50;  // default margin left and right, pixels
constexpr int32_t kMarginY = 80;  // top and bottom

void usePixels(const SearchAreaView& v) {
    v.picBase.setScaleMode(qtk::kScalePixels);
    v.picShowAVI.setScaleMode(qtk::kScalePixels);
}

// An all-zero rectangle stands for none: a default that is not pending, or no confirmation saved
// yet.
bool emptyRect(const RECT& r) { return r == RECT{}; }

// Each caller makes sure whole is at least 1 first.
float ratio(int32_t part, int32_t whole) { return qtk::f32(static_cast<double>(part) / whole); }

// The inverse of ratio: 0.25 of a 640-pixel width gives an edge at 160.
int32_t edge(float r, int32_t size) { return qtk::round32(static_cast<double>(r) * size); }

struct Ratios {
    float left, top, right, bottom;
};

// Left and right scale by W, top and bottom by H; the result is in the space that W and H measure.
RECT scaled(const Ratios& q, int32_t W, int32_t H) {
    return RECT{edge(q.left, W), edge(q.top, H), edge(q.right, W), edge(q.bottom, H)};
}

Ratios stored(const DrawRectangle& a) {
    return {a.SearchAreaLeftRatio, a.SearchAreaTopRatio, a.SearchAreaRightRatio, a.SearchAreaBottomRatio};
}

struct DefaultArea {
    Ratios ratios;
    RECT image;
    RECT display;
};

// The viewport less the default margins. A viewport too small to leave a box
// inside the margins gives the whole display space; an empty one gives none.
std::optional<DefaultArea> defaultArea(const ViewerState& st, const SearchAreaView& v) {
    // The margins are measured on the viewport even while zoomed; only the display rectangle is
    // carried over to the canvas.
    const float sw = v.picBase.scaleWidth();
    const float sh = v.picBase.scaleHeight();
    int32_t mx = kMarginX, my = kMarginY;
    int32_t Wm = qtk::round32(static_cast<double>(sw) - mx);
    int32_t Hm = qtk::round32(static_cast<double>(sh) - my);
    const int32_t H = qtk::round32(sh);
    const int32_t W = qtk::round32(sw);
    if (W < 1 || H < 1) return std::nullopt;
    // A viewport 100 wide gives Wm 50, which is not beyond the margin, so the whole space is taken
    // with no margins.
    if (Wm <= mx || Hm <= my) {
        mx = 0;
        my = 0;
        Wm = W;
        Hm = H;
    }
    DefaultArea d;
    // A 640 x 480 viewport gives Wm 590 and Hm 400, so the ratios are 50/640, 80/480, 590/640 and
    // 400/480; on a 320 x 240 clip the image rectangle becomes 25, 40, 295, 200.
    d.ratios = {ratio(mx, W), ratio(my, H), ratio(Wm, W), ratio(Hm, H)};
    d.image = scaled(d.ratios, st.clip.AviWidth, st.clip.AviHeight);
    // Unzoomed, the viewport is the display space, so the margins are used as they are.
    if (!st.window.ZoomActive) {
        d.display = RECT{mx, my, Wm, Hm};
    } else {
        const int32_t Wc = qtk::round32(v.picShowAVI.scaleWidth());
        const int32_t Hc = qtk::round32(v.picShowAVI.scaleHeight());
        d.display = scaled(d.ratios, Wc, Hc);
    }
    return d;
}

void setRatios(DrawRectangle& a, const Ratios& q) {
    a.SearchAreaLeftRatio = q.left;
    a.SearchAreaTopRatio = q.top;
    a.SearchAreaRightRatio = q.right;
    a.SearchAreaBottomRatio = q.bottom;
}

void displayFromRatios(ViewerState& st, const SearchAreaView& v) {
    const DisplaySize d = CurrentDisplaySize(st, v);
    // With an empty display space, DisplaySearchRect keeps its earlier value.
    if (d.W < 1 || d.H < 1) return;
    st.area.DisplaySearchRect = scaled(stored(st.area), d.W, d.H);
}

}  // namespace

DisplaySize CurrentDisplaySize(const ViewerState& st, const SearchAreaView& v) {
    // The scale mode is set first so that the sizes read below are in pixels.
    usePixels(v);
    const qtk::PictureBox& space = st.window.ZoomActive ? v.picShowAVI : v.picBase;
    return DisplaySize{qtk::round32(space.scaleWidth()), qtk::round32(space.scaleHeight())};
}

void ShowAreaBox(const SearchAreaView& v, const RECT& r) {
    const int32_t w = qtk::sub32(r.right, r.left);
    const int32_t h = qtk::sub32(r.bottom, r.top);
    // Crossed edges are refused before the shape is touched, so the box never shows half moved.
    if (w < 0 || h < 0) throw qtk::Failure(qtk::kErrInvalidPropertyValue, "Invalid property value");
    v.ShaRect.setVisible(true);
    v.ShaRect.setBorderWidth(3);
    v.ShaRect.setBorderColor(0xFF);
    v.ShaRect.setLeft(static_cast<float>(r.left));
    v.ShaRect.setTop(static_cast<float>(r.top));
    v.ShaRect.setWidth(static_cast<float>(w));
    v.ShaRect.setHeight(static_cast<float>(h));
}

void HideAreaBox(const SearchAreaView& v) { v.ShaRect.setVisible(false); }

void InitialSearchArea(ViewerState& st, const SearchAreaView& v) {
    usePixels(v);
    const auto d = defaultArea(st, v);
    // With an empty viewport nothing changes, not even the saved pair.
    if (!d) return;
    setRatios(st.area, d->ratios);
    st.area.ImageSearchRect = d->image;
    st.area.DisplaySearchRect = d->display;
    // A confirmation made for an earlier clip is in that clip's frame pixels;
    // a cancel must not bring it back onto this one.
    st.area.SavedDisplaySearchRect = RECT{};
    st.area.SavedImageSearchRect = RECT{};
}

void DefaultSearchArea(ViewerState& st, const SearchAreaView& v) {
    // Pending is set even when the viewport is empty; DefaultDisplayRect then stays as it was.
    st.area.DefaultPending = true;
    usePixels(v);
    const auto d = defaultArea(st, v);
    if (!d) return;
    st.area.DefaultImageSearchRect = d->image;
    st.area.DefaultDisplayRect = d->display;
    ShowAreaBox(v, st.area.DefaultDisplayRect);
}

void ConfirmSearchArea(ViewerState& st, const SearchAreaView& v) {
    usePixels(v);
    HideAreaBox(v);
    // Rebuilt first, so that without a pending default the area fits the current display space.
    displayFromRatios(st, v);
    if (!emptyRect(st.area.DefaultDisplayRect)) {
        st.area.DisplaySearchRect = st.area.DefaultDisplayRect;
        st.area.ImageSearchRect = st.area.DefaultImageSearchRect;
        // The default becomes the area in every form, so the next opening of
        // the dialog shows it and the next confirmation keeps it.
        if (const auto d = defaultArea(st, v)) setRatios(st.area, d->ratios);
    } else {
        st.area.ImageSearchRect = scaled(stored(st.area), st.clip.AviWidth, st.clip.AviHeight);
    }
    // This saved pair is what a later cancel goes back to.
    st.area.SavedDisplaySearchRect = st.area.DisplaySearchRect;
    st.area.SavedImageSearchRect = st.area.ImageSearchRect;
}

void CancelSearchArea(ViewerState& st) {
    if (st.area.DefaultPending) {
        st.area.DefaultPending = false;
        st.area.DefaultDisplayRect = RECT{};
    }
    // Without a saved confirmation, the current rectangles stay as they are.
    if (emptyRect(st.area.SavedDisplaySearchRect)) return;
    st.area.DisplaySearchRect = st.area.SavedDisplaySearchRect;
    st.area.ImageSearchRect = st.area.SavedImageSearchRect;
}

void PrepareSearchArea(ViewerState& st, const SearchAreaView& v) {
    usePixels(v);
    HideAreaBox(v);
    displayFromRatios(st, v);
    // A pending default still shows in place of the area rebuilt from the ratios.
    if (!emptyRect(st.area.DefaultDisplayRect)) st.area.DisplaySearchRect = st.area.DefaultDisplayRect;
}

}  // namespace quarrow
