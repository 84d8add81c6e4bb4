// The motion-search area in its three forms: the ratios (the master copy), the
// rectangle in display pixels and the rectangle in frame pixels. The display
// space is the canvas while zoomed, else the viewport. Every operation but
// CancelSearchArea switches both boxes to pixel scale first and leaves them so.
#pragma once

#include "state.h"
#include "toolkit.h"

namespace quarrow {

struct SearchAreaView {
    qtk::PictureBox& picBase;     // the viewport
    qtk::PictureBox& picShowAVI;  // the canvas
    qtk::Shape& ShaRect;          // the area box on the canvas
};

// Inner size of the display space in pixels, each rounded.
struct DisplaySize {
    int32_t W = 0;
    int32_t H = 0;
};
DisplaySize CurrentDisplaySize(const ViewerState& st, const SearchAreaView& v);

// After an open: the default area in all three forms; the box stays hidden.
void InitialSearchArea(ViewerState& st, const SearchAreaView& v);
// The default area made pending and shown; the current area is kept.
void DefaultSearchArea(ViewerState& st, const SearchAreaView& v);
// Both pixel forms rebuilt (or the pending default taken) and saved.
void ConfirmSearchArea(ViewerState& st, const SearchAreaView& v);
// A pending default dropped; both pixel forms back to the last confirmation.
void CancelSearchArea(ViewerState& st);
// The box hidden; DisplaySearchRect rebuilt for the current display space.
void PrepareSearchArea(ViewerState& st, const SearchAreaView& v);

// The area box at r (canvas pixels), red and 3 pixels wide; or hidden.
void ShowAreaBox(const SearchAreaView& v, const RECT& r);
void HideAreaBox(const SearchAreaView& v);

}  // namespace quarrow
