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

bool all_zero(const uint8_t* bytes, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

// Where the run of zero bytes from pos on ends: the next byte that is not
// zero, or the end of the file. Such a run (a file made longer than its data,
// a region never written) holds no chunk, and walked as chunks of tag 0 and
// size 0 it would cost a read per 8 bytes: minutes for a gigabyte. A chunk
// tag never starts with a zero byte, so the walk goes on where the run ends.
uint64_t past_zeros(const AVI_file* avi, uint64_t pos)
{
    // Holes read as zeros and need not be read at all.
    const off_t data = lseek(avi->fd, static_cast<off_t>(pos), SEEK_DATA);
    if (data < 0 && errno == ENXIO)
        return avi->file_size;
    if (data > static_cast<off_t>(pos))
        pos = static_cast<uint64_t>(data);
    std::vector<uint8_t> block(64 * 1024);
    while (pos < avi->file_size) {
        const uint64_t want = std::min<uint64_t>(block.size(), avi->file_size - pos);
        const uint64_t got = read_at(avi->fd, pos, block.data(), want);
        if (got == 0)
            break;
        uint8_t* end = block.data() + got;
        const uint8_t* hit = std::find_if(block.data(), end, [](uint8_t b) { return b != 0; });
        if (hit != end)
            return pos + static_cast<uint64_t>(hit - block.data());
        pos += got;
    }
    return avi->file_size;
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

// Replaces the index with one entry per stream chunk found after "movi". A
// chunk whose data would lie past what the 32-bit frame table holds ends the
// walk: nothing from there on can be addressed.
int rebuild_index(AVI_file* avi)
{
    avi->index_count = 0;
    avi->frames_cut_off = false;
    if (avi->movi_offset == 0)
        return 0;  // no frame list to walk
    uint64_t pos = avi->movi_offset;
    uint8_t head[8];
    while (read_exact(avi, pos, head, 8)) {
        if (all_zero(head, 8)) {
            pos = past_zeros(avi, pos);
            continue;
        }
        if (pos + 8 > UINT32_MAX) {
            avi->frames_cut_off = true;
            break;
        }
        pos += 8;
        if (tag_equal(head, "LIST")) {
            pos += 4;
            continue;
        }
        uint32_t size = AVI_get_u32le(head + 4);
        if (is_stream_chunk(head) &&
            AVI_append_index_entry(avi, reinterpret_cast<const char*>(head), 0, static_cast<uint32_t>(pos - 8), size) != 0)
            return -1;
        pos = next_chunk(avi, pos, size);
    }
    return 0;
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
        avi->frames_cut_off = false;
        return;
    }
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
enum class ChunkCheck { Wrong, NoRoom, Read };

ChunkCheck read_frame_chunk(const AVI_file* avi, const AVI_frame_entry& e, uint8_t* buffer, uint32_t capacity)
{
    if (e.offset < 8)
        return ChunkCheck::Wrong;
    const uint64_t chunk = e.offset - 8;
    const bool room = e.size <= capacity && e.size <= INT32_MAX && (e.size == 0 || buffer != nullptr);
    uint8_t head[8];
    if (!(room ? read_chunk(avi, chunk, head, buffer, e.size) : read_exact(avi, chunk, head, 8)))
        return ChunkCheck::Wrong;
    if (!tag_equal(head, avi->frame_tag, 3) || AVI_get_u32le(head + 4) != e.size)
        return ChunkCheck::Wrong;
    if (!room)
        return uint64_t{e.offset} + e.size <= avi->file_size ? ChunkCheck::NoRoom : ChunkCheck::Wrong;
    return ChunkCheck::Read;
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
        if (all_zero(head, 8)) {
            pos = past_zeros(avi, pos);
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
    // entry; an index that fits neither, or points outside the file, is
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
    if (kind == IndexKind::None) {
        if (rebuild_index(avi) != 0)
            return -1;
        kind = IndexKind::FromMovi;
        avi->chunks_walked = true;
    }
    uint32_t chunk_base = AVI_MOVI_POSITION;
    if (kind == IndexKind::FromMoviList)
        chunk_base += avi->movi_offset - 4;
    if (build_frame_table(avi, chunk_base) != 0)
        return -1;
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
        if (check == ChunkCheck::NoRoom || avi->chunks_walked)
            return -1;
        rebuild_from_chunks(avi);
    }
}

}  // namespace reelkit
