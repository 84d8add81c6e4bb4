// What the picture renderer needs to reach inside the GDI stand-in.
#pragma once

#include <cstdint>
#include <cstring>

#include "gdi.h"

namespace gdi::detail {

struct DibView {
    uint8_t* bits = nullptr;  // bottom row first
    int32_t width = 0;
    int32_t height = 0;
    int64_t stride = 0;
    // The pixels hold nothing yet (a DIB section that nothing has drawn into
    // or read): the caller writes every byte of them, or clears them first.
    bool blank = false;
};

// The DIB section selected in a live DC; false when dc is not live or holds
// the stock bitmap. From then on the DIB counts as written: a blank one is
// the caller's to fill or clear (clearIfBlank).
bool selectedDib(HDC dc, DibView* out);

inline void clearIfBlank(DibView& dib) {
    if (dib.blank) std::memset(dib.bits, 0, static_cast<size_t>(dib.stride * dib.height));
    dib.blank = false;
}

}  // namespace gdi::detail
