// TOWMV's job: the source clip's frames decoded one by one and written as a
// Windows Media video at WMV_FRAME_RATE frames per second.
#pragma once

#include <cstdint>

#include "clip_file.h"
#include "export_job.h"

namespace reelkit {

inline constexpr uint32_t WMV_FRAME_RATE = 4;

class WmvExportJob {
public:
    explicit WmvExportJob(const ExportParams& params);
    ~WmvExportJob() = default;  // the reader, then the adapter, in reverse order of declaration
    WmvExportJob(const WmvExportJob&) = delete;
    WmvExportJob& operator=(const WmvExportJob&) = delete;

    // 1 when the source clip was opened and every frame asked for went into
    // the video, each frame of the clip as itself; 0 when the source could
    // not be opened, the target is the source itself, the writer ended
    // unusable, or a frame of the clip could not be read or decoded. Such a
    // frame, an empty frame and a frame past the clip's end are replaced by
    // the last frame that could be decoded (black before the first one), so
    // the timing stays right.
    int Run();

    ClipWriter writer;  // declared first: destroyed after the reader
    ClipReader reader;
    ExportParams params;
};

}  // namespace reelkit
