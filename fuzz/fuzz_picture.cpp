// The picture layer's JPEG and bitmap file decoding over arbitrary bytes: a
// stream over a memory block, picture loading, and rendering into a DIB
// section both at the picture's own size (the direct decode or row copy) and
// stretched to a size taken from the input's length (the resampling path),
// then fetching the pixels.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "gdi.h"
#include "ole_picture.h"

using namespace gdi;

namespace {

void renderAt(Picture* picture, LONG width, LONG height) {
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
    if (dib == nullptr) std::abort();  // small sizes only: this must work
    HGDIOBJ old = SelectObject(dc, dib);
    LONG hmWidth = 0, hmHeight = 0;
    picture->get_Width(&hmWidth);
    picture->get_Height(&hmHeight);
    picture->Render(dc, 0, 0, width, height, 0, hmHeight, hmWidth, -hmHeight, nullptr);
    std::vector<uint8_t> pixels(static_cast<size_t>(dibStride24(width) * height));
    if (GetDIBits(dc, dib, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS) != height)
        std::abort();
    SelectObject(dc, old);
    DeleteObject(dib);
    DeleteDC(dc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (quarrow_fuzz::jpegPixels(data, size) > quarrow_fuzz::kMaxFuzzPixels) return 0;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (block == nullptr) std::abort();
    if (size != 0) std::memcpy(GlobalLock(block), data, size);
    GlobalUnlock(block);
    Stream* stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(block, 1, &stream))) std::abort();
    Picture* picture = nullptr;
    // Asking for more bytes than the stream holds is what a damaged frame
    // size in a clip does.
    const LONG asked = static_cast<LONG>(size % 3 == 0 ? size + 17 : size);
    if (SUCCEEDED(OleLoadPicture(stream, asked, 1, &picture))) {
        LONG hmWidth = 0, hmHeight = 0;
        picture->get_Width(&hmWidth);
        picture->get_Height(&hmHeight);
        if (hmWidth <= 0 || hmHeight <= 0) std::abort();
        // Its own size: the side lengths back from HIMETRIC.
        const LONG w = static_cast<LONG>((int64_t{hmWidth} * kPictureDpi + kHimetricPerInch / 2) / kHimetricPerInch);
        const LONG h = static_cast<LONG>((int64_t{hmHeight} * kPictureDpi + kHimetricPerInch / 2) / kHimetricPerInch);
        if (int64_t{w} * h <= 512 * 512) renderAt(picture, w, h);
        renderAt(picture, 1 + static_cast<LONG>(size % 61), 1 + static_cast<LONG>(size / 61 % 47));
        picture->Release();
    }
    stream->Release();
    return 0;
}
