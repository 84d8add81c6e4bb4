// The frame comparison's reading of the bitmap file over arbitrary bytes: the
// renderer is replaced by one that leaves the input as the bitmap, and each
// input is analysed twice, once as the reference frame and once as the next
// frame with its pixel bytes changed, so the comparison runs on what was read.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "analyse_bmp.h"
#include "failure.h"
#include "fuzz_support.h"
#include "services.h"

namespace {

std::vector<uint8_t> bitmap;

int32_t leaveInput(const char*, const char* bmpPath, int32_t, int32_t) {
    quarrow_fuzz::writeBytes(bmpPath, bitmap.data(), bitmap.size());
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string jpeg = [] {
        qtk::setProgramFolder(quarrow_fuzz::scratchFolder());
        quarrow::setJpgToBmp(leaveInput);
        return quarrow_fuzz::scratchFile("Temp.jpg");
    }();

    quarrow::ViewerState st;
    st.clip.AviWidth = 64;
    st.clip.AviHeight = 80;
    st.analysis.Sensitivity = size % 3 == 0 ? "High" : size % 3 == 1 ? "Low" : "Medium";
    bitmap.assign(data, data + size);
    try {
        st.window.SearchRefA = true;
        st.window.SearchRefB = true;
        st.analysis.FillBufferA = true;
        st.analysis.FillBufferB = false;
        if (quarrow::AnalyseFrame(st, jpeg, 16) != 0) std::abort();  // a first frame compares nothing

        for (size_t i = 54; i < bitmap.size(); i += 7) bitmap[i] = static_cast<uint8_t>(~bitmap[i]);
        st.window.SearchRefA = true;
        st.window.SearchRefB = false;
        st.analysis.FillBufferA = false;
        st.analysis.FillBufferB = true;
        const int32_t changed = quarrow::AnalyseFrame(st, jpeg, 16);
        if (changed != static_cast<int32_t>(st.analysis.ChangedBlock.size())) std::abort();
        for (const quarrow::BlockPoint& b : st.analysis.ChangedBlock)
            if (b.X < 0 || b.X >= st.analysis.BlockCols || b.Y < 1 || b.Y > st.analysis.BlockRows) std::abort();
    } catch (const qtk::Failure&) {
        // A size out of the viewer's 16-bit range: the search's caller reports it.
    }
    return 0;
}
