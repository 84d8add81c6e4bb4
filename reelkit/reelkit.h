/* REELKIT's exported functions: a range of a clip's frames written as a new
   clip or as a Windows Media video. Paths are NUL-terminated; numbers are 32-bit. Result 1 done, 0 failed. */
#ifndef REELKIT_H
#define REELKIT_H

#include <stdint.h>

#define REELKIT_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

REELKIT_EXPORT int TOAVI(const char* source_path, const char* target_path, int32_t first_frame,
                         int32_t frame_count, int32_t width, int32_t height);

typedef int (*TOAVI_function)(const char*, const char*, int32_t, int32_t, int32_t, int32_t);

REELKIT_EXPORT int TOWMV(const char* source_path, const char* target_path, int32_t profile_selector,
                         int32_t first_frame, int32_t frame_count, int32_t width, int32_t height);

typedef int (*TOWMV_function)(const char*, const char*, int32_t, int32_t, int32_t, int32_t, int32_t);

#ifdef __cplusplus
}
#endif

#endif
