#include "export_job.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <new>

namespace reelkit {

namespace {

constexpr int64_t kInitialFrameBuffer = int64_t{16} << 20;

bool same_file(const char* a, const char* b)
{
    struct stat sa {}, sb {};
    if (a == nullptr || b == nullptr || stat(a, &sa) != 0 || stat(b, &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The copy buffer: starts at one decoded frame's size and grows for a JPEG
// frame larger than that, so no frame is cut or skipped.
class FrameBuffer {
public:
    explicit FrameBuffer(int64_t bytes) { reserve(bytes); }
    bool reserve(int64_t bytes)
    {
        if (bytes <= static_cast<int64_t>(capacity_))
            return true;
        if (bytes > UINT32_MAX)
            return false;
        std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
        if (!bigger)
            return false;
        data_ = std::move(bigger);
        capacity_ = static_cast<uint32_t>(bytes);
        return true;
    }
    uint8_t* data() const { return data_.get(); }
    uint32_t capacity() const { return capacity_; }
private:
    std::unique_ptr<uint8_t[]> data_;
    uint32_t capacity_ = 0;
};

// Reads frame `frame` into the buffer, grown as the frame needs; size gets
// the bytes to copy (0 for a frame outside the clip). False for a frame of
// the clip that cannot be read.
bool ReadSourceFrame(ClipReader& reader, FrameBuffer& buffer, int32_t frame, int32_t* size, int32_t* keyframe)
{
    AVI_file* source = reader.GetFile();
    int32_t needed = ClipFile::AVI_get_frame_size(source, frame);
    // Twice at most: a read that finds the index's entry wrong puts what
    // the file proves in its place, where the frame may be larger.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (static_cast<uint64_t>(needed) <= source->file_size)
            buffer.reserve(needed);
        const int32_t got = reader.ReadFrame(buffer.data(), buffer.capacity(), frame, size, keyframe);
        // Asked after the read, which may have changed the frame count.
        if (frame < 0 || (frame >= source->frame_count && !source->frames_cut_off)) {
            *size = 0;
            return true;
        }
        if (got >= 0 && got == *size)
            return true;
        if (*size == needed)
            return false;
        needed = *size;
    }
    return false;
}

}  // namespace

AviExportJob::AviExportJob(const ExportParams& block) : params(block)
{
    reader.emplace(params.source_path, "rb", params.width, params.height);
    if (!same_file(params.source_path, params.target_path))
        writer.emplace(params.target_path, "wb", params.width, params.height);
}

AviExportJob::~AviExportJob()
{
    reader.reset();
    writer.reset();  // finishes a new clip that Run did not reach
}

int AviExportJob::Run()
{
    // One decoded frame's size, but never more up front than a large JPEG
    // frame needs: the size comes from the clip's header, and a header that
    // claims 32767 x 32767 would reserve 3 GB for frames of a few KB. A
    // larger frame still grows the buffer below.
    FrameBuffer buffer(std::min<int64_t>(int64_t{params.width} * params.height * 3, kInitialFrameBuffer));
    if (reader->GetFile() == nullptr || !writer || writer->GetFile() == nullptr)
        return 0;

    bool all_copied = true;
    int32_t keyframe = 0;  // a frame past the end keeps the flag of the frame before it
    const int64_t end = int64_t{params.first_frame} + params.frame_count;
    for (int64_t i = params.first_frame; i < end; ++i) {
        // A number past the largest frame number is past the clip's end.
        int32_t size = 0;
        if (i <= INT32_MAX && !ReadSourceFrame(*reader, buffer, static_cast<int32_t>(i), &size, &keyframe)) {
            // Unreadable (damaged clip, or no memory for it): keep its place
            // with an empty chunk, and say the copy is incomplete.
            size = 0;
            all_copied = false;
        }
        if (writer->WriteFrame(buffer.data(), size, keyframe) != 0)
            all_copied = false;
    }
    // The last frames may still be gathered in memory, and the index and the
    // final header are still to come: a failure to write any of them belongs
    // to this result too. A clip whose index could not be written is not
    // finished: a reader that finds frames through the index finds none.
    if (writer->Finish() != 0)
        all_copied = false;
    return all_copied ? 1 : 0;
}

}  // namespace reelkit
