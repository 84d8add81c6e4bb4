// The block comparison of the motion search: a frame picture becomes a grid of
// 16 x 16 block means, and two consecutive grids are compared against a
// threshold picked for the pair (Otsu's method on the block differences),
// raised to at least 40 and moved by the user's sensitivity.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "state.h"

namespace quarrow {

// Bitmap header tests and their messages.
inline constexpr const char* kNotBmpText = "It is not BMP file. ";
inline constexpr const char* kNot24BitText = "The BMP file is not 24 bit! ";
inline constexpr const char* kWarningTitle = "Warning";
inline constexpr const char* kCompareBitmapName = "1.bmp";

inline constexpr int kBmpHeaderBytes = 54;
inline constexpr int16_t kMinThreshold = 40;
inline constexpr int16_t kHighMove = 20;
inline constexpr int16_t kLowMove = 50;
inline constexpr int kUntestedBlockRows = 4;
inline constexpr int32_t kMeanDivisor = 256;

// Renders a JPEG file into a 24-bit bitmap file of the given size; the result
// is never used. The default binds STILLKIT's export in the program's folder
// at its first call; tests put their own in its place.
using JpgToBmpFn = std::function<int32_t(const char* jpgPath, const char* bmpPath, int32_t width, int32_t height)>;
// Returns the previous renderer; an empty function restores the default.
JpgToBmpFn setJpgToBmp(JpgToBmpFn fn);
// The default: STILLKIT's JPG_TO_BMP, bound at its first call and kept for the
// run. Throws qtk::Failure when the library or its export cannot be bound (a
// later call tries again).
int32_t stillkitJpgToBmp(const char* jpgPath, const char* bmpPath, int32_t width, int32_t height);

// The comparison bitmap's path: the folder part of `jpegFile` (up to and
// including its last separator, empty when it has none) followed by "1.bmp".
std::string compareBitmapPath(const std::string& jpegFile);

// Renders `jpegFile` into the comparison bitmap, reads it back, stores its
// block means in the buffer named by the fill flags and compares when due.
// Returns the number of changed blocks found (0 when the call only stored a
// reference frame or refused the bitmap). Throws qtk::Failure when the
// renderer cannot be bound, the last frame's bitmap cannot be removed before
// this frame's is rendered, or a size leaves its 16-bit range.
int32_t AnalyseFrame(ViewerState& s, const std::string& JpegFile, int16_t BlockSize);

// Rounds the block sums to means in the buffer named by the fill flags and
// runs the comparison when the reference state asks for it.
void StoreBlockMeans(ViewerState& s, int32_t BlockCount, const std::vector<float>& BlockSums);

// DiffThreshold from the histogram of the block differences; kept when no
// split of the histogram separates anything.
void ComputeOtsuThreshold(AnalyseBMP& a);

// Raises and moves DiffThreshold in place, then lists the changed blocks of
// block rows 4 and up.
void FindChangedBlocks(AnalyseBMP& a);

}  // namespace quarrow
