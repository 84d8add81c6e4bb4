// What a failed export left at its target, told to the user as it is.
//
// When REELKIT reports a failure, the target is looked at. A file that could
// not be written whole (a full disk) never took the target's name: the older
// file is there as it was, or nothing, and the box says the file could not be
// created. A file the export did put there came out whole but without every
// frame as itself (the source could not give them). One that holds no frame
// (the empty clip of a source that could not be read) is removed: the box
// says the file could not be created. One that holds frames stays: those
// frames are worth keeping, the source may never give them whole again.
//
// Only in a folder that takes no new file is the target written in place,
// and there a full disk leaves what was written. For a clip the box then
// also says whether this viewer can show its frames: written incomplete when
// opening it here gives frames, written without its frame index when it
// does not (the index is the clip's last chunk, the first thing a full disk
// costs, and this viewer finds frames through it alone). A file that the
// export did not touch is never removed.
#pragma once

#include <sys/stat.h>

#include <string>

namespace quarrow {

enum class ExportFormat { Clip, Video };

// Messages of an export that wrote only part of its file.
inline constexpr const char* kClipIncompleteText =
    "The Quarrow video file was written incomplete; some of its frames are missing:";
// A clip with frames that this viewer's own reading does not find.
inline constexpr const char* kClipUnindexedText =
    "The Quarrow video file was written incomplete without its frame index; this viewer cannot show its frames:";
inline constexpr const char* kVideoIncompleteText =
    "The Windows video file was written incomplete; some of its frames are missing:";

// The target as it was before an export, so that afterwards it can be told
// whether the export wrote the file that is there: a new file put in its
// place, or the old one written in place.
class TargetBefore {
public:
    explicit TargetBefore(const std::string& target);
    // True when a regular file is at the target that was made or changed
    // since this snapshot.
    bool writtenSince() const;

private:
    std::string target_;
    bool existed_ = false;
    struct stat before_ {};
};

// True when a KVR clip file holds at least one frame chunk with data, whole
// inside the file (with or without its index).
bool ClipHoldsFrames(const std::string& path);
// True when this viewer's own reading of a KVR clip, the header test and the
// frame table as the open command makes them, gives at least one frame with
// bytes in the file. Shows nothing.
bool ClipShowsFrames(const std::string& path);
// True when a Windows Media file holds data packets after its header.
bool VideoHoldsFrames(const std::string& path);

// After REELKIT reported a failure for `target`: removes the file this export
// left there when it holds no frame, and gives the box's text for what is
// there now.
std::string FailedExportText(ExportFormat format, const std::string& target, const TargetBefore& before);

}  // namespace quarrow
