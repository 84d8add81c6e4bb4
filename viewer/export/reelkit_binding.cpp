/*
 * Forwards the viewer's two export calls to the library's functions: each number is passed through
 * qtk::narrow16 and widened back to 32 bits, each path goes as a C string, and the library's
 * result is returned unchanged.
 */
#include "reelkit_binding.h"

#include "checked.h"

namespace quarrow {

int32_t ReelkitBinding::TOAVI(const std::string& source, const std::string& target, int64_t firstFrame,
                              int64_t frameCount, int64_t width, int64_t height) {
    // Every argument is narrowed before toavi_ is called, so a check that fails stops the call
    // before the library function is reached.
    const int32_t first = qtk::narrow16(firstFrame);
    const int32_t count = qtk::narrow16(frameCount);
    const int32_t w = qtk::narrow16(width);
    const int32_t h = qtk::narrow16(height);
    return toavi_(source.c_str(), target.c_str(), first, count, w, h);
}

int32_t ReelkitBinding::TOWMV(const std::string& source, const std::string& target, int64_t profileSelector,
                              int64_t firstFrame, int64_t frameCount, int64_t width, int64_t height) {
    // The profile selector goes through the same check as the frame numbers and sizes.
    const int32_t profile = qtk::narrow16(profileSelector);
    const int32_t first = qtk::narrow16(firstFrame);
    const int32_t count = qtk::narrow16(frameCount);
    const int32_t w = qtk::narrow16(width);
    const int32_t h = qtk::narrow16(height);
    return towmv_(source.c_str(), target.c_str(), profile, first, count, w, h);
}

}  // namespace quarrow
