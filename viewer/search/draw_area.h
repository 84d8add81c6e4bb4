// Drawing the search area on the picture: the drawn box brought into the
// display space and kept as the four ratios. The canvas's mouse handlers that
// drag the box are the main window's (draw_area.cpp).
#pragma once

#include "draw_rectangle.h"
#include "state.h"

namespace quarrow {

// The smallest box accepted, in pixels each way; exactly this size passes.
inline constexpr float kSmallestDrawnBox = 16.0f;
// An edge outside the display space comes back this far inside it.
inline constexpr int32_t kDrawnEdgeInset = 2;

// DisplaySearchRect, as dragged, clamped into the display space and put in
// order, shown as the area box and stored as the four ratios. The pixel
// rectangle of the frame is left to the confirmation.
void ApplyDrawnSearchArea(ViewerState& st, const SearchAreaView& v);

}  // namespace quarrow
