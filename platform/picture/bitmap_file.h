// Reading the pixels of an uncompressed 24-bit bitmap file in place: the
// kind the viewer saves its marked search hit as, which then comes back to
// the picture loader like any frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gdi::detail {

// Where a bitmap file's pixels lie: the top row (as the picture is seen) at
// topRow bytes into the file, each following row rowStep bytes further
// (negative for the usual bottom-up rows); pixels blue, green, red.
struct BitmapFileLayout {
    int32_t width = 0;
    int32_t height = 0;
    int64_t topRow = 0;
    int64_t rowStep = 0;
};

// The file starts like a bitmap file ("BM"): the loader takes it for one.
bool looksLikeBitmapFile(const uint8_t* file, size_t size);

// The layout of a complete 24-bit uncompressed bitmap file with a
// BITMAPINFOHEADER (or one of its longer successors), rows bottom-up or
// top-down. False for anything else: other depths, compression, a header or
// pixel area that the file does not hold in full, a pixel offset inside the
// headers, a side above maxSide or more than maxPixels pixels.
bool readBitmapFileLayout(const uint8_t* file, size_t size, int32_t maxSide, int64_t maxPixels,
                          BitmapFileLayout* out);

}  // namespace gdi::detail
