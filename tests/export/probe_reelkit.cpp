// A stand-in REELKIT for the wait-window tests: TOWMV passes its arguments to
// a hook the test sets, and returns what the hook returns. It has no TOAVI, so
// a clip export through it meets a missing entry point.
#include <cstdint>

extern "C" {

typedef int32_t (*ProbeHook)(const char*, const char*, int32_t, int32_t, int32_t, int32_t, int32_t);

static ProbeHook g_hook = nullptr;

__attribute__((visibility("default"))) void probe_set_hook(ProbeHook hook) { g_hook = hook; }

__attribute__((visibility("default"))) int32_t TOWMV(const char* source, const char* target, int32_t profile,
                                                     int32_t first, int32_t count, int32_t width, int32_t height) {
    return g_hook ? g_hook(source, target, profile, first, count, width, height) : 0;
}
}
