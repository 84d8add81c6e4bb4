#include "wmv/wmv_export_job.h"

#include <filesystem>
#include <system_error>

#include "wmv/wmv_writer.h"

namespace reelkit {

namespace {

// A black frame for a frame that cannot be decoded before any frame could.
class BlackFrame {
public:
    BlackFrame(int32_t width, int32_t height) : width_(width), height_(height) {}
    ~BlackFrame() {
        if (dib_ != nullptr) gdi::DeleteObject(dib_);
    }
    BlackFrame(const BlackFrame&) = delete;
    BlackFrame& operator=(const BlackFrame&) = delete;
    gdi::HBITMAP get() {
        if (dib_ == nullptr) CreateFrameDib(&dib_, nullptr, width_, height_);  // pixels start at 0
        return dib_;
    }

private:
    int32_t width_, height_;
    gdi::HBITMAP dib_ = nullptr;
};

}  // namespace

WmvExportJob::WmvExportJob(const ExportParams& block)
    : writer(), reader(block.source_path, "rb", block.width, block.height), params(block) {}

int WmvExportJob::Run() {
    // Writing the video over the clip it is read from would destroy the frames
    // still to be read.
    std::error_code ec;
    if (params.source_path != nullptr && params.target_path != nullptr &&
        std::filesystem::equivalent(params.source_path, params.target_path, ec))
        return 0;

    wmf::GUID profile{};
    SelectSystemProfile(&profile, static_cast<uint32_t>(params.profile_selector));
    WmvWriter wmv(params.target_path, profile, WMV_FRAME_RATE);
    reader.width = params.width;
    reader.height = params.height;
    wmv.ApplyProfile(params.width, params.height);
    if (reader.GetFile() == nullptr) return 0;

    BlackFrame black(params.width, params.height);
    bool every_frame_taken = true;
    int64_t last_decoded = -1;
    const int64_t end = int64_t{params.first_frame} + params.frame_count;
    const AVI_file* source = reader.GetFile();
    for (int64_t i = params.first_frame; i < end; ++i) {
        gdi::HBITMAP bitmap = nullptr;
        int32_t keyframe = 0;
        // A number outside 0 .. INT32_MAX names no frame of the clip.
        const bool numbered = i >= 0 && i <= INT32_MAX;
        const gdi::HRESULT loaded =
            numbered ? reader.LoadFrameBitmap(&bitmap, static_cast<int32_t>(i), &keyframe) : gdi::E_FAIL;
        if (loaded == gdi::S_OK) {
            last_decoded = i;
        } else {
            // A stand-in keeps the video's length and timing; for a frame of
            // the clip that could not be read or decoded it is not that
            // frame, so the video is not whole. An empty frame holds no
            // picture to lose. The frame count is asked after the load,
            // which may have changed the frame table.
            const bool in_clip = numbered && (i < source->frame_count || source->frames_cut_off);
            if (in_clip && loaded != FRAME_EMPTY) every_frame_taken = false;
            reader.ReleaseFrameBitmap();
            bitmap = nullptr;
            if (last_decoded < 0 ||
                reader.LoadFrameBitmap(&bitmap, static_cast<int32_t>(last_decoded), &keyframe) != gdi::S_OK)
                bitmap = black.get();
        }
        if (bitmap == nullptr || gdi::FAILED(writer.AddToWmv(wmv, &bitmap)))
            every_frame_taken = false;
        reader.ReleaseFrameBitmap();
    }
    const bool usable = wmv.state() != WMV_STATE_UNUSABLE;
    const bool ended = wmf::SUCCEEDED(wmv.Finish());
    return every_frame_taken && usable && ended ? 1 : 0;
}

}  // namespace reelkit
