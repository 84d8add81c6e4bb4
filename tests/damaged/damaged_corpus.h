// Damaged clips made from one good fixture clip, each with what the viewer's
// open and REELKIT's exports must make of it. The good clip: four frames of
// 64 x 80 pixels (five block rows, so the motion search compares them), with
// the frame sizes all even, so each frame chunk follows the one before it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace damaged {

using Bytes = std::vector<uint8_t>;

inline constexpr int kFrames = 4;
inline constexpr int kWidth = 64;
inline constexpr int kHeight = 80;

// What the open command ends with.
enum class Open {
    EmptyFileBox,    // "The file doesn't exist or no content in it."
    BadTypeBox,      // "The file type is unvalid!", titled "Warning"
    NoFrames,        // no index: nothing opens and nothing is shown
    TableErrorBox,   // the "SaveAviChunk" error box
    OpenErrorBox,    // the open command's own error box: frame 0 is no picture
    Opens,           // the clip opens with kFrames frames
};

// What REELKIT's reader makes of the source.
enum class Source {
    Refused,        // not opened: TOAVI leaves an empty clip and gives 0, TOWMV gives 0
    AllFrames,      // every frame the reader lists reads whole
    SomeUnreadable, // some frame it lists cannot be read
};

struct Case {
    std::string name;  // also the test's name: letters, digits and '_'
    Bytes bytes;
    std::vector<Open> open;  // the outcomes allowed, most often one
    Source source = Source::Refused;
    // The header's frame size, which the viewer passes to both exports.
    int32_t width = kWidth;
    int32_t height = kHeight;
    // A frame size no DIB can have: TOWMV cannot render a frame and gives 0.
    bool oversized = false;
    // A frame that reads whole but is no picture: TOAVI copies it, TOWMV
    // cannot put it into the video and gives 0.
    bool undecodable = false;
};

const std::vector<Case>& corpus();

}  // namespace damaged
