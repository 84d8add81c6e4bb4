// TOAVI and TOWMV as the viewer reaches them: libreelkit.so opened by its
// absolute path (REELKIT_LIBRARY), the exports found by name.
#pragma once

#include <dlfcn.h>

#include "reelkit.h"

namespace rktest {

struct Exports {
    Exports()
    {
        handle = dlopen(REELKIT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        toavi = reinterpret_cast<TOAVI_function>(dlsym(handle, "TOAVI"));
        towmv = reinterpret_cast<TOWMV_function>(dlsym(handle, "TOWMV"));
    }
    void* handle = nullptr;
    TOAVI_function toavi = nullptr;
    TOWMV_function towmv = nullptr;
};

inline const Exports& exports()
{
    static const Exports e;  // kept for the run, as the viewer keeps it
    return e;
}

}  // namespace rktest
