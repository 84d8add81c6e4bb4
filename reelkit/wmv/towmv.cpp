/*
 * Exported C entry point for the Windows Media export: it copies all seven arguments into an
 * ExportParams block and runs a WmvExportJob through RunExport, which returns 0 instead of
 * throwing.
 */
#include "reelkit.h"
#include "wmv/wmv_export_job.h"

extern "C" REELKIT_EXPORT int TOWMV(const char* source_path, const char* target_path, int32_t profile_selector,
                                    int32_t first_frame, int32_t frame_count, int32_t width, int32_t height) {
    reelkit::ExportParams params;
    params.source_path = source_path;
    params.target_path = target_path;
    params.profile_selector = profile_selector;
    params.first_frame = first_frame;
    params.frame_count = frame_count;
    params.width = width;
    params.height = height;
    return reelkit::RunExport<reelkit::WmvExportJob>(params);
}
