// Reading side of the container. Tolerant of what other AVI writers do (tags in
// any case, extra chunks and lists, the video stream not first, an index that
// is missing or counts from elsewhere), and never trusts a size or offset from
// the file: nothing is allocated or read beyond the file's own length.
#include "avi_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

// Where the chunk after one of `size` bytes of data from `data` on begins.
// Writers put a pad byte after odd-sized data, but a camera may not: when the
// padded place holds no chunk and the place right after the data does, the
// data has no pad byte.
uint64_t next_chunk(const AVI_file* avi, uint64_t data, uint32_t size)
{
    const uint64_t end = data + size;
    if ((size & 1u) == 0 || chunk_tag_at(avi, end + 1) || !chunk_tag_at(avi, end))
        return end + (size & 1u);
    return end;
}

struct HeaderWalk {
    bool video_found = false;
    bool format_found = false;
    int32_t video_stream = 0;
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

enum class Next { Chunk, End, Broken };

// The next chunk from pos on, before `end`: runs of zero bytes are passed;
// pos is left on the chunk (its tag and size in head, a list's included), on
// `end` when only zeros come before it (End), or on the bytes that are no
// chunk, or hold one cut by `end` or unreadable (Broken).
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
        return avail == 8 && is_chunk_tag(head) ? Next::Chunk : Next::Broken;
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
// clip's end is found only where the list or the file ends; wherever else
// the walk has to stop, the frames from there on cannot be read
// (frames_cut_off): at bytes that are no chunk, whose chunk before them gave
// a size that leads nowhere and is dropped too; at a chunk running past the
// list, which is listed but cannot be read; at a chunk whose data would lie
// past what the 32-bit frame table holds.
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
        if (next == Next::Broken) {
            if (led_here)
                --avi->index_count;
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

enum class Space { Clear, HoldsFrame, Broken };

// Walks the chunks from pos on up to `to`, which lie between two frames of
// an index, or after its last: Clear when they hold no frame of the video
// stream, pos then at or past `to` (exactly at it when the chunks end where
// the next frame starts); HoldsFrame, a frame the index leaves out; Broken,
// bytes that are no chunk.
Space walk_space(const AVI_file* avi, uint64_t& pos, uint64_t to)
{
    uint8_t head[8];
    for (;;) {
        const Next next = next_chunk_before(avi, pos, to, head);
        if (next != Next::Chunk)
            return next == Next::End ? Space::Clear : Space::Broken;
        if (tag_equal(head, "LIST")) {
            pos += 12;
            continue;
        }
        if (is_video_chunk(avi, head))
            return Space::HoldsFrame;
        pos = next_chunk(avi, pos + 8, AVI_get_u32le(head + 4));
    }
}

// Whether the chunks from `from` up to `to` hold no frame and end exactly at
// `to`, as the space between two index entries must.
bool gap_holds_no_frame(const AVI_file* avi, uint64_t from, uint64_t to)
{
    uint64_t pos = from;
    return walk_space(avi, pos, to) == Space::Clear && pos == to;
}

// The index checked as a whole, before any frame is taken through it: its
// frames lie inside the frame list in increasing order without overlapping,
// the first on the list's first frame chunk, and what lies between two of
// them, or after the last, holds no frame chunk. Only those spaces are read,
// and a clip written without any has none. Bytes after the last frame that
// are no chunk leave the index its frames, but what may follow them cannot
// be read.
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
            if (chunk < avi->movi_offset || (chunk != avi->movi_offset && !gap_holds_no_frame(avi, avi->movi_offset, chunk)))
                return false;
        } else {
            if (chunk < after_last)
                return false;  // out of order, or overlapping the frame before
            // Right after the frame before, with or without its pad byte.
            const bool adjacent = chunk == after_last || ((last_size & 1u) != 0 && chunk == after_last + 1);
            if (!adjacent && !gap_holds_no_frame(avi, next_chunk(avi, last_data, last_size), chunk))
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
    if (tail == Space::Broken)
        avi->frames_cut_off = true;
    return tail != Space::HoldsFrame;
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
// large for the caller (NoRoom) from a table that is wrong.
//
// Where the chunk's header and an index that held as a whole disagree on
// the size, the size after which the next chunk starts is the frame's: the
// index's is taken as it is (the same read brought its bytes); the header's
// means the index is wrong (Wrong); after neither, the frame has no sound
// reading (Unreadable).
enum class ChunkCheck { Wrong, NoRoom, Read, Unreadable };

ChunkCheck read_frame_chunk(const AVI_file* avi, const AVI_frame_entry& e, uint8_t* buffer, uint32_t capacity)
{
    if (e.offset < 8 || uint64_t{e.offset} + e.size > avi->movi_end)
        return ChunkCheck::Wrong;  // not inside the frame list
    const uint64_t chunk = e.offset - 8;
    const bool room = e.size <= capacity && e.size <= INT32_MAX && (e.size == 0 || buffer != nullptr);
    uint8_t head[8];
    if (!(room ? read_chunk(avi, chunk, head, buffer, e.size) : read_exact(avi, chunk, head, 8)))
        return ChunkCheck::Wrong;
    if (!tag_equal(head, avi->frame_tag, 3))
        return ChunkCheck::Wrong;
    if (!room)
        return uint64_t{e.offset} + e.size <= avi->file_size ? ChunkCheck::NoRoom : ChunkCheck::Wrong;
    const uint32_t claimed = AVI_get_u32le(head + 4);
    if (claimed == e.size)
        return ChunkCheck::Read;
    if (avi->chunks_walked)
        return ChunkCheck::Wrong;  // the table came from this header: the file changed since
    if (leads_to_chunk(avi, e.offset, e.size))
        return ChunkCheck::Read;
    return leads_to_chunk(avi, e.offset, claimed) ? ChunkCheck::Wrong : ChunkCheck::Unreadable;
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
                avi->movi_end = std::max(data + 4, std::min(data + size, avi->file_size));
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
    avi->frame_tag[0] = static_cast<char>('0' + (walk.video_stream / 10) % 10);
    avi->frame_tag[1] = static_cast<char>('0' + walk.video_stream % 10);
    avi->frame_tag[2] = 'd';
    avi->frame_tag[3] = 'c';

    // Which base the index's offsets count from, tested on its first frame
    // entry. An index that fits neither, or does not hold as a whole, is
    // replaced by the chunks themselves.
    IndexKind kind = IndexKind::None;
    if (avi->index_count > 0) {
        int32_t first = 0;
        while (first < avi->index_count && !is_frame_entry(avi, first))
            ++first;
        if (first == avi->index_count)
            return -1;
        AVI_index_entry entry = AVI_index_entry_at(avi, first);
        const uint32_t p = entry.offset + AVI_MOVI_POSITION;
        if (read_exact(avi, p, head, 8) && tag_equal(head, entry.chunk_id))
            kind = IndexKind::FromMovi;
        else if (read_exact(avi, uint32_t{p + avi->movi_offset - 4}, head, 8) && tag_equal(head, entry.chunk_id))
            kind = IndexKind::FromMoviList;
    }
    uint32_t chunk_base = AVI_MOVI_POSITION;
    if (kind == IndexKind::FromMoviList)
        chunk_base += avi->movi_offset - 4;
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
        const AVI_frame_entry& e = avi->frames[static_cast<size_t>(avi->read_position)];
        *keyframe = e.flags == AVI_KEYFRAME_FLAG ? 1 : 0;
        const ChunkCheck check = read_frame_chunk(avi, e, buffer, capacity);
        if (check == ChunkCheck::Read) {
            if (!avi->chunks_walked)
                avi->frames_read_by_index[static_cast<size_t>(avi->read_position)] = true;
            ++avi->read_position;
            return static_cast<int32_t>(e.size);
        }
        if (check != ChunkCheck::Wrong || avi->chunks_walked)
            return -1;
        rebuild_from_chunks(avi);
    }
}

}  // namespace reelkit
