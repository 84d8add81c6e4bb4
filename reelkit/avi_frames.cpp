// The frame table and its reads. Tolerant of what other AVI writers do (tags
// in any case, extra chunks and lists, the video stream not first, an index
// that is missing or counts from elsewhere, a clip in parts), and never
// trusts a size or offset from the file: nothing is allocated or read beyond
// the file's own length.
#include "avi_read.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace reelkit {

using namespace detail;

namespace {

uint64_t padded(uint32_t size)
{
    return uint64_t{size} + (size & 1u);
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

void take_video_stream(AVI_file* avi, HeaderWalk& walk)
{
    avi->video_stream = walk.video_stream;
    avi->stream_kinds = std::move(walk.stream_kinds);
    avi->frame_tag[0] = static_cast<char>('0' + (walk.video_stream / 10) % 10);
    avi->frame_tag[1] = static_cast<char>('0' + walk.video_stream % 10);
    avi->frame_tag[2] = 'd';
    avi->frame_tag[3] = 'c';
}

// Whether a frame list's size field can be taken: past any zeros, the index
// chunk or another RIFF stands, or the file ends, right where it says the
// list ends. A stale size that lands on a list or a JUNK chunk is no
// evidence, nor a size never written (0 or 4), one a few bytes off, one that
// reaches into the index or went round past 4 GiB.
bool list_ends_at(Cursor& c, uint64_t pos)
{
    const uint64_t file_size = c.avi()->file_size;
    if (pos > file_size)
        return false;
    uint8_t tag[4];
    if (pos < file_size && c.read(pos, tag, 1) && tag[0] == 0)
        pos = c.past_zeros(pos, file_size);
    if (pos == file_size)
        return true;
    // The index stands there even when the file ends inside its header.
    return c.read(pos, tag, 4) && (tag_equal(tag, "idx1") || tag_equal(tag, "RIFF"));
}

// Where a frame list whose size cannot be taken ends: at the index chunk or
// the RIFF that follows its frames, else at the file's end. Only that place
// is sought here, so a damaged chunk is stepped over by its size and zeros
// are passed.
uint64_t find_list_end(Cursor& c, uint64_t pos)
{
    const uint64_t file_size = c.avi()->file_size;
    uint8_t head[8];
    for (;;) {
        switch (next_step(c, pos, file_size, head)) {
        case Step::Chunk:
        case Step::Damaged:
            pos = is_list(head) ? pos + 12 : next_chunk(c, pos + 8, size_of(head));
            break;
        case Step::ZeroGap: {
            const uint64_t after = c.past_zeros(pos, file_size);
            if (after <= pos)
                return file_size;
            pos = after;
            break;
        }
        case Step::End:
            return std::min(pos, file_size);
        default:
            return file_size;
        }
    }
}

// A frame list's place, from its header; where it ends is decided below.
AVI_frame_list frame_list_at(uint64_t riff, uint64_t data, uint32_t size)
{
    AVI_frame_list list{};
    list.begin = data + 4;
    // A size a recorder never wrote claims nothing.
    list.claim = size == AVI_SIZE_PLACEHOLDER ? list.begin : data + size;
    // A chunk of a part lies within its RIFF, whose size has 32 bits. For
    // the first part the frame table's offsets have 32 bits too.
    list.reach = riff == 0 ? UINT32_MAX : riff + 8 + UINT32_MAX;
    return list;
}

// The first frame list's walk, where one had to find where the list ends.
enum class FirstWalk { None, Held, Broke };

// Where the first frame list ends, when its size cannot be taken, found by
// walking its chunks as the frame table is walked: its frames on the way are
// proven as they come, so a clip without an index is walked once. Where the
// chain breaks, the list's end is sought on from there.
uint64_t walk_to_list_end(AVI_file* avi, Cursor& c, AVI_frame_list list, FirstWalk& walked)
{
    const uint64_t file_size = avi->file_size;
    list.end = file_size;
    const ListWalk walk = walk_list(avi, c, list, list.begin);
    walked = walk.clean ? FirstWalk::Held : FirstWalk::Broke;
    if (walk.clean)
        return walk.step == Step::ZeroTail ? file_size : std::min(walk.pos, file_size);
    // Zeros right before the index or the next RIFF lie at the list's end,
    // where they break nothing.
    if (walk.step == Step::ZeroGap) {
        const uint64_t after = c.past_zeros(walk.pos, file_size);
        uint8_t tag[4];
        if (after > walk.pos && c.read(after, tag, 4) && (tag_equal(tag, "idx1") || tag_equal(tag, "RIFF"))) {
            walked = FirstWalk::Held;
            return after;
        }
    }
    return find_list_end(c, walk.pos);
}

// Reads the index's whole entries: an index that the file ends inside, or
// whose size is past the file's, keeps those it has.
void read_index(AVI_file* avi, uint64_t data, uint32_t size)
{
    const uint64_t room = data <= avi->file_size ? avi->file_size - data : 0;
    const uint64_t entries = std::min<uint64_t>(size, room) / AVI_INDEX_ENTRY_BYTES;
    const uint64_t bytes = entries * AVI_INDEX_ENTRY_BYTES;
    avi->index.resize(static_cast<size_t>(bytes));
    if (read_exact(avi, data, avi->index.data(), bytes))
        avi->index_count = avi->index_capacity = static_cast<int32_t>(entries);
    else
        avi->index.clear();
}

// The frames after the index's last come from a walk on from its chunk,
// which its header must confirm first; a clip that ends right after it costs
// no read of it.
void walk_on_from_index(AVI_file* avi, Cursor& c)
{
    AVI_frame_entry& last = avi->frames.back();
    uint64_t pos = next_chunk(c, last.offset, last.size);
    uint8_t head[8];
    if (avi->lists.size() == 1 && next_step(c, pos, avi->lists.front().end, head) == Step::End)
        return;
    const std::optional<uint32_t> size = confirmed_size(avi, c, static_cast<int32_t>(avi->frames.size() - 1));
    if (!size) {
        avi->frames_cut_off = true;  // what follows cannot be numbered
        return;
    }
    last.size = *size;
    last.proof = FrameProof::Proven;
    walk_frames(avi, c, 0, next_chunk(c, last.offset, last.size));
}

void set_frame_count(AVI_file* avi, size_t listed)
{
    // Frames an index lists beyond those the chunks give may be there, where
    // the walk could not reach them: they cannot be read, but they are not
    // past the clip's end.
    if (avi->frames.size() < listed)
        avi->frames_cut_off = true;
    avi->frame_count = static_cast<int32_t>(avi->frames.size());
}

// The index is wrong from frame n on: no later entry finds its chunk. The
// frames from there on come from a walk on from the last frame before it
// whose chunk confirms its entry, or from the list's start.
void walk_on_from_before(AVI_file* avi, int32_t n)
{
    Cursor c(avi);
    int32_t m = n - 1;
    std::optional<uint32_t> size;
    while (m >= 0 && !(size = confirmed_size(avi, c, m)))
        --m;
    uint64_t from = avi->lists.front().begin;
    if (m >= 0) {
        AVI_frame_entry& e = avi->frames[static_cast<size_t>(m)];
        e.size = *size;
        e.proof = FrameProof::Proven;
        from = next_chunk(c, e.offset, e.size);
    }
    const size_t listed = avi->frames.size();
    avi->frames.resize(static_cast<size_t>(m + 1));
    avi->entries_found.clear();
    avi->next_unrefuted.clear();
    walk_frames(avi, c, 0, from);
    set_frame_count(avi, listed);
}

// Frame n's entry does not find its chunk while the next one does: the one
// whole frame between the frame before and the next, if there is exactly
// one, is n's.
std::optional<FoundChunk> frame_between_neighbours(AVI_file* avi, int32_t n)
{
    const auto next = static_cast<size_t>(n) + 1;
    if (next >= avi->frames.size() || avi->entries_found.size() <= next || avi->entries_found[next] != EntryFound::Yes)
        return std::nullopt;
    Cursor c(avi);
    uint64_t from = avi->lists.front().begin;
    if (n > 0) {
        const std::optional<uint32_t> size = confirmed_size(avi, c, n - 1);
        if (!size)
            return std::nullopt;
        from = next_chunk(c, avi->frames[static_cast<size_t>(n) - 1].offset, *size);
    }
    return only_frame_between(c, from, avi->frames[next].offset - 8);
}

// Reads the 8 bytes of a chunk's header into head and the n bytes of its data
// into data, with one system call where the file gives them whole.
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

enum class Outcome { Read, NoRoom, Failed, TableChanged };

// One try at frame n: its chunk read with its data where the buffer has room,
// checked against the table, and where it disagrees with an entry of the
// index, what the file proves put in the table's place.
Outcome read_frame(AVI_file* avi, int32_t n, uint8_t* buffer, uint32_t capacity)
{
    AVI_frame_entry& e = avi->frames[static_cast<size_t>(n)];
    if (e.proof == FrameProof::Lost)
        return Outcome::Failed;
    const bool listed = e.proof == FrameProof::Listed;
    const uint64_t bound = listed ? avi->lists.front().end : avi->file_size;
    const bool room = e.size <= capacity && e.size <= INT32_MAX && (e.size == 0 || buffer != nullptr);
    uint8_t head[8];
    const bool inside = e.offset >= 8 && e.offset + e.size <= bound;
    const bool have_head = inside && (room ? read_chunk(avi, e.offset - 8, head, buffer, e.size)
                                           : read_exact(avi, e.offset - 8, head, 8));
    Cursor c(avi);
    const ChunkCheck check = have_head ? check_chunk(c, e, head) : ChunkCheck::NotAFrame;
    if (check == ChunkCheck::Read || check == ChunkCheck::TagOff) {
        if (!room)
            return Outcome::NoRoom;
        e.proof = FrameProof::Proven;
        return Outcome::Read;
    }
    if (!listed || check == ChunkCheck::Unreadable)
        return Outcome::Failed;
    // The index held as a whole, but this frame's chunk is not as it says.
    // Where the index goes on after it, the damage is this frame's or its
    // entry's own, and costs this frame at most; otherwise the index is
    // wrong from here on.
    if (!index_goes_on_after(avi, n)) {
        walk_on_from_before(avi, n);
        return Outcome::TableChanged;
    }
    if (check == ChunkCheck::OtherSize) {
        e.size = size_of(head);  // the caller asks the size again
        return Outcome::TableChanged;
    }
    if (const std::optional<FoundChunk> only = frame_between_neighbours(avi, n)) {
        e.offset = only->data;
        e.size = only->size;
        return Outcome::TableChanged;
    }
    e.proof = FrameProof::Lost;
    return Outcome::Failed;
}

// A record opened for reading has a frame table, though a read that finds
// the index wrong may leave no frame in it that the file proves: its frames
// are then outside the table, as past its end.
bool is_reading_record(const AVI_file* avi)
{
    return avi != nullptr && avi->is_reading;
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

    Cursor c(avi);
    HeaderWalk streams;
    FirstWalk first_walk = FirstWalk::None;
    bool have_header_list = false, have_index = false;
    uint64_t riff = 0;  // where the part being walked starts
    uint64_t pos = 12;
    while (c.read(pos, head, 8)) {
        if (head[0] == 0) {  // no tag starts with a zero byte
            const uint64_t after = c.past_zeros(pos, avi->file_size);
            if (after == pos)
                break;
            pos = after;
            continue;
        }
        const uint64_t data = pos + 8;
        const uint32_t size = size_of(head);
        if (tag_equal(head, "RIFF")) {
            // A part that continues the clip past 1 GiB is walked into; any
            // other RIFF is another recording, which this one never takes.
            uint8_t form[4];
            if (!c.read(data, form, 4) || !tag_equal(form, "AVIX"))
                break;
            riff = pos;
            pos = data + 4;
            continue;
        }
        if (is_list(head)) {
            uint8_t type[4];
            if (!c.read(data, type, 4))
                return -1;
            const uint64_t content = padded(size) >= 4 ? padded(size) - 4 : 0;
            if (tag_equal(type, "hdrl") && !have_header_list) {
                if (data + 4 + content > avi->file_size)
                    return -1;  // the read would come back short
                std::vector<uint8_t> header_list(static_cast<size_t>(content));
                if (!read_exact(avi, data + 4, header_list.data(), content))
                    return -1;
                have_header_list = true;
                streams = walk_header_list(header_list);
                if (streams.video_found)
                    take_video_stream(avi, streams);
            } else if (tag_equal(type, "movi") && (riff != 0 || data + 4 <= UINT32_MAX)) {
                AVI_frame_list list = frame_list_at(riff, data, size);
                const uint64_t after = next_chunk(c, data, size);
                if (after >= list.begin && list_ends_at(c, after))
                    list.end = after;
                else if (avi->lists.empty() && streams.video_found && streams.format_found)
                    list.end = walk_to_list_end(avi, c, list, first_walk);
                else
                    list.end = find_list_end(c, list.begin);
                avi->lists.push_back(list);
                pos = list.end;  // the index, when there is one, is read next
                continue;
            }
        } else if (tag_equal(head, "idx1") && riff == 0 && !have_index) {
            read_index(avi, data, size);
            have_index = true;
        }
        // A list too short for its own type still ends after the type.
        pos = std::max(next_chunk(c, data, size), is_list(head) ? data + 4 : data);
    }

    if (!have_header_list || !streams.video_found || !streams.format_found)
        return -1;
    if (avi->lists.empty())
        return -1;  // no frame list: no frames
    avi->movi_offset = static_cast<uint32_t>(avi->lists.front().begin);

    // The frames a walk to the first list's end proved stand where no index
    // holds.
    std::vector<AVI_frame_entry> walked = std::move(avi->frames);
    avi->frames.clear();
    if (frames_from_index(avi)) {
        walk_on_from_index(avi, c);
    } else if (first_walk == FirstWalk::None) {
        // An index that is missing, or does not hold from either base, is
        // replaced by the chunks themselves.
        walk_frames(avi, c, 0, avi->lists.front().begin);
    } else {
        avi->frames = std::move(walked);
        if (first_walk == FirstWalk::Held)
            walk_frames(avi, c, 1, 0);
        else
            avi->frames_cut_off = true;
    }
    set_frame_count(avi, frame_entries(avi).size());
    if (avi->frame_count == 0)
        return -1;
    avi->read_position = 0;
    return 0;
}

int AVI_goto_frame(AVI_file* avi, int32_t n)
{
    if (!is_reading_record(avi))
        return -1;
    avi->read_position = n < 0 ? 0 : n;
    return 0;
}

int32_t AVI_get_frame_size(AVI_file* avi, int32_t n)
{
    if (!is_reading_record(avi))
        return -1;
    if (n < 0 || n >= avi->frame_count)
        return 0;
    return static_cast<int32_t>(std::min<uint32_t>(avi->frames[static_cast<size_t>(n)].size, INT32_MAX));
}

int32_t AVI_read_next_frame(AVI_file* avi, uint8_t* buffer, uint32_t capacity, int32_t* keyframe)
{
    if (!is_reading_record(avi))
        return -1;
    try {
        // A table that changes for this frame changes it to what the file
        // proves, which the next try reads as it is: a few tries at most.
        for (int attempt = 0; attempt < 4; ++attempt) {
            const int32_t n = avi->read_position;
            if (n < 0 || n >= avi->frame_count)
                return -1;
            const AVI_frame_entry& e = avi->frames[static_cast<size_t>(n)];
            *keyframe = e.flags == AVI_KEYFRAME_FLAG ? 1 : 0;
            switch (read_frame(avi, n, buffer, capacity)) {
            case Outcome::Read:
                if (!avi->entries_found.empty())
                    avi->entries_found[static_cast<size_t>(n)] = EntryFound::Yes;
                ++avi->read_position;
                return static_cast<int32_t>(e.size);
            case Outcome::TableChanged:
                continue;
            default:
                return -1;
            }
        }
    } catch (const std::bad_alloc&) {
    }
    return -1;
}

}  // namespace reelkit
