// STILLKIT's JPG_TO_BMP over arbitrary picture file bytes (JPEGs, and bitmap
// files such as the marked search hit), at a bitmap size taken from the
// input's length (the frame size of a clip has nothing to do with the picture
// in it). Whatever the picture, a bitmap of exactly that size and layout must
// come out.
#include <sys/stat.h>

#include <cstdlib>

#include "fuzz_support.h"
#include "jpg_to_bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (quarrow_fuzz::jpegPixels(data, size) > quarrow_fuzz::kMaxFuzzPixels) return 0;
    static const std::string jpg = quarrow_fuzz::scratchFile("Temp.jpg");
    static const std::string bmp = quarrow_fuzz::scratchFile("1.bmp");
    quarrow_fuzz::writeBytes(jpg, data, size);
    const int32_t width = 1 + static_cast<int32_t>(size % 67);
    const int32_t height = 1 + static_cast<int32_t>(size / 67 % 53);
    if (JPG_TO_BMP(jpg.c_str(), bmp.c_str(), width, height) != 0) std::abort();
    struct stat st {};
    if (::stat(bmp.c_str(), &st) != 0) std::abort();
    const int64_t expected = 54 + int64_t{(width + 7) / 8} * height * 24;
    if (st.st_size != expected) std::abort();
    return 0;
}
