#include "lazy_library.h"

#include <dlfcn.h>

#include "services.h"

namespace qtk {

LazyLibrary::~LazyLibrary() {
    // Bound functions may be kept by callers for the run; a library is closed
    // only when its binder goes, which is at the end of the run or of a test.
    if (handle_) ::dlclose(handle_);
}

std::string LazyLibrary::path() const { return openedPath_.empty() ? inProgramFolder(fileName_) : openedPath_; }

void LazyLibrary::load() {
    if (handle_) return;
    // Always the absolute path in the program's folder: a bare name would let
    // the loader search LD_LIBRARY_PATH and the system folders.
    std::string p = inProgramFolder(fileName_);
    if (p.empty() || p.front() != '/') throw Failure(kErrFileNotFound, "File not found: " + fileName_);
    // Never unmapped: a function a caller kept stays callable, and what the
    // library and its dependencies set up at load stays reachable.
    void* h = ::dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!h) throw Failure(kErrFileNotFound, "File not found: " + fileName_);
    handle_ = h;
    openedPath_ = p;
}

void* LazyLibrary::symbol(const std::string& name) {
    load();
    ::dlerror();
    void* s = ::dlsym(handle_, name.c_str());
    if (!s || ::dlerror() != nullptr)
        throw Failure(kErrDllEntryPoint, "Can't find DLL entry point " + name + " in " + fileName_);
    return s;
}

}  // namespace qtk
