/*
 * Exported C entry point for the clip copy: it packs the six arguments into an ExportParams block,
 * leaving profile_selector at 0, and runs an AviExportJob through RunExport.
 */
#include "export_job.h"
#include "reelkit.h"

extern "C" REELKIT_EXPORT int TOAVI(const char* source_path, const char* target_path, int32_t first_frame,
                                    int32_t frame_count, int32_t width, int32_t height)
{
    reelkit::ExportParams params;
    params.source_path = source_path;
    params.target_path = target_path;
    params.first_frame = first_frame;
    params.frame_count = frame_count;
    params.width = width;
    params.height = height;
    return reelkit::RunExport<reelkit::AviExportJob>(params);
}
