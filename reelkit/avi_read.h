// The reading side of the container, shared by its three files: chunks and
// walks (avi_chunks.cpp), the index and its check (avi_index.cpp), and the
// frame table and its reads (avi_frames.cpp).
//
// The one model: a frame goes out under number n only where the file proves
// that n, by an index entry whose chunk confirms it, or by an unbroken walk
// from a proven frame or from a frame list's start, each chunk's size leading
// to the next. What breaks a walk is decided in one place, next_step; the
// frames after a break cannot be read, and an export asking for them gives 0.
#pragma once

#include "avi_file.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace reelkit::detail {

// Tags.
bool tag_equal(const void* a, const char* b, int count = 4);
// A chunk of the video stream's frames: its first three characters.
bool is_video_frame(const AVI_file* avi, const uint8_t* tag);
// A tag one bit off the video's own ("00ec", "p0dc", "01dc").
bool is_one_bit_off_video(const AVI_file* avi, const uint8_t* tag);

// Exactly n bytes at pos, or false.
bool read_exact(const AVI_file* avi, uint64_t pos, void* buffer, uint64_t n);

// Reads of the file through a window of it, so a walk over chunks of a few
// bytes costs a system call per window, not per chunk. A jump far from the
// window reads only a little, so walking large frames does not read them.
class Cursor {
public:
    explicit Cursor(const AVI_file* avi) : avi_(avi) {}
    const AVI_file* avi() const { return avi_; }
    // Up to n (at most 8) bytes at pos, as many as the file has.
    size_t peek(uint64_t pos, uint8_t* out, size_t n)
    {
        if (pos >= at_ && pos + n <= at_ + length_) {
            std::memcpy(out, window_.data() + (pos - at_), n);
            return n;
        }
        return peek_past_window(pos, out, n);
    }
    bool read(uint64_t pos, uint8_t* out, size_t n) { return peek(pos, out, n) == n; }
    // Where the run of zero bytes from pos on ends: the next byte that is
    // not zero, or `end`. Holes in the file are crossed with a seek. A read
    // that fails gives the place it failed at, where the caller's own read
    // fails too.
    uint64_t past_zeros(uint64_t pos, uint64_t end);

private:
    size_t peek_past_window(uint64_t pos, uint8_t* out, size_t n);
    bool fill(uint64_t pos);
    const AVI_file* avi_;
    std::vector<uint8_t> window_;
    uint64_t at_ = 0;
    size_t length_ = 0;
};

// Where the chunk after `size` bytes of data from `data` on begins: right
// after the data, or after a pad byte (see the definition).
uint64_t next_chunk(Cursor& c, uint64_t data, uint32_t size);
// Whether `size` bytes of data from `data` on are followed by a chunk, or
// end the frame list that ends at `list_end`, as the data of a chunk whose
// size is right are.
bool leads_to_chunk(Cursor& c, uint64_t data, uint32_t size, uint64_t list_end);

// One step of a walk from pos, before `end`:
//   Chunk    pos is on a chunk, its tag and size in head (a list's too);
//   End      only zeros come before `end`, or an index chunk or a RIFF tag
//            stands at pos: the frame list ends there;
//   ZeroTail the zeros from pos run on to the file's end;
//   ZeroGap  8 zero bytes or more (room for a chunk header) and then more
//            bytes: what followed the zeroed chunks is unknown;
//   Damaged  a chunk no walk may pass as another stream's: one of a stream
//            the header list does not declare, of a type its stream cannot
//            have, or a tag one bit off the video's own, which passed would
//            give every later frame the number of the one before;
//   NoChunk  bytes that are no chunk, or that cannot be read;
//   Cut      a chunk header the file ends inside.
// Runs of fewer than 8 zeros are passed; pos is left on what the step found.
enum class Step { Chunk, End, ZeroTail, ZeroGap, Damaged, NoChunk, Cut };
Step next_step(Cursor& c, uint64_t& pos, uint64_t end, uint8_t* head);

// A chunk's header fields.
bool is_list(const uint8_t* head);
uint32_t size_of(const uint8_t* head);

// The one video chunk that lies between `from` and `to`, when the chunks
// from `from` on lead exactly to `to` and hold exactly one, whole: its data
// position and size.
struct FoundChunk {
    uint64_t data;
    uint32_t size;
};
std::optional<FoundChunk> only_frame_between(Cursor& c, uint64_t from, uint64_t to);

// Walks one frame list from `pos` on, appending each frame of the video
// stream as proven: clean where the chain of chunks holds to the list's end
// (or the clip's), else where and at what step it broke. A frame whose chunk
// is not whole is not appended, or where it runs past the list, as lost.
struct ListWalk {
    bool clean;
    Step step;
    uint64_t pos;
};
ListWalk walk_list(AVI_file* avi, Cursor& c, const AVI_frame_list& in, uint64_t pos);
// Walks the frame lists from `pos` in list `list` on to the clip's end,
// appending each frame of the video stream as proven. Where the chain breaks,
// frames_cut_off is set; a frame whose chunk is not whole is not appended.
void walk_frames(AVI_file* avi, Cursor& c, size_t list, uint64_t pos);

// The index.
// The index's entries of the video stream's frames, in order.
std::vector<AVI_index_entry> frame_entries(const AVI_file* avi);
// Fills the frame table from the index, decided from which base its offsets
// count and checked as a whole; false when it is not to be used.
bool frames_from_index(AVI_file* avi);

// How a frame's chunk answers the frame table, from its header.
enum class ChunkCheck {
    Read,        // a frame chunk of the video stream of the table's size
    TagOff,      // the table's size and leading on, under a tag one bit off
    OtherSize,   // the header's size leads on where the table's does not
    Unreadable,  // a frame chunk, but neither size leads on
    NotAFrame,   // no frame chunk there
};
ChunkCheck check_chunk(Cursor& c, const AVI_frame_entry& e, const uint8_t* head);
// The chunk of frame k, checked from its header alone; the size it confirms
// (the header's where only that leads on), or none.
std::optional<uint32_t> confirmed_size(AVI_file* avi, Cursor& c, int32_t k);
// Whether the index goes on after frame k of a table from the index: some
// later entry finds its chunk. Each entry is asked once for the record, and a
// run of entries that do not is crossed once.
bool index_goes_on_after(AVI_file* avi, int32_t k);

}  // namespace reelkit::detail
