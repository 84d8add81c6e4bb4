// Chunks and walks: what a tag is, where the next chunk starts, and the one
// step of every walk over a frame list, which alone decides what breaks a
// chain of chunks.
#include "avi_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace reelkit::detail {

namespace {

char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_digit(uint8_t c)
{
    return c >= '0' && c <= '9';
}

bool is_letter(uint8_t c)
{
    c = static_cast<uint8_t>(ascii_lower(static_cast<char>(c)));
    return c >= 'a' && c <= 'z';
}

bool is_printable(uint8_t b)
{
    return b >= 0x20 && b <= 0x7E;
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

// The stream of a tag of two digits and two letters ("01wb" is 1), or -1.
int stream_of(const uint8_t* t)
{
    if (!(is_digit(t[0]) && is_digit(t[1]) && is_letter(t[2]) && is_letter(t[3])))
        return -1;
    return (t[0] - '0') * 10 + (t[1] - '0');
}

// A tag as one word, its letters in lower case: a walk compares every chunk's
// tag with several, and comparing words costs a walk over millions of small
// chunks a few nanoseconds each.
uint32_t tag_word(const uint8_t* t)
{
    const uint32_t word = uint32_t{t[0]} | uint32_t{t[1]} << 8 | uint32_t{t[2]} << 16 | uint32_t{t[3]} << 24;
    // Each byte from 'A' to 'Z' gains 0x20; the sums stay within their bytes.
    const uint32_t low = word & 0x7F7F7F7Fu;
    const uint32_t upper = (low + 0x3F3F3F3Fu) & ~(low + 0x25252525u) & ~word & 0x80808080u;
    return word | upper >> 2;
}

constexpr uint32_t word_of(const char (&name)[5])
{
    return uint32_t{static_cast<uint8_t>(name[0])} | uint32_t{static_cast<uint8_t>(name[1])} << 8 |
           uint32_t{static_cast<uint8_t>(name[2])} << 16 | uint32_t{static_cast<uint8_t>(name[3])} << 24;
}

constexpr uint32_t kTypeHalf = 0xFFFF0000u;

bool is_index_form(const uint8_t* t)
{
    return (tag_word(t) & 0xFFFFu) == (word_of("ix00") & 0xFFFFu) && is_digit(t[2]) && is_digit(t[3]);
}

// The video stream's tag as a word ("00dc").
uint32_t video_word(const AVI_file* avi)
{
    return tag_word(reinterpret_cast<const uint8_t*>(avi->frame_tag));
}

// A chunk of the given stream of a type that stream cannot have, or of a
// stream the header list does not declare: as likely a frame damaged in place
// as anything else.
bool is_foreign_to_its_stream(const AVI_file* avi, const uint8_t* t)
{
    const int stream = stream_of(t);
    if (stream < 0)
        return false;
    if (static_cast<size_t>(stream) >= avi->stream_kinds.size())
        return true;
    const uint32_t type = tag_word(t) & kTypeHalf;
    switch (avi->stream_kinds[static_cast<size_t>(stream)]) {
    case 'v':
        return type != (word_of("00dc") & kTypeHalf) && type != (word_of("00db") & kTypeHalf) &&
               type != (word_of("00pc") & kTypeHalf);
    case 'a':
        return type != (word_of("00wb") & kTypeHalf);
    default:
        return false;
    }
}

bool one_bit_off(uint32_t word, uint32_t video)
{
    const uint32_t off = word ^ video;
    return off != 0 && (off & (off - 1)) == 0;
}

bool is_chunk_word(uint32_t word, const uint8_t* t)
{
    if (word == word_of("list") || word == word_of("junk") || word == word_of("idx1") || word == word_of("riff"))
        return true;
    return stream_of(t) >= 0 || is_index_form(t);
}

// A tag that can start a chunk where one is expected: a list, a RIFF, a JUNK
// or index chunk, or a stream's chunk ("00dc", "01wb", "ix00"). A tag read
// one byte off (three characters of one and a byte of its size, or a pad
// byte and three characters) never passes.
bool is_chunk_tag(const uint8_t* t)
{
    return is_chunk_word(tag_word(t), t);
}

// Whether the chunk header `head` at pos starts a chunk that a walk up to
// `end` takes: any tag of four printable characters ("PAD ", "indx", a JUNK
// tag with a flipped bit) with a size that fits before `end`. A chunk of the
// strict set is that chunk whatever its size: one running past `end` is a
// chunk cut short. The strict set alone decides between two readings of the
// same bytes (a pad byte or none, which of two sizes is right).
bool is_walkable_chunk(uint32_t word, const uint8_t* head, uint64_t pos, uint64_t end)
{
    if (is_chunk_word(word, head))
        return true;
    return std::all_of(head, head + 4, is_printable) && pos + 8 + uint64_t{size_of(head)} <= end;
}

bool chunk_tag_at(Cursor& c, uint64_t pos)
{
    uint8_t tag[4];
    return c.read(pos, tag, 4) && is_chunk_tag(tag);
}

// A window as large as this is read where a walk goes on from the window
// before; a jump elsewhere reads a page or so, enough for a chunk header and
// a few small chunks after it.
constexpr size_t kWindow = 64 * 1024;
constexpr size_t kJump = 4 * 1024;

}  // namespace

bool tag_equal(const void* a, const char* b, int count)
{
    const auto* p = static_cast<const char*>(a);
    for (int i = 0; i < count; ++i)
        if (ascii_lower(p[i]) != ascii_lower(b[i]))
            return false;
    return true;
}



bool is_video_frame(const AVI_file* avi, const uint8_t* tag)
{
    return ((tag_word(tag) ^ video_word(avi)) & 0xFFFFFFu) == 0;
}

bool is_one_bit_off_video(const AVI_file* avi, const uint8_t* t)
{
    return one_bit_off(tag_word(t), video_word(avi));
}

bool is_list(const uint8_t* head)
{
    return tag_word(head) == word_of("list");
}

uint32_t size_of(const uint8_t* head)
{
    return AVI_get_u32le(head + 4);
}


bool read_exact(const AVI_file* avi, uint64_t pos, void* buffer, uint64_t n)
{
    if (pos > avi->file_size || n > avi->file_size - pos)
        return false;
    return read_at(avi->fd, pos, buffer, n) == n;
}

bool Cursor::fill(uint64_t pos)
{
    const bool onward = pos >= at_ && pos <= at_ + length_ + kJump;
    if (window_.empty())
        window_.resize(kWindow);
    at_ = pos;
    length_ = pos < avi_->file_size
                  ? static_cast<size_t>(read_at(avi_->fd, pos, window_.data(),
                                                std::min<uint64_t>(onward ? kWindow : kJump, avi_->file_size - pos)))
                  : 0;
    return length_ > 0;
}

size_t Cursor::peek_past_window(uint64_t pos, uint8_t* out, size_t n)
{
    if (!fill(pos))
        return 0;
    const size_t have = static_cast<size_t>(std::min<uint64_t>(n, at_ + length_ - pos));
    std::memcpy(out, window_.data() + (pos - at_), have);
    return have;
}

uint64_t Cursor::past_zeros(uint64_t pos, uint64_t end)
{
    while (pos < end) {
        if (!(pos >= at_ && pos < at_ + length_)) {
            // Holes read as zeros and need not be read at all. The next data
            // is asked for at each window, since a run that starts in written
            // zeros may go on into a hole.
            const off_t data = lseek(avi_->fd, static_cast<off_t>(pos), SEEK_DATA);
            if (data < 0 && errno == ENXIO)
                return end;
            if (data > static_cast<off_t>(pos))
                pos = std::min(static_cast<uint64_t>(data), end);
            if (pos >= end)
                return end;
            if (!fill(pos))
                return pos;
        }
        const uint8_t* from = window_.data() + (pos - at_);
        const uint8_t* last = window_.data() + std::min<uint64_t>(length_, end - at_);
        const uint8_t* hit = std::find_if(from, last, [](uint8_t b) { return b != 0; });
        pos = at_ + static_cast<uint64_t>(hit - window_.data());
        if (hit != last)
            return pos;
    }
    return end;
}

// Writers put a pad byte after odd-sized data, but a camera may not: when the
// padded place holds no chunk and the place right after the data does, the
// data has no pad byte. The file's last byte after odd data is its pad byte
// only when it is zero: any other is the first byte of a chunk header that
// the file was cut inside.
uint64_t next_chunk(Cursor& c, uint64_t data, uint32_t size)
{
    const uint64_t end = data + size;
    if ((size & 1u) == 0)
        return end;
    if (end + 1 == c.avi()->file_size) {
        uint8_t last = 0;
        return c.read(end, &last, 1) && last != 0 ? end : end + 1;
    }
    if (chunk_tag_at(c, end + 1) || !chunk_tag_at(c, end))
        return end + 1;
    return end;
}

bool leads_to_chunk(Cursor& c, uint64_t data, uint32_t size, uint64_t list_end)
{
    const uint64_t end = data + size;
    const bool odd = (size & 1u) != 0;
    if (end == list_end || (odd && end + 1 == list_end))
        return true;
    if (end > list_end)
        return false;
    return chunk_tag_at(c, end) || (odd && chunk_tag_at(c, end + 1));
}


Step next_step(Cursor& c, uint64_t& pos, uint64_t end, uint8_t* head)
{
    const AVI_file* avi = c.avi();
    for (;;) {
        if (pos >= end)
            return Step::End;
        const auto avail = static_cast<size_t>(std::min<uint64_t>(8, end - pos));
        if (c.peek(pos, head, avail) != avail)
            return Step::NoChunk;
        if (head[0] == 0) {
            // No tag starts with a zero byte. Fewer zeros than a chunk
            // header can hide no chunk, and are passed.
            const auto* nonzero = std::find_if(head, head + avail, [](uint8_t b) { return b != 0; });
            if (nonzero != head + avail) {
                pos += static_cast<uint64_t>(nonzero - head);
                continue;
            }
            // All that is left before `end`, or 8 zeros at least.
            const uint64_t after = c.past_zeros(pos, end);
            if (after == pos)
                return Step::NoChunk;
            if (after < end)
                return Step::ZeroGap;
            if (c.past_zeros(end, avi->file_size) == avi->file_size)
                return Step::ZeroTail;
            pos = end;
            return Step::End;
        }
        const uint32_t word = avail >= 4 ? tag_word(head) : 0;
        if (word == word_of("idx1") || word == word_of("riff"))
            return Step::End;
        if (avail < 8) {
            const bool tag_so_far = std::all_of(head, head + std::min<size_t>(avail, 4), is_printable);
            return pos + avail == avi->file_size && tag_so_far ? Step::Cut : Step::NoChunk;
        }
        if (is_foreign_to_its_stream(avi, head) || one_bit_off(word, video_word(avi)))
            return Step::Damaged;
        return is_walkable_chunk(word, head, pos, end) ? Step::Chunk : Step::NoChunk;
    }
}

std::optional<FoundChunk> only_frame_between(Cursor& c, uint64_t from, uint64_t to)
{
    std::optional<FoundChunk> found;
    uint64_t pos = from;
    uint8_t head[8];
    for (;;) {
        const Step step = next_step(c, pos, to, head);
        if (step == Step::End)
            return pos == to ? found : std::nullopt;
        if (step != Step::Chunk)
            return std::nullopt;
        if (is_list(head)) {
            pos += 12;
            continue;
        }
        const uint64_t data = pos + 8;
        const uint32_t size = size_of(head);
        if (data + size > to)
            return std::nullopt;
        if (is_video_frame(c.avi(), head)) {
            if (found)
                return std::nullopt;
            found = FoundChunk{data, size};
        }
        pos = next_chunk(c, data, size);
    }
}

namespace {

// Whether the `size` bytes from `data` on are one whole JPEG picture: from
// its start marker, segments up to each scan, the scans' coded data, to
// its end marker as the very last bytes. A picture with a second one after
// it, or cut short, or running on into other bytes, is not whole.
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

// The chunk of a stream whose size led a walk to where it is.
struct LastChunk {
    bool stream = false;
    bool video = false;
    uint64_t data = 0;
    uint32_t size = 0;
};

// Whether the zeros that run to the file's end from right after `last` take
// in its own last byte, so its data, or its size field when it has none,
// was lost with them.
bool runs_into_zeros(Cursor& c, const LastChunk& last)
{
    if (!last.stream)
        return false;
    uint8_t byte = 1;
    const uint64_t at = last.size == 0 ? last.data - 1 : last.data + last.size - 1;
    return c.read(at, &byte, 1) && byte == 0;
}

}  // namespace

ListWalk walk_list(AVI_file* avi, Cursor& c, const AVI_frame_list& in, uint64_t pos)
{
    const uint32_t video = video_word(avi);
    uint8_t head[8];
    LastChunk last;
    Step step;
    while ((step = next_step(c, pos, in.end, head)) == Step::Chunk) {
        if (pos + 8 > in.reach || avi->frames.size() >= INT32_MAX)
            break;  // outside what its part can hold, or a frame number can
        const uint32_t word = tag_word(head);
        if (word == word_of("list")) {
            pos += 12;
            last = {};
            continue;
        }
        const uint64_t data = pos + 8;
        const uint32_t size = size_of(head);
        // A frame cut short keeps its number, but cannot be read; nothing
        // after it can be found.
        const bool whole = data + size <= in.end;
        last = {stream_of(head) >= 0, ((word ^ video) & 0xFFFFFFu) == 0, data, size};
        if (last.video)
            avi->frames.push_back({0, size, data, whole ? FrameProof::Proven : FrameProof::Lost});
        if (!whole)
            break;
        pos = next_chunk(c, data, size);
    }
    bool lost_last = false;
    if (step == Step::End) {
        // Zeros to the file's end that begin inside the last chunk, which
        // ends where the list or the file does, took its last bytes.
        const uint64_t file_size = avi->file_size;
        const bool zeros_to_the_end = pos >= file_size || c.past_zeros(pos, file_size) == file_size;
        if (!zeros_to_the_end || !runs_into_zeros(c, last))
            return {true, step, pos};
        lost_last = true;
    }
    // A zero run to the file's end is the clip's end only right after a
    // whole chunk, and where the list's size claims none of its bytes.
    if (step == Step::ZeroTail) {
        lost_last = runs_into_zeros(c, last);
        if (!lost_last && in.claim <= pos)
            return {true, step, pos};
    }
    // Bytes that are no chunk put the size that led to them in doubt, unless
    // the chunk's data is one whole picture.
    if (step == Step::NoChunk && last.video)
        lost_last = !holds_whole_jpeg(avi, last.data, last.size);
    if (lost_last && last.video)
        avi->frames.pop_back();
    return {false, step, pos};
}

void walk_frames(AVI_file* avi, Cursor& c, size_t list, uint64_t pos)
{
    for (; list < avi->lists.size(); ++list) {
        // Each part goes on from the start of its list where the one before
        // ended.
        const AVI_frame_list& in = avi->lists[list];
        if (!walk_list(avi, c, in, std::max(pos, in.begin)).clean) {
            avi->frames_cut_off = true;
            return;
        }
    }
}

}  // namespace reelkit::detail
