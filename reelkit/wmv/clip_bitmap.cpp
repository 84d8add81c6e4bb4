// The bitmap half of the clip classes: a frame decoded into a DIB for the
// Windows Media writer, and the adapter that hands it on.
#include "clip_file.h"
#include "wmv/wmv_writer.h"

namespace reelkit {

gdi::HBITMAP CreateFrameDib(gdi::HBITMAP* bitmap, gdi::HDC dc, int32_t width, int32_t height) {
    gdi::BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(gdi::BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = gdi::BI_RGB;
    info.bmiHeader.biSizeImage = static_cast<gdi::DWORD>(int64_t{width} * height * 3);
    *bitmap = gdi::CreateDIBSection(dc, &info, gdi::DIB_RGB_COLORS, nullptr, nullptr, 0);
    return *bitmap;
}

namespace {

// The frame's size, or 0 for a size the file cannot hold (a damaged index),
// which is not allocated.
int32_t FrameSizeInFile(AVI_file* file, int32_t index) {
    const int32_t size = ClipFile::AVI_get_frame_size(file, index);
    if (size < 0 || file == nullptr || static_cast<uint64_t>(size) > file->file_size) return 0;
    return size;
}

}  // namespace

gdi::HRESULT ClipReader::LoadFrameBitmap(gdi::HBITMAP* bitmap_out, int32_t index, int32_t* keyframe_out) {
    memory_dc = gdi::CreateCompatibleDC(nullptr);
    frame_dib = nullptr;
    previous_object = nullptr;
    jpeg_stream = nullptr;
    picture = nullptr;
    jpeg_memory = nullptr;
    CreateFrameDib(&frame_dib, memory_dc, width, height);

    // A read that finds the index's entry wrong puts what the file proves in
    // its place, where the frame may have another size: it is read once
    // more, into a block of that size.
    int32_t size = 0, read = -1;
    for (int attempt = 0; attempt < 2; ++attempt) {
        AVI_goto_frame(file, index);
        size = FrameSizeInFile(file, index);
        jpeg_memory = gdi::GlobalAlloc(gdi::GMEM_MOVEABLE, static_cast<size_t>(size));
        if (jpeg_memory == nullptr) return gdi::E_OUTOFMEMORY;
        auto* bytes = static_cast<uint8_t*>(gdi::GlobalLock(jpeg_memory));
        read = AVI_read_next_frame(file, bytes, static_cast<uint32_t>(size), keyframe_out);
        gdi::GlobalUnlock(jpeg_memory);
        if (read == size || FrameSizeInFile(file, index) == size) break;
        gdi::GlobalFree(jpeg_memory);
        jpeg_memory = nullptr;
    }
    // A block that the read did not fill holds whatever the memory held
    // before, often the last frame's bytes: decoded, it would pass for this
    // frame.
    if (read != size || size == 0) {
        gdi::GlobalFree(jpeg_memory);
        jpeg_memory = nullptr;
        return read == 0 ? FRAME_EMPTY : gdi::E_FAIL;
    }

    gdi::HRESULT hr = gdi::CreateStreamOnHGlobal(jpeg_memory, 1, &jpeg_stream);
    if (gdi::FAILED(hr)) {
        gdi::GlobalFree(jpeg_memory);  // no stream owns it
        jpeg_memory = nullptr;
        return hr;
    }
    hr = gdi::OleLoadPicture(jpeg_stream, size, 1, &picture);
    if (gdi::SUCCEEDED(hr)) {
        gdi::LONG hm_width = 0, hm_height = 0;
        picture->get_Width(&hm_width);
        picture->get_Height(&hm_height);
        previous_object = gdi::SelectObject(memory_dc, frame_dib);
        // A picture whose data breaks down while it is drawn, or a DIB that
        // could not be made, counts as a frame that cannot be decoded: an
        // unrendered or missing bitmap is never handed on.
        hr = picture->Render(memory_dc, 0, 0, width, height, 0, hm_height, hm_width, -hm_height, nullptr);
        if (gdi::SUCCEEDED(hr)) *bitmap_out = frame_dib;
        picture->Release();
        picture = nullptr;
    }
    jpeg_stream->Release();  // frees jpeg_memory with it
    jpeg_stream = nullptr;
    jpeg_memory = nullptr;
    return gdi::FAILED(hr) ? hr : gdi::S_OK;
}

void ClipReader::ReleaseFrameBitmap() {
    if (previous_object != nullptr) {
        gdi::SelectObject(memory_dc, previous_object);
        previous_object = nullptr;
    }
    if (frame_dib != nullptr) {
        gdi::DeleteObject(frame_dib);
        frame_dib = nullptr;
    }
    if (memory_dc != nullptr) {
        gdi::DeleteDC(memory_dc);
        memory_dc = nullptr;
    }
}

gdi::HRESULT ClipWriter::AddToWmv(WmvWriter& wmv, const gdi::HBITMAP* bitmap) {
    return wmv.AddFrame(*bitmap);
}

}  // namespace reelkit
