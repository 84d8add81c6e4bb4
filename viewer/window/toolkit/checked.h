// Checked number rules of the viewer: 16-bit and 32-bit integers that fail on
// overflow instead of wrapping, rounding to nearest with halves to even, and
// values held as 32-bit floats. Every place that has a fixed width uses these.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "failure.h"

namespace qtk {

inline constexpr int32_t kErrOverflow = 6;
inline constexpr int32_t kErrDivisionByZero = 11;

[[noreturn]] inline void overflow() { throw Failure(kErrOverflow, "Overflow"); }

// Round to nearest, ties to even (banker's rounding), as every fractional
// value converted to an integer is in this program.
// Independent of the FPU rounding mode, so a library that changes it cannot
// change our results.
inline double roundHalfEven(double v) {
    double f = std::floor(v);
    double diff = v - f;
    if (diff > 0.5) return f + 1.0;
    if (diff < 0.5) return f;
    return std::fmod(f, 2.0) == 0.0 ? f : f + 1.0;
}

inline int16_t narrow16(int64_t v) {
    if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max()) overflow();
    return static_cast<int16_t>(v);
}

inline int32_t narrow32(int64_t v) {
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) overflow();
    return static_cast<int32_t>(v);
}

// Fractional value to a 16-bit integer: nearest, halves to even, overflow fails.
inline int16_t round16(double v) {
    if (!std::isfinite(v)) overflow();
    double r = roundHalfEven(v);
    if (r < -32768.0 || r > 32767.0) overflow();
    return static_cast<int16_t>(r);
}

inline int32_t round32(double v) {
    if (!std::isfinite(v)) overflow();
    double r = roundHalfEven(v);
    if (r < -2147483648.0 || r > 2147483647.0) overflow();
    return static_cast<int32_t>(r);
}

// A value held in a 32-bit float: the double result is rounded to float
// precision, and a value beyond float range is an overflow.
inline float f32(double v) {
    if (std::isfinite(v) && std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max())) overflow();
    return static_cast<float>(v);
}

// 16-bit arithmetic that fails on overflow.
inline int16_t add16(int64_t a, int64_t b) { return narrow16(a + b); }
inline int16_t sub16(int64_t a, int64_t b) { return narrow16(a - b); }
inline int32_t add32(int64_t a, int64_t b) { return narrow32(a + b); }
inline int32_t sub32(int64_t a, int64_t b) { return narrow32(a - b); }
inline int32_t mul32(int64_t a, int64_t b) { return narrow32(a * b); }

// 16-bit flags store true as -1 and read any non-zero value as true.
inline constexpr int16_t kTrue16 = -1;
inline constexpr int16_t kFalse16 = 0;
inline constexpr int16_t flag16(bool b) { return b ? kTrue16 : kFalse16; }

}  // namespace qtk
