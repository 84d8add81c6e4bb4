// The viewer's own reading of a KVR clip: the header test, the frame table and
// the extraction of one frame into the frame file "Temp.jpg" in the program's
// folder. Each call opens the clip, reads and closes it again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "state.h"

namespace quarrow {

// Tests the header. True: the file is a clip; AviFileName, AviWidth and
// AviHeight are set. False after a message box; the variables keep their values.
bool InitialAviInfo(ViewerState& st, const std::string& path);

// Builds the frame table (AviFrameCount, IndexFrameSize, FrameSize, FramePos)
// and returns the number of frames; 0 when the file has no index or the build
// failed (after the error box).
int16_t SaveAviChunk(ViewerState& st, const std::string& path);

// The two steps above without their message boxes, for a caller that only
// asks what opening a file would give. They throw (qtk::Failure,
// std::bad_alloc) where InitialAviInfo and SaveAviChunk show their error box.
enum class HeaderVerdict { Empty, NotAClip, Clip };
struct HeaderTest {
    HeaderVerdict verdict = HeaderVerdict::Empty;
    int32_t width = 0;  // the header's frame size, for a clip
    int32_t height = 0;
};
HeaderTest TestClipHeader(const std::string& path);
// Fills `clip`'s frame table as SaveAviChunk does and returns the frame count.
int16_t BuildFrameTable(SeparateMJPG& clip, const std::string& path);

// Writes frame `index` of the clip into the frame file, anew, and returns the
// frame file's path. Writes what the clip holds of the frame: never more than
// the file has from the frame's position on. Throws qtk::Failure when the clip
// cannot be read, the frame file cannot be written, or the index lies outside
// the frame table.
std::string ExtractAviFrame(ViewerState& st, const std::string& path, int16_t index);

// What the clip at `path` holds of the `size` bytes at 1-based position
// `pos`: all of them, fewer when the file ends inside them, none when they lie
// past its end. The frame table takes a frame's size from the clip, which may
// claim up to 2 GiB for one frame; the buffer is never larger than what the
// file holds. Throws qtk::Failure when the clip cannot be read.
std::vector<uint8_t> ReadFrameBytes(const std::string& path, int32_t pos, int32_t size);

// Name of the frame file in the program's folder.
inline constexpr const char* kFrameFileName = "Temp.jpg";

}  // namespace quarrow
