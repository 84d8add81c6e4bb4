/*
 * Gives the export jobs an object-level way to write and read clips through the container layer.
 * ClipFile's static members only forward to the reelkit functions of the same names. A ClipWriter
 * opens its output and sets the video format at AVI_FRAME_RATE in its constructor, takes frames
 * through WriteFrame, and closes the file in Finish or, failing that, in its destructor. A
 * ClipReader opens its file for reading and fetches frames by index through ReadFrame.
 */
#include "clip_file.h"

namespace reelkit {

// Path and mode are ignored; each derived constructor opens its own file.
ClipFile::ClipFile(const char* /*path*/, const char* /*mode*/) {}

AVI_file* ClipFile::AVI_create_output_file(const char* path)
{
    // The qualified name is needed: an unqualified call here would find this static member itself
    // and recurse.
    return reelkit::AVI_create_output_file(path);
}

int ClipFile::AVI_set_video_format(AVI_file* avi, int32_t width, int32_t height, double frame_rate,
                                   const char* codec)
{
    return reelkit::AVI_set_video_format(avi, width, height, frame_rate, codec);
}

int ClipFile::AVI_append_frame(AVI_file* avi, const uint8_t* data, int32_t size, int32_t keyframe)
{
    return reelkit::AVI_append_frame(avi, data, size, keyframe);
}

int ClipFile::AVI_close_file(AVI_file* avi)
{
    return reelkit::AVI_close_file(avi);
}

AVI_file* ClipFile::AVI_open_for_reading(const char* path)
{
    return reelkit::AVI_open_for_reading(path);
}

int ClipFile::AVI_goto_frame(AVI_file* avi, int32_t n)
{
    return reelkit::AVI_goto_frame(avi, n);
}

int32_t ClipFile::AVI_get_frame_size(AVI_file* avi, int32_t n)
{
    return reelkit::AVI_get_frame_size(avi, n);
}

int32_t ClipFile::AVI_read_next_frame(AVI_file* avi, uint8_t* buffer, uint32_t capacity, int32_t* keyframe)
{
    return reelkit::AVI_read_next_frame(avi, buffer, capacity, keyframe);
}

ClipWriter::ClipWriter(const char* path, const char* mode, int32_t width, int32_t height)
    : ClipFile(path, mode), width(width), height(height)
{
    file = AVI_create_output_file(path);
    // When the open fails, file stays null and each later AVI_append_frame call returns -1. The
    // format call's result is discarded.
    if (file != nullptr)
        AVI_set_video_format(file, width, height, AVI_FRAME_RATE, AVI_CODEC);
}

ClipWriter::~ClipWriter()
{
    if (file != nullptr)
        AVI_close_file(file);
}

int ClipWriter::WriteFrame(const uint8_t* data, int32_t size, int32_t keyframe)
{
    return AVI_append_frame(file, data, size, keyframe);
}

int ClipWriter::Finish()
{
    const int result = AVI_close_file(file);
    // Cleared so the destructor does not close the freed record again; a second Finish passes null
    // and gets -1.
    file = nullptr;
    return result;
}

ClipReader::ClipReader(const char* path, const char* mode, int32_t width, int32_t height)
    : ClipFile(path, mode), width(width), height(height)
{
    file = AVI_open_for_reading(path);
}

ClipReader::~ClipReader()
{
    ReleaseFrameBitmap();  // a decoded frame still held
    if (file != nullptr)
        AVI_close_file(file);
}

int32_t ClipReader::ReadFrame(uint8_t* buffer, uint32_t capacity, int32_t index, int32_t* size_out,
                              int32_t* keyframe_out)
{
    AVI_goto_frame(file, index);
    const int32_t read = AVI_read_next_frame(file, buffer, capacity, keyframe_out);
    // Taken after the read: a read that found the index's entry wrong has
    // put what the file proves in its place, where the frame may have
    // another size or be past the end.
    *size_out = AVI_get_frame_size(file, index);
    return read;
}

}  // namespace reelkit
