// A shared library bound at the first call of one of its functions: the file
// is opened by its absolute path in the program's folder (never through a
// search path), and each function is looked up by its exported name at its
// own first call and kept for the rest of the run.
//
//   qtk::LazyLibrary reelkit("libreelkit.so");
//   qtk::LazyFunction<int(const char*, const char*, int, int, int, int)> TOAVI(reelkit, "TOAVI");
//   TOAVI(src.c_str(), dst.c_str(), first, count, w, h);   // loads and binds here
#pragma once

#include <string>
#include <utility>

#include "failure.h"

namespace qtk {

inline constexpr int32_t kErrDllEntryPoint = 453;

class LazyLibrary {
public:
    explicit LazyLibrary(std::string fileName) : fileName_(std::move(fileName)) {}
    ~LazyLibrary();
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    const std::string& fileName() const { return fileName_; }
    bool loaded() const { return handle_ != nullptr; }
    // The absolute path the library is (or would be) opened from.
    std::string path() const;

    // Opens the library if it is not open yet. Throws Failure 53 naming the
    // file when it cannot be opened; a later call tries again.
    void load();
    // The address of an exported symbol, opening the library first. Throws
    // Failure 453 "Can't find DLL entry point NAME in FILE" when it is absent.
    void* symbol(const std::string& name);

private:
    std::string fileName_;
    std::string openedPath_;
    void* handle_ = nullptr;
};

template <class Sig>
class LazyFunction;

template <class R, class... Args>
class LazyFunction<R(Args...)> {
public:
    using Pointer = R (*)(Args...);

    LazyFunction(LazyLibrary& lib, std::string name) : lib_(lib), name_(std::move(name)) {}

    R operator()(Args... args) {
        if (!fn_) fn_ = reinterpret_cast<Pointer>(lib_.symbol(name_));
        return fn_(std::forward<Args>(args)...);
    }

    bool bound() const { return fn_ != nullptr; }
    const std::string& name() const { return name_; }

private:
    LazyLibrary& lib_;
    std::string name_;
    Pointer fn_ = nullptr;
};

}  // namespace qtk
