// What the picture renderer needs to reach inside the GDI stand-in.
#pragma once

#include <cstdint>

#include "gdi.h"

namespace gdi::detail {

struct DibView {
    uint8_t* bits = nullptr;  // bottom row first
    int32_t width = 0;
    int32_t height = 0;
    int64_t stride = 0;
};

// The DIB section selected in a live DC; false when dc is not live or holds
// the stock bitmap.
bool selectedDib(HDC dc, DibView* out);

}  // namespace gdi::detail
