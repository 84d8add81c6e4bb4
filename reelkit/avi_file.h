// The KVR container layer: a RIFF/AVI file with one MJPG video stream, written
// and read through one record, AVI_file. No Qt, no exceptions across this API:
// every operation reports through its result (0 / -1, or a count).
#pragma once

#include <sys/uio.h>

#include "replacement_file.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace reelkit {

inline constexpr uint32_t AVI_HEADER_BYTES = 236;
inline constexpr uint32_t AVI_MOVI_POSITION = 232;
inline constexpr char AVI_FRAME_TAG[5] = "00dc";
inline constexpr char AVI_CODEC[5] = "MJPG";
inline constexpr uint32_t AVI_KEYFRAME_FLAG = 0x10;
inline constexpr uint32_t AVI_MAIN_FLAG_INTERLEAVED = 0x100;
inline constexpr uint32_t AVI_MAIN_FLAG_HAS_INDEX = 0x10;
inline constexpr uint32_t AVI_JUNK_BYTES = 4;
inline constexpr uint32_t AVI_SIZE_PLACEHOLDER = 0xFEFFFE2Bu;
inline constexpr uint32_t AVI_SIZE_LIMIT = 0xFEFFFF13u;
inline constexpr int32_t AVI_INDEX_GROWTH = 4096;
inline constexpr uint32_t AVI_INDEX_ENTRY_BYTES = 16;
// Frame chunks are gathered up to this many bytes and written in one go: on
// this platform a write call costs about as much as copying 100 KB.
inline constexpr uint32_t AVI_WRITE_BUFFER_BYTES = 1u << 20;

// One index entry as the idx1 chunk stores it (the record keeps the raw bytes;
// this is the decoded view used by the reader and by tests).
struct AVI_index_entry {
    char chunk_id[4];
    uint32_t flags;
    uint32_t offset;  // chunk position - AVI_MOVI_POSITION
    uint32_t size;
};

// How a frame's number is known. Listed: an entry of an index that holds
// names it, and its chunk is checked when it is first read. Proven: its
// chunk confirmed the entry, or a walk reached it chunk after chunk from a
// proven frame or from the frame list's start. Lost: its number is known, but
// its chunk is damaged past reading.
enum class FrameProof : uint8_t { Listed, Proven, Lost };

struct AVI_frame_entry {
    uint32_t flags;
    uint32_t size;
    uint64_t offset;  // file position of the frame's data
    FrameProof proof;
};

// A frame list ("movi"): the first part's, and one for each part that
// continues a clip over 1 GiB ("RIFF AVIX").
struct AVI_frame_list {
    uint64_t begin;   // first byte after the list's type
    uint64_t end;     // where the list ends, as the file shows it
    uint64_t claim;   // where its size field says it ends (never written: begin)
    uint64_t reach;   // no chunk of its part can start at or past this: a RIFF's size has 32 bits
};

enum class EntryFound : uint8_t { Unasked, Yes, No };

struct AVI_file {
    int fd = -1;  // stands in for the buffered stream: every write is checked where it happens
    int32_t is_reading = 0;
    int32_t width = 0;
    int32_t height = 0;
    double frame_rate = 0.0;
    char codec[8] = {};
    int32_t video_stream = 0;
    // Reading: one letter per stream the header list declares, in order:
    // 'v' video, 'a' sound, 'o' any other kind. A chunk of a stream not
    // declared, or of a type its stream cannot have, is damage.
    std::string stream_kinds;
    int32_t frame_count = 0;
    char frame_tag[4] = {};
    int32_t read_position = 0;
    uint32_t write_offset = 0;
    int32_t index_count = 0;
    int32_t index_capacity = 0;
    std::vector<uint8_t> index;  // index_capacity * 16 bytes, entries in file byte order
    std::vector<AVI_frame_entry> frames;
    uint32_t movi_offset = 0;
    // Reading: the frame lists in file order; the first one's begin is
    // movi_offset.
    std::vector<AVI_frame_list> lists;
    uint64_t file_size = 0;  // reading: bytes in the file; no frame is read past it
    // Reading: the index's offsets count from here (a 32-bit sum).
    uint32_t index_base = AVI_MOVI_POSITION;
    // Reading: the clip goes on past the last frame in the table, but the
    // chain of chunks broke before it (a damaged chunk, a zero run, bytes
    // that are no chunk, a cut): frames past the table may be there but
    // cannot be read, and are not past the clip's end.
    bool frames_cut_off = false;
    // Reading: whether each frame's index entry finds its chunk, asked once
    // each, and for entries that do not, the next entry not yet known to
    // fail, so a run of damaged entries is crossed once.
    std::vector<EntryFound> entries_found;
    std::vector<int32_t> next_unrefuted;
    // Writing: frame chunks not yet in the file. They end at write_offset;
    // pending_ends holds the file offset after each of them.
    uint32_t write_buffer_limit = AVI_WRITE_BUFFER_BYTES;  // 0: every chunk is written at once
    std::vector<uint8_t> pending;
    std::vector<uint32_t> pending_ends;
    // Writing: the new clip, beside the target until it is finished; and
    // whether any write of it fell short.
    platform::ReplacementFile output;
    bool write_failed = false;
};

void AVI_put_u32le(uint8_t* at, uint32_t value);
uint32_t AVI_get_u32le(const uint8_t* at);

// Steps a buffer set past the `done` bytes that a vectored read or write
// moved: the parts wholly done are dropped and the next one starts after
// what was done of it.
void AVI_skip_done(iovec*& parts, int& count, size_t done);

// A record on `path` opened with these open(2) flags as OpenRegularFile opens
// it (only a regular file, never waiting for a pipe); none when it cannot be
// opened. A reading record gets the file's size.
AVI_file* AVI_new_record(const char* path, int open_flags, int32_t is_reading);

// Writing. The new clip is written beside `path` and takes its place at
// AVI_close_file, only when every write reached the file (ReplacementFile).
AVI_file* AVI_create_output_file(const char* path);
int AVI_set_video_format(AVI_file* avi, int32_t width, int32_t height, double frame_rate, const char* codec);
int AVI_write_initial_header(AVI_file* avi);
int AVI_append_frame(AVI_file* avi, const uint8_t* data, int32_t size, int32_t keyframe);
int AVI_append_indexed_chunk(AVI_file* avi, const uint8_t* data, int32_t size, int32_t keyframe);
int AVI_append_index_entry(AVI_file* avi, const char* tag, uint32_t flags, uint32_t position, uint32_t size);
int AVI_write_chunk(AVI_file* avi, const char* tag, const uint8_t* data, uint32_t size);
// Writes the gathered frame chunks. On a failed or short write the chunks
// that did not reach the file whole are taken back (index entries, frame
// count, write position) and the result is -1.
int AVI_flush_output(AVI_file* avi);
int AVI_close_output_file(AVI_file* avi);
int AVI_close_file(AVI_file* avi);

// Reading.
AVI_file* AVI_open_for_reading(const char* path);
int AVI_read_structure(AVI_file* avi);
int AVI_goto_frame(AVI_file* avi, int32_t n);
int32_t AVI_get_frame_size(AVI_file* avi, int32_t n);
// Reads the frame at the read position into buffer, which holds `capacity`
// bytes; a frame that does not fit, or that lies past the end of the file, is
// not read (-1). The chunk's header comes in the same read: where it does not
// confirm the index's entry, what the file proves takes the entry's place (a
// size the header gives, the one frame between its neighbours, frames walked
// on from the last entry that holds), where the frame may have another size
// or no longer be (-1 then; the caller asks the size again).
int32_t AVI_read_next_frame(AVI_file* avi, uint8_t* buffer, uint32_t capacity, int32_t* keyframe);

// Entry k of the record's index, decoded.
AVI_index_entry AVI_index_entry_at(const AVI_file* avi, int32_t k);

}  // namespace reelkit
