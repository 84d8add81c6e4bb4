// REELKIT's container reader over arbitrary file bytes: opening (structure,
// index check, walks, frame table), reading frames by number, and the
// decoding of frames into DIBs that TOWMV does. The first input byte picks
// the size the frames are rendered at, so stretching is covered too.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "avi_file.h"
#include "clip_file.h"
#include "fuzz_support.h"

using namespace reelkit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = quarrow_fuzz::scratchFile("source.kvr");
    quarrow_fuzz::writeBytes(path, data, size);

    AVI_file* avi = AVI_open_for_reading(path.c_str());
    if (avi == nullptr) return 0;
    if (avi->frame_count <= 0) std::abort();  // an opened clip always has frames

    std::vector<uint8_t> buffer;
    const int32_t frames = std::min<int32_t>(avi->frame_count, 16);
    for (int32_t k = -1; k <= frames; ++k) {
        AVI_goto_frame(avi, k);
        const int32_t need = AVI_get_frame_size(avi, k);
        if (need < 0) std::abort();
        // No frame larger than the file itself is ever read.
        if (static_cast<uint64_t>(need) > size) continue;
        buffer.assign(static_cast<size_t>(need), 0);
        int32_t key = -1;
        const int32_t got = AVI_read_next_frame(avi, buffer.data(), static_cast<uint32_t>(buffer.size()), &key);
        if (got > need || (got >= 0 && key != 0 && key != 1)) std::abort();
    }
    AVI_close_file(avi);

    // Frame decoding through the clip class, at the frame's own size or a
    // stretched one, for the frames small enough to decode quickly.
    const int32_t side = size == 0 ? 16 : 1 + data[0] % 48;
    ClipReader reader(path.c_str(), "rb", side, side * 3 / 4 + 1);
    AVI_file* file = reader.GetFile();
    if (file == nullptr) std::abort();  // it opened above
    for (int32_t k = 0; k < std::min<int32_t>(file->frame_count, 4); ++k) {
        const AVI_frame_entry& e = file->frames[static_cast<size_t>(k)];
        if (e.size > size || uint64_t{e.offset} + e.size > size) continue;
        const int64_t pixels = quarrow_fuzz::jpegPixels(data + e.offset, e.size);
        if (pixels > quarrow_fuzz::kMaxFuzzPixels) continue;
        gdi::HBITMAP bitmap = nullptr;
        int32_t key = 0;
        const gdi::HRESULT hr = reader.LoadFrameBitmap(&bitmap, k, &key);
        if (hr == gdi::S_OK && bitmap == nullptr) std::abort();
        reader.ReleaseFrameBitmap();
    }
    return 0;
}
