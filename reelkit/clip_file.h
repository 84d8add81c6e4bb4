// The classes the export jobs use to reach the container layer: a writer that
// makes a new clip at 5 frames per second and a reader that hands out a
// frame's JPEG bytes with its key flag.
#pragma once

#include "avi_file.h"
#include "ole_picture.h"

#include <cstdint>

namespace reelkit {

inline constexpr double AVI_FRAME_RATE = 5.0;
// LoadFrameBitmap's status for an empty frame (a chunk of size 0): read as it
// is, it holds no picture. A success code that sets no bitmap.
inline constexpr gdi::HRESULT FRAME_EMPTY = 1;

class WmvWriter;

// A 24-bit bottom-up DIB section of width x height on dc, stored in *bitmap
// and returned (null when it cannot be made).
gdi::HBITMAP CreateFrameDib(gdi::HBITMAP* bitmap, gdi::HDC dc, int32_t width, int32_t height);

// Common base: the container operations, acting only on the record passed in.
class ClipFile {
public:
    ClipFile() = default;
    ClipFile(const char* path, const char* mode);

    static AVI_file* AVI_create_output_file(const char* path);
    static int AVI_set_video_format(AVI_file* avi, int32_t width, int32_t height, double frame_rate,
                                    const char* codec);
    static int AVI_append_frame(AVI_file* avi, const uint8_t* data, int32_t size, int32_t keyframe);
    static int AVI_close_file(AVI_file* avi);
    static AVI_file* AVI_open_for_reading(const char* path);
    static int AVI_goto_frame(AVI_file* avi, int32_t n);
    static int32_t AVI_get_frame_size(AVI_file* avi, int32_t n);
    static int32_t AVI_read_next_frame(AVI_file* avi, uint8_t* buffer, uint32_t capacity, int32_t* keyframe);
};

class ClipWriter : public ClipFile {
public:
    ClipWriter(const char* path, const char* mode, int32_t width, int32_t height);
    ~ClipWriter();
    ClipWriter(const ClipWriter&) = delete;
    ClipWriter& operator=(const ClipWriter&) = delete;

    // The adapter without a file, which only hands bitmaps to a WmvWriter.
    ClipWriter() = default;

    int WriteFrame(const uint8_t* data, int32_t size, int32_t keyframe);
    // Writes the index and the final header and closes the file: 0, or -1
    // when any of it could not be written (or there was no file). Without a
    // call, destruction does the same and its result is lost.
    int Finish();
    // WmvWriter::AddFrame of *bitmap: 0 or E_FAIL.
    gdi::HRESULT AddToWmv(WmvWriter& wmv, const gdi::HBITMAP* bitmap);
    AVI_file* GetFile() const { return file; }

    int32_t width = 0;
    int32_t height = 0;
    AVI_file* file = nullptr;
};

class ClipReader : public ClipFile {
public:
    ClipReader(const char* path, const char* mode, int32_t width, int32_t height);
    ~ClipReader();
    ClipReader(const ClipReader&) = delete;
    ClipReader& operator=(const ClipReader&) = delete;

    // Copies frame `index` into buffer (capacity bytes); size_out gets the
    // frame's size as the table gives it after the read (0 outside the
    // clip). Bytes read, or -1: when size_out then exceeds capacity, the
    // frame is there and needs a larger buffer.
    int32_t ReadFrame(uint8_t* buffer, uint32_t capacity, int32_t index, int32_t* size_out,
                      int32_t* keyframe_out);
    AVI_file* GetFile() const { return file; }

    // Decodes frame `index` into a new width x height DIB, stored in
    // *bitmap_out. 0; FRAME_EMPTY for an empty frame; or the negative status
    // of a frame that could not be read or decoded (bitmap_out is left alone
    // but for 0). Each call is followed by ReleaseFrameBitmap before the next.
    gdi::HRESULT LoadFrameBitmap(gdi::HBITMAP* bitmap_out, int32_t index, int32_t* keyframe_out);
    // Deletes the frame's DIB and device context.
    void ReleaseFrameBitmap();

    int32_t width = 0;
    int32_t height = 0;
    AVI_file* file = nullptr;
    gdi::HGDIOBJ previous_object = nullptr;
    gdi::HBITMAP frame_dib = nullptr;
    gdi::Stream* jpeg_stream = nullptr;
    gdi::Picture* picture = nullptr;
    gdi::HDC memory_dc = nullptr;
    gdi::HGLOBAL jpeg_memory = nullptr;
};

}  // namespace reelkit
