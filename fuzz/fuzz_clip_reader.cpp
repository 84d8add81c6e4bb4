// The viewer's clip reader over arbitrary file bytes: the header test, the
// frame table, and extraction of the frames the table names (the first few
// and the last), as the open command and stepping use them.
#include <algorithm>
#include <cstdlib>

#include "failure.h"
#include "fuzz_support.h"
#include "separate_mjpg.h"
#include "services.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string clip = [] {
        qtk::setProgramFolder(quarrow_fuzz::scratchFolder());
        return quarrow_fuzz::scratchFile("clip.kvr");
    }();
    quarrow_fuzz::writeBytes(clip, data, size);

    quarrow::ViewerState st;
    quarrow::InitialAviInfo(st, clip);
    const int16_t frames = quarrow::SaveAviChunk(st, clip);
    const auto& c = st.clip;
    // A table that yields frames has one element more than frames in each
    // array (a failed build keeps what it had made and yields 0).
    if (frames < 0 || (frames > 0 && (c.FrameSize.size() != static_cast<size_t>(frames) + 1 ||
                                      c.FramePos.size() != c.FrameSize.size())))
        std::abort();

    auto extract = [&](int16_t k) {
        try {
            const std::string file = quarrow::ExtractAviFrame(st, clip, k);
            // The frame file never holds more than the clip has from the frame on.
            const int64_t available = std::max<int64_t>(0, int64_t{static_cast<int64_t>(size)} - (c.FramePos[k] - 1));
            qtk::ByteReader written(file);
            if (written.length() > std::min<int64_t>(std::max(c.FrameSize[k], 0), available)) std::abort();
        } catch (const qtk::Failure&) {
            // Reported to the calling command, which shows its error box.
        }
    };
    for (int16_t k = 0; k < std::min<int16_t>(frames, 4); ++k) extract(k);
    if (frames > 4) extract(static_cast<int16_t>(frames - 1));
    return 0;
}
