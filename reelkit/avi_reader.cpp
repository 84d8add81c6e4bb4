// Reading side of the container. Tolerant of what other AVI writers do (tags in
// any case, extra chunks and lists, the video stream not first, an index that
// is missing or counts from elsewhere), and never trusts a size or offset from
// the file: nothing is allocated or read beyond the file's own length.
#include "avi_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <new>

namespace reelkit {

namespace {

char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool tag_equal(const void* a, const char* b, int count = 4)
{
    const auto* p = static_cast<const char*>(a);
    for (int i = 0; i < count; ++i)
        if (ascii_lower(p[i]) != ascii_lower(b[i]))
            return false;
    return true;
}

// Reads up to n bytes at pos; the number read (short at the end of the file).
uint64_t read_at(int fd, uint64_t pos, void* buffer, uint64_t n)
{
    uint64_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (done < n) {
        ssize_t got = pread(fd, out + done, static_cast<size_t>(std::min<uint64_t>(n - done, 1u << 30)),
                            static_cast<off_t>(pos + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<uint64_t>(got);
    }
    return done;
}

bool read_exact(const AVI_file* avi, uint64_t pos, void* buffer, uint64_t n)
{
    if (pos > avi->file_size || n > avi->file_size - pos)
        return false;
    return read_at(avi->fd, pos, buffer, n) == n;
}

// Reads the 8 bytes of a chunk's tag and size into head and the n bytes of
// its data into data, with one system call where the file gives them whole.
bool read_chunk(const AVI_file* avi, uint64_t pos, uint8_t* head, uint8_t* data, uint32_t n)
{
    if (pos > avi->file_size || 8 + uint64_t{n} > avi->file_size - pos)
        return false;
    iovec parts[2] = {{head, 8}, {data, n}};
    iovec* part = parts;
    int count = n > 0 ? 2 : 1;
    while (count > 0) {
        const ssize_t got = preadv(avi->fd, part, count, static_cast<off_t>(pos));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        pos += static_cast<uint64_t>(got);
        AVI_skip_done(part, count, static_cast<size_t>(got));
    }
    return true;
}

// Where the run of zero bytes from pos on ends: the next byte that is not
// zero, or `end`. Such a run (a file made longer than its data, a region
// never written) holds no chunk, and walked as chunks of tag 0 and size 0 it
// would cost a read per 8 bytes: minutes for a gigabyte. A chunk tag never
// starts with a zero byte, so the walk goes on where the run ends. A read
// that fails gives the place it failed at, where the caller's own read fails
// too.
uint64_t past_zeros(const AVI_file* avi, uint64_t pos, uint64_t end)
{
    std::vector<uint8_t> block;
    while (pos < end) {
        // Holes read as zeros and need not be read at all. The next data is
        // asked for again after each block of written zeros, since a run
        // that starts in a written block may go on into a hole.
        const off_t data = lseek(avi->fd, static_cast<off_t>(pos), SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            return end;
        if (data > static_cast<off_t>(pos))
            pos = std::min(static_cast<uint64_t>(data), end);
        if (pos >= end)
            return end;
        if (block.empty())
            block.resize(64 * 1024);
        const uint64_t want = std::min<uint64_t>(block.size(), end - pos);
        const uint64_t got = read_at(avi->fd, pos, block.data(), want);
        if (got == 0)
            return pos;
        uint8_t* last = block.data() + got;
        const uint8_t* hit = std::find_if(block.data(), last, [](uint8_t b) { return b != 0; });
        if (hit != last)
            return pos + static_cast<uint64_t>(hit - block.data());
        pos += got;
    }
    return end;
}

uint64_t padded(uint32_t size)
{
    return uint64_t{size} + (size & 1u);
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_letter(char c)
{
    c = ascii_lower(c);
    return c >= 'a' && c <= 'z';
}

// A tag that can start a chunk where one is expected: a list, a JUNK or
// index chunk, or a stream's chunk ("00dc", "01wb", "ix00"). A tag read one
// byte off (the last three characters of one and the first byte of its size,
// or a pad byte and three characters) never passes: its first two characters
// are never two digits, "ix" or the start of one of the names.
bool is_chunk_tag(const uint8_t* t)
{
    const auto* c = reinterpret_cast<const char*>(t);
    if (tag_equal(c, "LIST") || tag_equal(c, "JUNK") || tag_equal(c, "idx1"))
        return true;
    if (is_digit(c[0]) && is_digit(c[1]) && is_letter(c[2]) && is_letter(c[3]))
        return true;
    return tag_equal(c, "ix", 2) && is_digit(c[2]) && is_digit(c[3]);
}

bool chunk_tag_at(const AVI_file* avi, uint64_t pos)
{
    uint8_t tag[4];
    return read_exact(avi, pos, tag, 4) && is_chunk_tag(tag);
}

// A stream's chunk by its form: two digits and a type ("00dc"), or "ix" and
// two digits.
bool is_stream_form(const uint8_t* t)
{
    const auto* c = reinterpret_cast<const char*>(t);
    return (is_digit(c[0]) && is_digit(c[1]) && is_letter(c[2]) && is_letter(c[3])) ||
           (tag_equal(c, "ix", 2) && is_digit(c[2]) && is_digit(c[3]));
}

bool is_printable(uint8_t b)
{
    return b >= 0x20 && b <= 0x7E;
}

// Whether the chunk header `head` at pos starts a chunk that a walk up to
// `end` takes: any tag of four printable characters ("PAD ", "indx", a JUNK
// tag with a flipped bit) with a size that fits before `end`. A chunk of the
// layout's own set is that chunk whatever its size: one running past `end`
// is a chunk cut short. The strict set alone decides between two readings
// of the same bytes (a pad byte or none, which of two sizes is right).
bool is_walkable_chunk(const uint8_t* head, uint64_t pos, uint64_t end)
{
    if (is_chunk_tag(head))
        return true;
    return std::all_of(head, head + 4, is_printable) && pos + 8 + uint64_t{AVI_get_u32le(head + 4)} <= end;
}

// Where the chunk after one of `size` bytes of data from `data` on begins.
// Writers put a pad byte after odd-sized data, but a camera may not: when the
// padded place holds no chunk and the place right after the data does, the
// data has no pad byte. The file's last byte after odd data is its pad byte
// only when it is zero: any other is the first byte of a chunk header that
// the file was cut inside.
uint64_t next_chunk(const AVI_file* avi, uint64_t data, uint32_t size)
{
    const uint64_t end = data + size;
    if ((size & 1u) == 0)
        return end;
    if (end + 1 == avi->file_size) {
        uint8_t last = 0;
        return read_exact(avi, end, &last, 1) && last != 0 ? end : end + 1;
    }
    if (chunk_tag_at(avi, end + 1) || !chunk_tag_at(avi, end))
        return end + 1;
    return end;
}

struct HeaderWalk {
    bool video_found = false;
    bool format_found = false;
    int32_t video_stream = 0;
    std::string stream_kinds;  // as AVI_file::stream_kinds
};

// Finds the first video stream header and checks that its format chunk follows it.
HeaderWalk walk_header_list(const std::vector<uint8_t>& list)
{
    HeaderWalk walk;
    const uint64_t length = list.size();
    const uint8_t* at = list.data();
    int32_t streams_seen = 0;
    bool next_format_is_video = false;
    uint64_t i = 0;
    while (i + 4 <= length) {
        if (tag_equal(at + i, "LIST")) {
            i += 12;
            continue;
        }
        if (i + 8 > length)
            break;
        uint64_t m = padded(AVI_get_u32le(at + i + 4));
        if (tag_equal(at + i, "strh")) {
            i += 8;
            bool is_video = i + 4 <= length && tag_equal(at + i, "vids");
            const bool is_sound = i + 4 <= length && tag_equal(at + i, "auds");
            walk.stream_kinds += is_video ? 'v' : is_sound ? 'a' : 'o';
            if (is_video && !walk.video_found) {
                walk.video_stream = streams_seen;
                walk.video_found = true;
                next_format_is_video = true;
            } else {
                next_format_is_video = false;
            }
            ++streams_seen;
            i += m;
        } else if (tag_equal(at + i, "strf")) {
            i += 8;
            if (next_format_is_video)
                walk.format_found = true;
            next_format_is_video = false;
            i += m;
        } else {
            i += 8 + m;
            next_format_is_video = false;
        }
    }
    return walk;
}

bool is_frame_entry(const AVI_file* avi, int32_t k)
{
    return tag_equal(avi->index.data() + static_cast<size_t>(k) * AVI_INDEX_ENTRY_BYTES, avi->frame_tag, 3);
}

bool is_stream_chunk(const uint8_t* tag)
{
    return tag_equal(tag + 2, "db", 2) || tag_equal(tag + 2, "dc", 2) || tag_equal(tag + 2, "wb", 2);
}

bool is_video_chunk(const AVI_file* avi, const uint8_t* tag)
{
    return tag_equal(tag, avi->frame_tag, 3);
}

// A chunk that a walk must not pass as another stream's: one of a stream the
// header list does not declare, or of a type its stream cannot have, or a
// tag one bit off the video's own ("00dc" read as "00ec", "p0dc", "00d#").
// It is as likely a frame damaged in place as anything else, and passed it
// would give every later frame the number of the one before.
bool is_damaged_chunk(const AVI_file* avi, const uint8_t* t)
{
    const auto* c = reinterpret_cast<const char*>(t);
    if (is_digit(c[0]) && is_digit(c[1]) && is_letter(c[2]) && is_letter(c[3])) {
        const auto stream = static_cast<size_t>((c[0] - '0') * 10 + (c[1] - '0'));
        if (stream >= avi->stream_kinds.size())
            return true;
        switch (avi->stream_kinds[stream]) {
        case 'v':
            return !(tag_equal(c + 2, "dc", 2) || tag_equal(c + 2, "db", 2) || tag_equal(c + 2, "pc", 2));
        case 'a':
            return !tag_equal(c + 2, "wb", 2);
        default:
            return false;
        }
    }
    int bits = 0;
    for (int i = 0; i < 4; ++i)
        bits += std::popcount(static_cast<unsigned>(static_cast<uint8_t>(ascii_lower(c[i]) ^ avi->frame_tag[i])));
    return bits == 1;
}

enum class Next { Chunk, End, Broken, Cut };

// The next chunk from pos on, before `end`: runs of zero bytes are passed;
// pos is left on the chunk (its tag and size in head, a list's included); on
// `end` when only zeros come before it, or on an index chunk, which no frame
// list holds (End); on a chunk header that the file ends inside (Cut); or on
// the bytes that are no chunk, or unreadable (Broken).
Next next_chunk_before(const AVI_file* avi, uint64_t& pos, uint64_t end, uint8_t* head)
{
    for (;;) {
        if (pos >= end)
            return Next::End;
        const uint64_t avail = std::min<uint64_t>(8, end - pos);
        if (read_at(avi->fd, pos, head, avail) != avail)
            return Next::Broken;
        if (head[0] == 0) {
            const uint64_t after = past_zeros(avi, pos, end);
            if (after == pos)
                return Next::Broken;
            pos = after;
            continue;
        }
        if (avail >= 4 && tag_equal(head, "idx1"))
            return Next::End;
        if (avail < 8) {
            const bool tag_so_far = std::all_of(head, head + std::min<uint64_t>(avail, 4), is_printable);
            return pos + avail == avi->file_size && tag_so_far ? Next::Cut : Next::Broken;
        }
        return is_walkable_chunk(head, pos, end) ? Next::Chunk : Next::Broken;
    }
}

// Whether the `size` bytes from `data` on are one whole JPEG picture: its
// start marker, segments up to each scan, the scans' coded data, and its end
// marker as their very last bytes. A picture with a second one after it, or
// cut short, or running on into other bytes, is not.
bool holds_whole_jpeg(const AVI_file* avi, uint64_t data, uint32_t size)
{
    // Beyond this a frame is no camera's picture, and reading it to be sure
    // costs more than the doubt.
    constexpr uint32_t kLargestPicture = 64u << 20;
    if (size < 4 || size > kLargestPicture)
        return false;
    std::vector<uint8_t> b;
    try {
        b.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!read_exact(avi, data, b.data(), size) || b[0] != 0xFF || b[1] != 0xD8)
        return false;
    const size_t n = b.size();
    size_t i = 2;
    for (;;) {
        if (i + 1 >= n || b[i] != 0xFF)
            return false;
        while (i + 1 < n && b[i + 1] == 0xFF)
            ++i;  // fill bytes before a marker
        if (i + 1 >= n)
            return false;
        const uint8_t marker = b[i + 1];
        i += 2;
        if (marker == 0xD9)
            return i == n;
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01)
            continue;  // markers without a segment
        if (i + 2 > n)
            return false;
        const size_t length = size_t{b[i]} << 8 | b[i + 1];
        if (length < 2)
            return false;
        i += length;
        if (marker == 0xDA) {
            // Coded data: a marker is a 0xFF followed by neither a stuffed
            // zero nor a restart marker.
            while (i + 1 < n && !(b[i] == 0xFF && b[i + 1] != 0 && (b[i + 1] < 0xD0 || b[i + 1] > 0xD7)))
                ++i;
        }
    }
}

// Whether `size` bytes of data from `data` on are followed by a chunk, or end
// the frame list, as the data of a chunk whose size is right are.
bool leads_to_chunk(const AVI_file* avi, uint64_t data, uint32_t size)
{
    const uint64_t end = data + size;
    const bool odd = (size & 1u) != 0;
    if (end == avi->movi_end || (odd && end + 1 == avi->movi_end))
        return true;
    if (end > avi->movi_end)
        return false;
    return chunk_tag_at(avi, end) || (odd && chunk_tag_at(avi, end + 1));
}

// Replaces the index with one entry per stream chunk of the frame list. The
// clip's end is found only where the list or the file ends, or at the index
// chunk; wherever else the walk has to stop, the frames from there on cannot
// be read (frames_cut_off): at a damaged chunk; at a chunk header the file
// ends inside; at bytes that are no chunk, where the frame whose size led
// there is dropped too unless its data is one whole picture; at a chunk
// running past the list, which is listed but cannot be read; at a chunk
// whose data would lie past what the 32-bit frame table holds.
int rebuild_index(AVI_file* avi)
{
    avi->index_count = 0;
    avi->frames_cut_off = false;
    if (avi->movi_offset == 0)
        return 0;  // no frame list to walk
    uint64_t pos = avi->movi_offset;
    uint8_t head[8];
    bool led_here = false;  // the last entry's size led to pos
    for (;;) {
        const Next next = next_chunk_before(avi, pos, avi->movi_end, head);
        if (next == Next::End)
            return 0;
        if (next != Next::Chunk || is_damaged_chunk(avi, head)) {
            // Bytes that are no chunk put the size that led to them in
            // doubt too, unless the chunk's data is one whole picture. A
            // cut header or a damaged chunk leaves it no doubt.
            if (next == Next::Broken && led_here) {
                const AVI_index_entry last = AVI_index_entry_at(avi, avi->index_count - 1);
                if (!holds_whole_jpeg(avi, uint64_t{last.offset + AVI_MOVI_POSITION} + 8, last.size))
                    --avi->index_count;
            }
            avi->frames_cut_off = true;
            return 0;
        }
        led_here = false;
        if (pos + 8 > UINT32_MAX) {
            avi->frames_cut_off = true;
            return 0;
        }
        if (tag_equal(head, "LIST")) {
            pos += 12;
            continue;
        }
        const uint64_t data = pos + 8;
        const uint32_t size = AVI_get_u32le(head + 4);
        if (is_stream_chunk(head)) {
            if (AVI_append_index_entry(avi, reinterpret_cast<const char*>(head), 0, static_cast<uint32_t>(pos), size) != 0)
                return -1;
            led_here = true;
        }
        if (data + size > avi->movi_end) {
            // A frame that cannot be read, and nothing after it can be found.
            avi->frames_cut_off = true;
            return 0;
        }
        pos = next_chunk(avi, data, size);
    }
}

enum class Space { Clear, HoldsFrame, Unwalkable };

// Walks the chunks from pos on up to `to`, which lie between two frames of
// an index, or after its last: Clear when they hold no frame of the video
// stream, pos then at or past `to` (exactly at it when the chunks end where
// the next frame starts, before it at an index chunk); HoldsFrame, a frame
// the index leaves out; Unwalkable, bytes that are no chunk, a damaged
// chunk, or a chunk of no known kind running past `to`.
Space walk_space(const AVI_file* avi, uint64_t& pos, uint64_t to)
{
    uint8_t head[8];
    for (;;) {
        const Next next = next_chunk_before(avi, pos, to, head);
        if (next == Next::End)
            return Space::Clear;
        if (next != Next::Chunk)
            return Space::Unwalkable;
        if (tag_equal(head, "LIST")) {
            pos += 12;
            continue;
        }
        if (is_video_chunk(avi, head))
            return Space::HoldsFrame;
        if (is_damaged_chunk(avi, head))
            return Space::Unwalkable;
        pos = next_chunk(avi, pos + 8, AVI_get_u32le(head + 4));
    }
}

// Whether the space from `from` up to `to` between two index entries leaves
// out no frame: its chunks hold none and end exactly at `to`, or it cannot
// be walked, which says nothing against the entries around it.
bool gap_leaves_out_no_frame(const AVI_file* avi, uint64_t from, uint64_t to)
{
    uint64_t pos = from;
    const Space space = walk_space(avi, pos, to);
    return space == Space::Unwalkable || (space == Space::Clear && pos == to);
}

// The index checked as a whole, before any frame is taken through it: its
// frames lie inside the frame list in increasing order without overlapping,
// the first on the list's first frame chunk, and what lies between two of
// them, or after the last, holds no frame chunk. Only those spaces are read,
// and a clip written without any has none. Bytes after the last frame that
// cannot be walked leave the index its frames, but what may follow them
// cannot be read.
bool index_holds(AVI_file* avi, uint32_t chunk_base)
{
    bool first = true;
    uint64_t last_data = 0;  // the frame before: its data and size
    uint32_t last_size = 0;
    for (int32_t k = 0; k < avi->index_count; ++k) {
        if (!is_frame_entry(avi, k))
            continue;
        const AVI_index_entry entry = AVI_index_entry_at(avi, k);
        // The offset counts from chunk_base in the layout's 32-bit arithmetic.
        const uint64_t chunk = uint32_t{entry.offset + chunk_base};
        const uint64_t data = chunk + 8;
        const uint64_t after_last = last_data + last_size;  // where the frame before ends
        if (data > UINT32_MAX || data + entry.size > avi->movi_end)
            return false;
        if (first) {
            if (chunk < avi->movi_offset || (chunk != avi->movi_offset && !gap_leaves_out_no_frame(avi, avi->movi_offset, chunk)))
                return false;
        } else {
            if (chunk < after_last)
                return false;  // out of order, or overlapping the frame before
            // Right after the frame before, with or without its pad byte.
            const bool adjacent = chunk == after_last || ((last_size & 1u) != 0 && chunk == after_last + 1);
            if (!adjacent && !gap_leaves_out_no_frame(avi, next_chunk(avi, last_data, last_size), chunk))
                return false;
        }
        first = false;
        last_data = data;
        last_size = entry.size;
    }
    if (first)
        return false;
    // After the last frame, up to the end of the frame list.
    uint64_t pos = next_chunk(avi, last_data, last_size);
    const Space tail = walk_space(avi, pos, avi->movi_end);
    if (tail == Space::Unwalkable)
        avi->frames_cut_off = true;
    return tail != Space::HoldsFrame;
}

// Whether the frame list's size field can be taken: past any zeros, the
// file ends, or a chunk that is no stream's stands (the index, a JUNK or
// another list, the next RIFF), right where the size says the list ends.
// A size never written (0 or 4), one a few bytes off, one that reaches into
// the index or went round past 4 GiB leaves no such chunk there.
bool list_ends_at(const AVI_file* avi, uint64_t pos)
{
    if (pos < avi->movi_offset || pos > avi->file_size)
        return false;
    uint8_t head[8];
    if (pos < avi->file_size && read_exact(avi, pos, head, 1) && head[0] == 0)
        pos = past_zeros(avi, pos, avi->file_size);
    if (pos == avi->file_size)
        return true;
    // The index stands there even when the file ends inside its header.
    const uint64_t avail = std::min<uint64_t>(8, avi->file_size - pos);
    if (!read_exact(avi, pos, head, avail))
        return false;
    if (avail >= 4 && tag_equal(head, "idx1"))
        return true;
    return avail == 8 && !is_stream_form(head) && is_walkable_chunk(head, pos, avi->file_size);
}

// Where a frame list whose size cannot be taken ends: at the index chunk
// that follows its frames, else at the file's end. Only the index's place is
// sought here, so a damaged chunk is stepped over by its size.
uint64_t find_list_end(const AVI_file* avi)
{
    uint64_t pos = avi->movi_offset;
    uint8_t head[8];
    for (;;) {
        const Next next = next_chunk_before(avi, pos, avi->file_size, head);
        if (next != Next::Chunk)
            return next == Next::End ? std::min(pos, avi->file_size) : avi->file_size;
        pos = tag_equal(head, "LIST") ? pos + 12 : next_chunk(avi, pos + 8, AVI_get_u32le(head + 4));
    }
}

enum class IndexKind { None, FromMovi, FromMoviList };

// The frame table from the index, whose offsets count from chunk_base. A
// frame whose data position would go round past 4 GiB gets none (0): reading
// it finds the index wrong.
int build_frame_table(AVI_file* avi, uint32_t chunk_base)
{
    int32_t count = 0;
    for (int32_t k = 0; k < avi->index_count; ++k)
        count += is_frame_entry(avi, k) ? 1 : 0;
    if (count == 0)
        return -1;
    avi->frames.resize(static_cast<size_t>(count));
    int32_t frame = 0;
    for (int32_t k = 0; k < avi->index_count; ++k) {
        if (!is_frame_entry(avi, k))
            continue;
        const AVI_index_entry entry = AVI_index_entry_at(avi, k);
        // The offset counts from chunk_base in the layout's 32-bit arithmetic
        // (a chunk before the base has an offset that went round); the step
        // from the chunk to its data must not go round.
        const uint64_t data = uint64_t{entry.offset + chunk_base} + 8;
        avi->frames[static_cast<size_t>(frame++)] = {entry.flags, data > UINT32_MAX ? 0 : static_cast<uint32_t>(data),
                                                     entry.size};
    }
    avi->frame_count = count;
    return 0;
}

// The index disagrees with a chunk: the frame table is made again from the
// chunks, once. When the walk finds no frame (or runs out of memory) the
// table stays as it was; its frames are then read only where they agree with
// their chunks.
void rebuild_from_chunks(AVI_file* avi)
{
    avi->chunks_walked = true;
    std::vector<uint8_t> index = std::move(avi->index);
    const int32_t index_count = avi->index_count, index_capacity = avi->index_capacity;
    std::vector<AVI_frame_entry> frames = std::move(avi->frames);
    const int32_t frame_count = avi->frame_count;
    avi->index = {};
    avi->index_capacity = 0;
    avi->frames = {};
    bool rebuilt = false;
    try {
        rebuilt = rebuild_index(avi) == 0 && build_frame_table(avi, AVI_MOVI_POSITION) == 0;
    } catch (const std::bad_alloc&) {
    }
    if (!rebuilt) {
        avi->index = std::move(index);
        avi->index_count = index_count;
        avi->index_capacity = index_capacity;
        avi->frames = std::move(frames);
        avi->frame_count = frame_count;
        // The index was found wrong and the chunks give no frames: nothing
        // past the table can be told to be past the clip's end.
        avi->frames_cut_off = true;
        return;
    }
    avi->frames_damaged = {};
    avi->entries_found = {};
    if (avi->frame_count < frame_count)
        avi->frames_cut_off = true;  // as when the index is found wrong at the start
    for (int32_t k = 0; k < frame_count; ++k) {
        if (!avi->frames_read_by_index[static_cast<size_t>(k)])
            continue;
        const AVI_frame_entry& was = frames[static_cast<size_t>(k)];
        if (k >= avi->frame_count || avi->frames[static_cast<size_t>(k)].offset != was.offset ||
            avi->frames[static_cast<size_t>(k)].size != was.size)
            avi->frames_renumbered = true;
    }
    avi->frames_read_by_index = {};
}

// Reads the data of frame e into buffer when its chunk is there as the table
// says: a frame chunk of the video stream, of e.size bytes, inside the file.
// Without room for the data only the header is read, to tell a frame too
// large for the caller (NoRoom) from one that is not there (NotAFrame).
//
// Where the chunk's header and an index that held as a whole disagree on
// the size, the size after which the next chunk starts is the frame's: the
// index's is taken as it is (the same read brought its bytes); the header's
// (OtherSize, left in header_size) means the index is wrong at least there;
// after neither, the frame has no sound reading (Unreadable).
enum class ChunkCheck { NotAFrame, OtherSize, NoRoom, Read, Unreadable };

// Whether frame e's chunk, header and data, lies inside the frame list.
bool inside_frame_list(const AVI_file* avi, const AVI_frame_entry& e)
{
    return e.offset >= 8 && uint64_t{e.offset} + e.size <= avi->movi_end;
}

ChunkCheck read_frame_chunk(const AVI_file* avi, const AVI_frame_entry& e, uint8_t* buffer, uint32_t capacity,
                            uint32_t* header_size)
{
    if (!inside_frame_list(avi, e))
        return ChunkCheck::NotAFrame;
    const uint64_t chunk = e.offset - 8;
    const bool room = e.size <= capacity && e.size <= INT32_MAX && (e.size == 0 || buffer != nullptr);
    uint8_t head[8];
    if (!(room ? read_chunk(avi, chunk, head, buffer, e.size) : read_exact(avi, chunk, head, 8)))
        return ChunkCheck::NotAFrame;
    if (!tag_equal(head, avi->frame_tag, 3))
        return ChunkCheck::NotAFrame;
    if (!room)
        return uint64_t{e.offset} + e.size <= avi->file_size ? ChunkCheck::NoRoom : ChunkCheck::NotAFrame;
    *header_size = AVI_get_u32le(head + 4);
    if (*header_size == e.size)
        return ChunkCheck::Read;
    if (avi->chunks_walked)
        return ChunkCheck::NotAFrame;  // the table came from this header: the file changed since
    if (leads_to_chunk(avi, e.offset, e.size))
        return ChunkCheck::Read;
    return leads_to_chunk(avi, e.offset, *header_size) ? ChunkCheck::OtherSize : ChunkCheck::Unreadable;
}

// Whether entry e of an index that held finds its frame's chunk, as
// read_frame_chunk would, from the chunk's header alone.
bool entry_finds_its_chunk(const AVI_file* avi, const AVI_frame_entry& e)
{
    uint8_t head[8];
    if (!inside_frame_list(avi, e) || !read_exact(avi, e.offset - 8, head, 8) || !tag_equal(head, avi->frame_tag, 3))
        return false;
    return AVI_get_u32le(head + 4) == e.size || leads_to_chunk(avi, e.offset, e.size);
}

// Frame k's chunk is not where an index that held as a whole says: whether
// the index goes on right after it. The first later entry that finds its
// chunk says so (one read past a single damaged chunk); when none does, the
// index is wrong from frame k on. Each entry is asked at most once for the
// whole record, so damage anywhere costs at most a read per frame.
bool index_goes_on_after(AVI_file* avi, int32_t k)
{
    const auto count = static_cast<size_t>(avi->frame_count);
    if (avi->entries_found.size() != count)
        avi->entries_found.assign(count, EntryFound::Unasked);
    for (size_t j = static_cast<size_t>(k) + 1; j < count; ++j) {
        EntryFound& found = avi->entries_found[j];
        if (found == EntryFound::Unasked)
            found = entry_finds_its_chunk(avi, avi->frames[j]) ? EntryFound::Yes : EntryFound::No;
        if (found == EntryFound::Yes)
            return true;
    }
    // The last frame has no entry after it to disagree with: whatever is
    // wrong there is that frame's own.
    return static_cast<size_t>(k) + 1 >= count;
}

}  // namespace

AVI_file* AVI_open_for_reading(const char* path)
{
    AVI_file* avi = AVI_new_record(path, O_RDONLY, 1);
    if (avi == nullptr)
        return nullptr;
    int parsed;
    try {
        parsed = AVI_read_structure(avi);
    } catch (const std::bad_alloc&) {
        parsed = -1;
    }
    if (parsed != 0) {
        AVI_close_file(avi);
        return nullptr;
    }
    return avi;
}

int AVI_read_structure(AVI_file* avi)
{
    uint8_t head[12];
    if (!read_exact(avi, 0, head, 12) || !tag_equal(head, "RIFF") || !tag_equal(head + 8, "AVI "))
        return -1;

    std::vector<uint8_t> header_list;
    bool have_header_list = false;
    uint64_t pos = 12;
    while (read_exact(avi, pos, head, 8)) {
        if (head[0] == 0) {  // no tag starts with a zero byte
            const uint64_t after = past_zeros(avi, pos, avi->file_size);
            if (after == pos)
                break;
            pos = after;
            continue;
        }
        const uint64_t data = pos + 8;
        const uint32_t size = AVI_get_u32le(head + 4);
        const uint64_t n = padded(size);
        if (tag_equal(head, "LIST")) {
            uint8_t type[4];
            if (!read_exact(avi, data, type, 4))
                return -1;
            const uint64_t content = n >= 4 ? n - 4 : 0;
            if (tag_equal(type, "hdrl")) {
                if (data + 4 + content > avi->file_size)
                    return -1;  // the read would come back short
                header_list.resize(static_cast<size_t>(content));
                if (!read_exact(avi, data + 4, header_list.data(), content))
                    return -1;
                have_header_list = true;
            } else if (tag_equal(type, "movi") && data + 4 <= UINT32_MAX) {
                avi->movi_offset = static_cast<uint32_t>(data + 4);
                const uint64_t after = next_chunk(avi, data, size);
                if (list_ends_at(avi, after)) {
                    avi->movi_end = data + size;
                    pos = after;
                } else {
                    // The walk stops at the index, which this walk reads next.
                    pos = avi->movi_end = find_list_end(avi);
                }
                continue;
            }
        } else if (tag_equal(head, "idx1")) {
            const uint64_t entries = size / AVI_INDEX_ENTRY_BYTES;
            const uint64_t bytes = entries * AVI_INDEX_ENTRY_BYTES;
            avi->index = {};
            avi->index_count = avi->index_capacity = 0;
            // An index that the file ends inside was cut short with the clip:
            // the frames of its lost entries are still in the chunks, which
            // are walked as for a clip without an index.
            if (data + bytes <= avi->file_size) {
                avi->index_count = avi->index_capacity = static_cast<int32_t>(entries);
                avi->index.resize(static_cast<size_t>(bytes));
                if (!read_exact(avi, data, avi->index.data(), bytes))
                    return -1;
            }
        }
        // A list too short for its own type still ends after the type.
        pos = std::max(next_chunk(avi, data, size), tag_equal(head, "LIST") ? data + 4 : data);
    }

    if (!have_header_list)
        return -1;
    HeaderWalk walk = walk_header_list(header_list);
    header_list = {};
    if (!walk.video_found || !walk.format_found)
        return -1;
    avi->video_stream = walk.video_stream;
    avi->stream_kinds = std::move(walk.stream_kinds);
    avi->frame_tag[0] = static_cast<char>('0' + (walk.video_stream / 10) % 10);
    avi->frame_tag[1] = static_cast<char>('0' + walk.video_stream % 10);
    avi->frame_tag[2] = 'd';
    avi->frame_tag[3] = 'c';

    // Which base the index's offsets count from, tested on its first frame
    // entry: the fixed place of this layout's frame list, or wherever the
    // list's own tag lies. An index that fits neither, or does not hold as a
    // whole, is replaced by the chunks themselves.
    IndexKind kind = IndexKind::None;
    if (avi->index_count > 0) {
        int32_t first = 0;
        while (first < avi->index_count && !is_frame_entry(avi, first))
            ++first;
        if (first == avi->index_count)
            return -1;
        AVI_index_entry entry = AVI_index_entry_at(avi, first);
        if (read_exact(avi, uint32_t{entry.offset + AVI_MOVI_POSITION}, head, 8) && tag_equal(head, entry.chunk_id))
            kind = IndexKind::FromMovi;
        else if (read_exact(avi, uint32_t{entry.offset + avi->movi_offset - 4}, head, 8) &&
                 tag_equal(head, entry.chunk_id))
            kind = IndexKind::FromMoviList;
    }
    uint32_t chunk_base = AVI_MOVI_POSITION;
    if (kind == IndexKind::FromMoviList)
        chunk_base = avi->movi_offset - 4;
    int32_t listed = 0;  // frames the index lists, when it is not used
    if (kind == IndexKind::None || !index_holds(avi, chunk_base)) {
        for (int32_t k = 0; k < avi->index_count; ++k)
            listed += is_frame_entry(avi, k) ? 1 : 0;
        if (rebuild_index(avi) != 0)
            return -1;
        chunk_base = AVI_MOVI_POSITION;
        avi->chunks_walked = true;
    }
    if (build_frame_table(avi, chunk_base) != 0)
        return -1;
    // The frames an index lists beyond those the chunks give may be there,
    // where the walk could not reach them: they cannot be read, but they are
    // not past the clip's end.
    if (avi->frame_count < listed)
        avi->frames_cut_off = true;
    if (!avi->chunks_walked)
        avi->frames_read_by_index.assign(static_cast<size_t>(avi->frame_count), false);
    avi->read_position = 0;
    return 0;
}

int AVI_goto_frame(AVI_file* avi, int32_t n)
{
    if (avi == nullptr || !avi->is_reading || avi->frames.empty())
        return -1;
    avi->read_position = n < 0 ? 0 : n;
    return 0;
}

int32_t AVI_get_frame_size(AVI_file* avi, int32_t n)
{
    if (avi == nullptr || !avi->is_reading || avi->frames.empty())
        return -1;
    if (n < 0 || n >= avi->frame_count)
        return 0;
    return static_cast<int32_t>(std::min<uint32_t>(avi->frames[static_cast<size_t>(n)].size, INT32_MAX));
}

int32_t AVI_read_next_frame(AVI_file* avi, uint8_t* buffer, uint32_t capacity, int32_t* keyframe)
{
    if (avi == nullptr || !avi->is_reading || avi->frames.empty())
        return -1;
    for (;;) {
        if (avi->read_position < 0 || avi->read_position >= avi->frame_count)
            return -1;
        const auto n = static_cast<size_t>(avi->read_position);
        if (!avi->frames_damaged.empty() && avi->frames_damaged[n])
            return -1;
        AVI_frame_entry& e = avi->frames[n];
        *keyframe = e.flags == AVI_KEYFRAME_FLAG ? 1 : 0;
        uint32_t header_size = 0;
        const ChunkCheck check = read_frame_chunk(avi, e, buffer, capacity, &header_size);
        if (check == ChunkCheck::Read) {
            if (!avi->chunks_walked)
                avi->frames_read_by_index[n] = true;
            ++avi->read_position;
            return static_cast<int32_t>(e.size);
        }
        if (check == ChunkCheck::NoRoom || check == ChunkCheck::Unreadable || avi->chunks_walked)
            return -1;
        // The index held as a whole, but this frame's chunk is not as it
        // says. Where the index goes on after it, the damage is this
        // chunk's own and costs this frame only: a header whose size leads
        // to the next chunk gives the frame's size, any other damage makes
        // the frame unreadable. Otherwise the index is wrong from here on,
        // and the chunks are walked.
        if (index_goes_on_after(avi, avi->read_position)) {
            if (check == ChunkCheck::OtherSize) {
                e.size = header_size;  // the caller asks the size again
                continue;
            }
            if (avi->frames_damaged.empty())
                avi->frames_damaged.assign(static_cast<size_t>(avi->frame_count), false);
            avi->frames_damaged[n] = true;
            return -1;
        }
        rebuild_from_chunks(avi);
    }
}

}  // namespace reelkit
