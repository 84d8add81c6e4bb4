// Stretching a BGR picture to another size: area averaging along an axis that
// shrinks, bilinear along one that grows or keeps its size.
#pragma once

#include <cstdint>

namespace gdi::detail {

// Stretches the top-down src (sw x sh pixels, rows srcStride bytes apart) to
// dw x dh and writes only the window [x0, x1) x [y0, y1) of the stretched
// picture: its pixel (x, y) goes to dst + (y - y0) * dstStride + (x - x0) * 3
// (dstStride may be negative, for bottom-up rows). Throws std::bad_alloc.
void stretchBgr(const uint8_t* src, int sw, int sh, int64_t srcStride, int dw, int dh, int x0, int x1,
                int y0, int y1, uint8_t* dst, int64_t dstStride);

}  // namespace gdi::detail
