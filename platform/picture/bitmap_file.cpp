#include "bitmap_file.h"

namespace gdi::detail {

namespace {

constexpr size_t kFileHeaderSize = 14;

uint32_t le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// BITMAPINFOHEADER and the longer headers that begin with it (the two Adobe
// ones with colour masks, V4 and V5); the core and OS/2 headers lay their
// fields out differently and are not read.
bool knownInfoHeaderSize(uint32_t size) {
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

}  // namespace

bool looksLikeBitmapFile(const uint8_t* file, size_t size) {
    return size >= 2 && file[0] == 'B' && file[1] == 'M';
}

bool readBitmapFileLayout(const uint8_t* file, size_t size, int32_t maxSide, int64_t maxPixels,
                          BitmapFileLayout* out) {
    if (!looksLikeBitmapFile(file, size) || size < kFileHeaderSize + 4) return false;
    const uint32_t offBits = le32(file + 10);
    const uint32_t infoSize = le32(file + 14);
    if (!knownInfoHeaderSize(infoSize) || size - kFileHeaderSize < infoSize) return false;
    const uint8_t* info = file + kFileHeaderSize;
    const auto width = static_cast<int32_t>(le32(info + 4));
    const auto height = static_cast<int32_t>(le32(info + 8));
    const uint16_t planes = le16(info + 12);
    const uint16_t bitCount = le16(info + 14);
    const uint32_t compression = le32(info + 16);
    if (planes != 1 || bitCount != 24 || compression != 0) return false;
    // A negative height means top-down rows; INT32_MIN has no positive twin.
    const int64_t rows = height < 0 ? -int64_t{height} : int64_t{height};
    if (width < 1 || width > maxSide || rows < 1 || rows > maxSide || int64_t{width} * rows > maxPixels)
        return false;
    const int64_t stride = (int64_t{width} * 3 + 3) / 4 * 4;
    // The pixels follow the headers (and any colour table) and lie wholly in
    // the file, the last row's padding included.
    if (offBits < kFileHeaderSize + infoSize || offBits > size ||
        static_cast<uint64_t>(stride) * static_cast<uint64_t>(rows) > size - offBits)
        return false;
    out->width = width;
    out->height = static_cast<int32_t>(rows);
    if (height < 0) {
        out->topRow = offBits;
        out->rowStep = stride;
    } else {
        out->topRow = offBits + (rows - 1) * stride;
        out->rowStep = -stride;
    }
    return true;
}

}  // namespace gdi::detail
