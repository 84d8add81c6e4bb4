// The viewer's declarations of REELKIT's two exports. The library is opened at
// the first call of either function, by its absolute path in the program's
// folder, and each function is looked up at its own first call and kept.
// Every number is narrowed to 16 bits with a check before it is passed as a
// 32-bit value, so an out-of-range frame size fails here, not in the library.
#pragma once

#include <cstdint>
#include <string>

#include "lazy_library.h"

namespace quarrow {

inline constexpr const char* kReelkitFile = "libreelkit.so";

class ReelkitBinding {
public:
    ReelkitBinding() = default;

    // Results are the library's: 1 done, 0 failed. Throws qtk::Failure 6 when
    // a number does not fit 16 bits (nothing is loaded then), 53 when the
    // library cannot be opened and 453 when it lacks the function.
    int32_t TOAVI(const std::string& source, const std::string& target, int64_t firstFrame, int64_t frameCount,
                  int64_t width, int64_t height);
    int32_t TOWMV(const std::string& source, const std::string& target, int64_t profileSelector, int64_t firstFrame,
                  int64_t frameCount, int64_t width, int64_t height);

    const qtk::LazyLibrary& library() const { return lib_; }

private:
    qtk::LazyLibrary lib_{kReelkitFile};
    qtk::LazyFunction<int32_t(const char*, const char*, int32_t, int32_t, int32_t, int32_t)> toavi_{lib_, "TOAVI"};
    qtk::LazyFunction<int32_t(const char*, const char*, int32_t, int32_t, int32_t, int32_t, int32_t)> towmv_{lib_,
                                                                                                          "TOWMV"};
};

}  // namespace quarrow
