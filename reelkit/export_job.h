// One export call's work: the parameter block and the job that copies frames
// from the source clip into a new clip.
#pragma once

#include "clip_file.h"

#include <cstdint>
#include <optional>

namespace reelkit {

struct ExportParams {
    const char* source_path = nullptr;
    const char* target_path = nullptr;
    int32_t profile_selector = 0;
    int32_t first_frame = 0;
    int32_t frame_count = 0;
    int32_t width = 0;
    int32_t height = 0;
};

class AviExportJob {
public:
    explicit AviExportJob(const ExportParams& params);
    ~AviExportJob();
    AviExportJob(const AviExportJob&) = delete;
    AviExportJob& operator=(const AviExportJob&) = delete;

    // 1 when every requested frame went into the new clip and the clip was
    // finished (index and final header written, file closed); 0 when either
    // file is missing or a frame, the index or the header could not be read
    // or written.
    int Run();

    std::optional<ClipReader> reader;
    // Left empty when the target is the source clip itself: creating it would
    // truncate the frames about to be copied.
    std::optional<ClipWriter> writer;
    ExportParams params;
};

// Runs one export the way the C exports do: the job is built, run and
// destroyed within the call, and nothing is thrown back to a C caller.
template <class Job>
int RunExport(const ExportParams& params)
{
    try {
        Job job(params);
        return job.Run();
    } catch (...) {
        return 0;
    }
}

}  // namespace reelkit
