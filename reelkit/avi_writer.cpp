// Writing side of the container: provisional header, frame chunks streamed
// straight to the file, the index kept in memory in its on-disk layout, and at
// close the idx1 chunk plus the final header.
#include "avi_file.h"
#include "regular_file.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

namespace reelkit {

void AVI_put_u32le(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t AVI_get_u32le(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

void AVI_skip_done(iovec*& parts, int& count, size_t done)
{
    while (count > 0 && done >= parts->iov_len) {
        done -= parts->iov_len;
        ++parts;
        --count;
    }
    if (count > 0) {
        parts->iov_base = static_cast<uint8_t*>(parts->iov_base) + done;
        parts->iov_len -= done;
    }
}

AVI_index_entry AVI_index_entry_at(const AVI_file* avi, int32_t k)
{
    const uint8_t* e = avi->index.data() + static_cast<size_t>(k) * AVI_INDEX_ENTRY_BYTES;
    AVI_index_entry entry{};
    std::memcpy(entry.chunk_id, e, 4);
    entry.flags = AVI_get_u32le(e + 4);
    entry.offset = AVI_get_u32le(e + 8);
    entry.size = AVI_get_u32le(e + 12);
    return entry;
}

namespace {

// Writes the buffer set at `offset`, retrying partial writes; the number of
// bytes that reached the file (short on a full disk, a file size limit, ...).
// A short write is remembered: the clip is then not whole.
uint64_t write_at(AVI_file* avi, uint64_t offset, iovec* parts, int count)
{
    uint64_t total = 0;
    while (count > 0) {
        ssize_t done = pwritev(avi->fd, parts, count, static_cast<off_t>(offset + total));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            avi->write_failed = true;
            break;
        }
        total += static_cast<uint64_t>(done);
        AVI_skip_done(parts, count, static_cast<size_t>(done));
    }
    return total;
}

bool write_all_at(AVI_file* avi, uint64_t offset, iovec* parts, int count)
{
    uint64_t wanted = 0;
    for (int i = 0; i < count; ++i)
        wanted += parts[i].iov_len;
    return write_at(avi, offset, parts, count) == wanted;
}

// Adds a frame chunk to the gathered ones, writing those first when it does
// not fit beside them.
int gather_frame_chunk(AVI_file* avi, const uint8_t* data, uint32_t size)
{
    const uint64_t chunk_bytes = 8 + uint64_t{size} + size % 2;
    if (chunk_bytes > avi->write_buffer_limit)
        return AVI_write_chunk(avi, AVI_FRAME_TAG, data, size);
    if (avi->pending.size() + chunk_bytes > avi->write_buffer_limit && AVI_flush_output(avi) != 0)
        return -1;
    try {
        if (avi->pending.capacity() < avi->write_buffer_limit)
            avi->pending.reserve(avi->write_buffer_limit);
        avi->pending_ends.push_back(static_cast<uint32_t>(avi->write_offset + chunk_bytes));
    } catch (const std::bad_alloc&) {
        return AVI_write_chunk(avi, AVI_FRAME_TAG, data, size);
    }
    uint8_t head[8];
    std::memcpy(head, AVI_FRAME_TAG, 4);
    AVI_put_u32le(head + 4, size);
    avi->pending.insert(avi->pending.end(), head, head + 8);
    if (size > 0)
        avi->pending.insert(avi->pending.end(), data, data + size);
    if (size % 2)
        avi->pending.push_back(0);
    avi->write_offset += static_cast<uint32_t>(chunk_bytes);
    return 0;
}

// Integer part of (x + 0.5), held inside 32 bits.
uint32_t round_half_up_u32(double x)
{
    double r = std::floor(x + 0.5);
    if (!(r >= 0.0))
        return 0;
    if (r >= 4294967295.0)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(r);
}

struct HeaderTotals {
    uint32_t riff_size;
    uint32_t main_flags;
    uint32_t frames;
    uint32_t movi_size;
};

// Lays the header out field by field; the list and JUNK sizes come from the
// positions reached, so the layout and its sizes cannot drift apart.
class HeaderBuilder {
public:
    explicit HeaderBuilder(uint8_t* out) : out_(out) {}
    void tag(const char* t) { std::memcpy(out_ + pos_, t, 4); pos_ += 4; }
    void u32(uint32_t v) { AVI_put_u32le(out_ + pos_, v); pos_ += 4; }
    void u16(uint16_t v) { out_[pos_] = static_cast<uint8_t>(v); out_[pos_ + 1] = static_cast<uint8_t>(v >> 8); pos_ += 2; }
    uint32_t pos() const { return pos_; }
    // A list: its tag, a size patched at end_list(), its type.
    uint32_t begin_list(const char* type)
    {
        tag("LIST");
        uint32_t size_at = pos_;
        u32(0);
        tag(type);
        return size_at;
    }
    void end_list(uint32_t size_at) { AVI_put_u32le(out_ + size_at, pos_ - (size_at + 4)); }
private:
    uint8_t* out_;
    uint32_t pos_ = 0;
};

void assemble_header(const AVI_file* avi, const HeaderTotals& totals, uint8_t* out)
{
    std::memset(out, 0, AVI_HEADER_BYTES);
    uint32_t usec_per_frame = 0;
    uint32_t rate = 0;
    if (avi->frame_rate >= 0.001) {
        usec_per_frame = round_half_up_u32(1000000.0 / avi->frame_rate);
        rate = round_half_up_u32(avi->frame_rate * 1000000.0);
    }
    auto width = static_cast<uint32_t>(avi->width);
    auto height = static_cast<uint32_t>(avi->height);

    HeaderBuilder h(out);
    h.tag("RIFF");
    h.u32(totals.riff_size);
    h.tag("AVI ");
    uint32_t hdrl = h.begin_list("hdrl");
    h.tag("avih");
    h.u32(56);
    h.u32(usec_per_frame);
    h.u32(0);  // max bytes per second
    h.u32(0);  // padding granularity
    h.u32(totals.main_flags);
    h.u32(totals.frames);
    h.u32(0);  // initial frames
    h.u32(1);  // streams
    h.u32(0);  // suggested buffer size
    h.u32(width);
    h.u32(height);
    for (int i = 0; i < 4; ++i)
        h.u32(0);
    uint32_t strl = h.begin_list("strl");
    h.tag("strh");
    h.u32(56);
    h.tag("vids");
    h.tag(avi->codec);
    h.u32(0);  // stream flags
    h.u16(0);  // priority
    h.u16(0);  // language
    h.u32(0);  // initial frames
    h.u32(1000000);  // scale
    h.u32(rate);
    h.u32(0);  // start
    h.u32(totals.frames);  // length
    h.u32(0);  // buffer size
    h.u32(0xFFFFFFFFu);  // quality
    h.u32(0);  // sample size
    for (int i = 0; i < 4; ++i)
        h.u16(0);  // frame rectangle
    h.tag("strf");
    h.u32(40);
    h.u32(40);  // biSize
    h.u32(width);
    h.u32(height);
    h.u16(1);   // planes
    h.u16(24);  // bit count
    h.tag(avi->codec);
    h.u32(width * height * 3u);  // 32-bit arithmetic, as readers expect
    for (int i = 0; i < 4; ++i)
        h.u32(0);
    h.end_list(strl);
    h.end_list(hdrl);
    uint32_t junk = AVI_HEADER_BYTES - 20 - h.pos();
    h.tag("JUNK");
    h.u32(junk);
    for (uint32_t i = 0; i < junk; ++i)
        out[h.pos() + i] = 0;
    HeaderBuilder tail(out + h.pos() + junk);
    tail.tag("LIST");
    tail.u32(totals.movi_size);
    tail.tag("movi");
}

bool write_header(AVI_file* avi, const HeaderTotals& totals)
{
    uint8_t header[AVI_HEADER_BYTES];
    assemble_header(avi, totals, header);
    iovec part{header, sizeof header};
    return write_all_at(avi, 0, &part, 1);
}

}  // namespace

AVI_file* AVI_new_record(const char* path, int open_flags, int32_t is_reading)
{
    struct stat st {};
    const int fd = platform::OpenRegularFile(path, open_flags, &st);
    if (fd < 0)
        return nullptr;
    auto* avi = new (std::nothrow) AVI_file;
    if (avi == nullptr) {
        close(fd);
        return nullptr;
    }
    avi->fd = fd;
    avi->is_reading = is_reading;
    if (is_reading)
        avi->file_size = static_cast<uint64_t>(st.st_size);
    return avi;
}

AVI_file* AVI_create_output_file(const char* path)
{
    auto* avi = new (std::nothrow) AVI_file;
    if (avi == nullptr)
        return nullptr;
    avi->fd = avi->output.Open(path);
    if (avi->fd < 0) {
        delete avi;
        return nullptr;
    }
    avi->write_offset = AVI_HEADER_BYTES;
    return avi;
}

int AVI_set_video_format(AVI_file* avi, int32_t width, int32_t height, double frame_rate, const char* codec)
{
    avi->width = width;
    avi->height = height;
    avi->frame_rate = frame_rate;
    std::memset(avi->codec, 0, sizeof avi->codec);
    std::memcpy(avi->codec, codec, 4);
    return AVI_write_initial_header(avi);
}

int AVI_write_initial_header(AVI_file* avi)
{
    write_header(avi, {AVI_SIZE_PLACEHOLDER, AVI_MAIN_FLAG_INTERLEAVED | AVI_MAIN_FLAG_HAS_INDEX, 0,
                       AVI_SIZE_PLACEHOLDER});
    return 0;
}

int AVI_append_frame(AVI_file* avi, const uint8_t* data, int32_t size, int32_t keyframe)
{
    if (avi == nullptr || avi->is_reading)
        return -1;
    if (AVI_append_indexed_chunk(avi, data, size, keyframe) != 0)
        return -1;
    ++avi->frame_count;
    return 0;
}

int AVI_append_indexed_chunk(AVI_file* avi, const uint8_t* data, int32_t size, int32_t keyframe)
{
    // A chunk's size is unsigned 32-bit; the sum is taken in 64 bits so that a
    // size near 4 GiB (or a negative one) cannot wrap around and pass.
    const auto bytes = static_cast<uint32_t>(size);
    uint64_t needed = uint64_t{avi->write_offset} + bytes + 8 +
                      (static_cast<uint64_t>(avi->index_count) + 1) * AVI_INDEX_ENTRY_BYTES + 8;
    if (needed > AVI_SIZE_LIMIT || (bytes > 0 && data == nullptr))
        return -1;
    if (AVI_append_index_entry(avi, AVI_FRAME_TAG, keyframe != 0 ? AVI_KEYFRAME_FLAG : 0, avi->write_offset,
                               bytes) != 0)
        return -1;
    if (gather_frame_chunk(avi, data, bytes) != 0) {
        --avi->index_count;
        return -1;
    }
    return 0;
}

int AVI_append_index_entry(AVI_file* avi, const char* tag, uint32_t flags, uint32_t position, uint32_t size)
{
    if (avi->index_count >= avi->index_capacity) {
        if (avi->index_capacity == INT32_MAX)
            return -1;
        // Doubling, from AVI_INDEX_GROWTH entries on: an index of millions
        // of chunks costs time in proportion to them, not to their
        // square.
        const int32_t capacity =
            std::max(AVI_INDEX_GROWTH, static_cast<int32_t>(std::min<int64_t>(int64_t{avi->index_capacity} * 2, INT32_MAX)));
        try {
            avi->index.resize(static_cast<size_t>(capacity) * AVI_INDEX_ENTRY_BYTES);
        } catch (const std::bad_alloc&) {
            return -1;
        }
        avi->index_capacity = capacity;
    }
    uint8_t* e = avi->index.data() + static_cast<size_t>(avi->index_count) * AVI_INDEX_ENTRY_BYTES;
    std::memcpy(e, tag, 4);
    AVI_put_u32le(e + 4, flags);
    AVI_put_u32le(e + 8, position - AVI_MOVI_POSITION);
    AVI_put_u32le(e + 12, size);
    ++avi->index_count;
    return 0;
}

int AVI_flush_output(AVI_file* avi)
{
    if (avi->pending.empty())
        return 0;
    const uint32_t start = avi->write_offset - static_cast<uint32_t>(avi->pending.size());
    iovec part{avi->pending.data(), avi->pending.size()};
    const uint64_t written = write_at(avi, start, &part, 1);
    int result = 0;
    if (written < avi->pending.size()) {
        // Keep the chunks that are whole in the file; the rest is overwritten
        // by whatever comes next, as after any failed chunk.
        size_t kept = 0;
        while (kept < avi->pending_ends.size() && avi->pending_ends[kept] <= start + written)
            ++kept;
        const auto dropped = static_cast<int32_t>(avi->pending_ends.size() - kept);
        avi->index_count -= dropped;
        avi->frame_count -= dropped;
        avi->write_offset = kept > 0 ? avi->pending_ends[kept - 1] : start;
        result = -1;
    }
    avi->pending.clear();
    avi->pending_ends.clear();
    return result;
}

int AVI_write_chunk(AVI_file* avi, const char* tag, const uint8_t* data, uint32_t size)
{
    if (AVI_flush_output(avi) != 0)
        return -1;
    uint8_t head[8];
    std::memcpy(head, tag, 4);
    AVI_put_u32le(head + 4, size);
    uint8_t pad = 0;
    iovec parts[3] = {{head, sizeof head},
                      {const_cast<uint8_t*>(data), size},
                      {&pad, size % 2}};
    // A failed chunk leaves write_offset where it was, so the next chunk
    // overwrites whatever part of it reached the file.
    if (!write_all_at(avi, avi->write_offset, parts, 3))
        return -1;
    avi->write_offset += 8 + size + size % 2;
    return 0;
}

int AVI_close_output_file(AVI_file* avi)
{
    const bool frames_written = AVI_flush_output(avi) == 0;
    uint32_t movi_size = avi->write_offset - AVI_MOVI_POSITION;
    bool index_written = AVI_write_chunk(avi, "idx1", avi->index.data(),
                                         static_cast<uint32_t>(avi->index_count) * AVI_INDEX_ENTRY_BYTES) == 0;
    uint32_t flags = AVI_MAIN_FLAG_INTERLEAVED | (index_written ? AVI_MAIN_FLAG_HAS_INDEX : 0);
    auto frames = static_cast<uint32_t>(avi->frame_count);
    bool header_written = write_header(avi, {avi->write_offset - 8, flags, frames, movi_size});
    // Failed writes may have left bytes past the last good chunk; the clip ends
    // where its RIFF size says. (Only a clip written in place keeps them.)
    if (ftruncate(avi->fd, avi->write_offset) != 0) {
        // A descriptor that is not a regular file has nothing to cut.
    }
    if (!header_written || !index_written || !frames_written)
        return -1;
    return 0;
}

int AVI_close_file(AVI_file* avi)
{
    if (avi == nullptr)
        return -1;
    int result = avi->is_reading ? 0 : AVI_close_output_file(avi);
    // A file system that writes back late (NFS, a quota) may report only here
    // that the clip did not reach the disk.
    const bool closed = avi->fd < 0 || close(avi->fd) == 0;
    // The new clip takes the target's place only when every write of it, the
    // frames' included, reached the file: a clip that lost any byte on the
    // way leaves the old file as it was.
    if (!avi->is_reading && avi->output.Finish(closed && !avi->write_failed) != 0)
        result = -1;
    delete avi;
    return result;
}

}  // namespace reelkit
