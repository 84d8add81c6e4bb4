/*
 * Turns a run of bitmaps into a Windows Media file through the wmf interfaces. The constructor
 * loads the system profile SelectSystemProfile picks, creates the writer, finds its video input
 * and sets the output name. ApplyProfile then tunes that profile and hands it to the writer again.
 * AddFrame dispatches on state_: UNUSABLE rejects, READY begins the stream from the first bitmap,
 * WRITING writes a timed sample. Any failure records text in message_ and ReleaseAll leaves the
 * writer UNUSABLE.
 */
#include "wmv_writer.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace reelkit {

using namespace wmf;

// Selectors 1, 2 and 3 pick entries 0 to 2; any other value, 0 included, picks entry 3, and a
// negative selector arrives as a large unsigned number, e.g. -1 as 4294967295, so it takes entry 3
// too.
GUID SelectSystemProfile(GUID* profile_id, uint32_t selector) {
    const GUID& id = selector >= 1 && selector <= 3 ? WMV_SYSTEM_PROFILES[selector - 1]
                                                    : WMV_SYSTEM_PROFILES[3];
    if (profile_id) *profile_id = id;
    return id;
}

HRESULT TuneVideoStream(const std::shared_ptr<IWMProfile>& profile, int32_t width, int32_t height,
                        uint32_t quality) {
    if (!profile) return E_POINTER;
    DWORD count = 0;
    HRESULT hr = profile->GetStreamCount(&count);
    // Only the first stream that reports itself as video is changed, since the body returns after
    // it; the status from GetStreamCount comes back only when no stream is a readable video
    // stream.
    for (DWORD i = 0; i < count; ++i) {
        std::shared_ptr<IWMStreamConfig> config;
        if (FAILED(profile->GetStream(i, &config)) || !config) continue;
        GUID type{};
        if (FAILED(config->GetStreamType(&type)) || !(type == WMMEDIATYPE_Video)) continue;

        std::shared_ptr<IWMPropertyVault> vault;
        // The quality is set only when the stream exposes a property vault, and that result is not
        // checked; the vault is released before the media type is edited.
        if (SUCCEEDED(QueryInterface(config, &vault)))
            vault->SetProperty("_VBRQUALITY", WMT_TYPE_DWORD, reinterpret_cast<const BYTE*>(&quality),
                               sizeof quality);
        vault.reset();

        std::shared_ptr<IWMMediaProps> props;
        if (FAILED(hr = QueryInterface(config, &props))) return hr;
        DWORD size = 0;
        // The first call, with a null type, only asks for the byte size the type needs; a size of
        // 0 returns hr as it stands.
        hr = props->GetMediaType(nullptr, &size);
        if (FAILED(hr) || size == 0) return hr;
        if (size < sizeof(WM_MEDIA_TYPE)) return E_FAIL;
        std::vector<uint64_t> buffer;
        try {
            // The buffer is held in 8-byte words so the WM_MEDIA_TYPE cast onto it is aligned; the
            // size rounds up, e.g. 90 bytes gives 12 words, 96 bytes.
            buffer.resize((size + 7) / 8);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        auto* mt = reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data());
        hr = props->GetMediaType(mt, &size);
        if (SUCCEEDED(hr)) {
            // Only a VideoInfo format at least as large as VIDEOINFOHEADER gets the new size; any
            // other format is written back unchanged.
            if (mt->formattype == WMFORMAT_VideoInfo && mt->pbFormat &&
                mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
                auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
                vih->rcSource.right = width;
                vih->rcTarget.right = width;
                vih->rcSource.bottom = height;
                vih->rcTarget.bottom = height;
                vih->bmiHeader.biWidth = width;
                vih->bmiHeader.biHeight = height;
            }
            // The edited type goes back into the stream config, and ReconfigStream then puts that
            // config back into the profile.
            hr = props->SetMediaType(mt);
            if (SUCCEEDED(hr)) hr = profile->ReconfigStream(config);
        }
        return hr;
    }
    return hr;
}

WmvWriter::WmvWriter(const char* path, const GUID& profile_id, uint32_t frame_rate) {
    // COM stays initialized for the writer's whole life and is uninitialized in the destructor,
    // whatever Open achieves.
    CoInitialize(nullptr);
    frame_rate_ = frame_rate;
    std::strcpy(message_, "Method Succeeded");
    // AddFrame indexes this table with state_, so each of the states 0, 1 and 2 must have its
    // routine before any frame arrives.
    add_bitmap_routines_[WMV_STATE_UNUSABLE] = &WmvWriter::RejectBitmap;
    add_bitmap_routines_[WMV_STATE_READY] = &WmvWriter::AddFirstBitmap;
    add_bitmap_routines_[WMV_STATE_WRITING] = &WmvWriter::AddBitmap;
    // State stays UNUSABLE until Open reaches its last step, so a failure at any construction step
    // leaves every frame rejected.
    state_ = WMV_STATE_UNUSABLE;
    Open(path, profile_id);
}

void WmvWriter::Open(const char* path, const GUID& profile_id) {
    if (FAILED(WMCreateProfileManager(&profile_manager_)) || !profile_manager_)
        return Fail("Unable to Create WindowsMedia Profile Manager");
    std::shared_ptr<IWMProfileManager2> manager2;
    if (FAILED(QueryInterface(profile_manager_, &manager2)))
        return Fail("Unable to Query Interface for ProfileManager2");
    // The version is set on the manager before the profile is loaded by its identifier.
    const HRESULT version = manager2->SetSystemProfileVersion(WMV_PROFILE_VERSION);
    manager2.reset();
    if (FAILED(version)) return Fail("Unable to Set System Profile Version");
    if (FAILED(profile_manager_->LoadProfileByID(profile_id, &profile_)) || !profile_)
        return Fail("Unable to Load System Profile");
    if (FAILED(WMCreateWriter(nullptr, &writer_)) || !writer_)
        return Fail("Unable to Create Media Writer Object");
    if (FAILED(writer_->SetProfile(profile_))) return Fail("Unable to Set System Profile");
    DWORD inputs = 0;
    if (FAILED(writer_->GetInputCount(&inputs))) return Fail("Unable to Get input count For Profile");
    // The first input whose type is video becomes the one frames go to; later inputs are not
    // examined.
    for (DWORD i = 0; i < inputs; ++i) {
        std::shared_ptr<IWMInputMediaProps> props;
        if (FAILED(writer_->GetInputProps(i, &props)) || !props)
            return Fail("Unable to GetInput Properties");
        GUID type{};
        if (FAILED(props->GetType(&type))) return Fail("Unable to Get Input Property Type");
        if (type == WMMEDIATYPE_Video) {
            video_input_props_ = std::move(props);
            video_input_ = i;
            break;
        }
    }
    if (!video_input_props_) return Fail("Profile Does not Accept Video input");

    // As long as the path needs: a path the file system takes is never cut.
    std::u16string wide(path ? std::strlen(path) + 1 : 1, u'\0');
    if (MultiByteToWideChar(path, wide.data(), static_cast<int>(wide.size())) == 0)
        return Fail("Unable to Convert Output Filename");
    if (FAILED(writer_->SetOutputFilename(wide.c_str()))) return Fail("Unable to Set Output Filename");
    // Reached only when every step succeeded; each earlier Fail returns from Open with state_
    // UNUSABLE.
    state_ = WMV_STATE_READY;
}

WmvWriter::~WmvWriter() {
    ReleaseAll();
    CoUninitialize();
}

void WmvWriter::Fail(const char* text) {
    // The text is recorded before the release so message_ names the step that failed.
    RecordError(text);
    ReleaseAll();
}

void WmvWriter::ApplyProfile(int32_t width, int32_t height) {
    // Failures here only record text and leave state_ as it was, so an opened writer stays READY;
    // the second SetProfile hands the tuned profile to the writer, which took the untuned one in
    // Open.
    if (FAILED(TuneVideoStream(profile_, width, height, WMV_VBR_QUALITY)))
        RecordError("Unable to Set System Profile");
    if (writer_ && FAILED(writer_->SetProfile(profile_))) RecordError("Unable to Set System Profile");
}

HRESULT WmvWriter::AddFrame(gdi::HBITMAP bitmap) {
    // state_ only ever holds 0, 1 or 2, the three filled slots of the table.
    return (this->*add_bitmap_routines_[state_])(bitmap);
}

HRESULT WmvWriter::RejectBitmap(gdi::HBITMAP) { return E_FAIL; }

HRESULT WmvWriter::AddFirstBitmap(gdi::HBITMAP bitmap) {
    gdi::BITMAP bm{};
    // The stream's width, height and bits per pixel come from the first bitmap, not from the job's
    // parameters.
    gdi::GetObjectA(bitmap, sizeof bm, &bm);
    if (FAILED(BeginStream(bm.bmWidth, bm.bmHeight, bm.bmBitsPixel))) {
        // A stream that cannot begin releases everything, so state_ becomes UNUSABLE and every
        // later frame is rejected.
        ReleaseAll();
        return E_FAIL;
    }
    state_ = WMV_STATE_WRITING;
    return AddBitmap(bitmap);
}

HRESULT WmvWriter::BeginStream(int32_t width, int32_t height, uint16_t bits) {
    int sx = gdi::GetSystemMetrics(gdi::SM_CXSCREEN);
    int sy = gdi::GetSystemMetrics(gdi::SM_CYSCREEN);
    if (sx < width) sx = width;
    if (sy < height) sy = height;

    memory_dc_ = gdi::CreateCompatibleDC(nullptr);
    if (!memory_dc_) {
        RecordError("Unable to Create Device Context");
        return E_FAIL;
    }

    gdi::BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = bits;
    header.biCompression = gdi::BI_RGB;
    // The 64-bit product keeps a large frame from overflowing: 640 x 480 at 24 bits gives 921,600
    // bytes.
    header.biSizeImage = static_cast<DWORD>(int64_t{width} * height * bits / 8);

    VIDEOINFOHEADER vih{};
    vih.rcSource = {0, 0, width, height};
    vih.rcTarget = vih.rcSource;
    // The rate counts every pixel of the larger of screen and frame at full depth, frame_rate_
    // times a second: a 1920 x 1080 screen, 24 bits and 4 frames per second give 199,065,600. At 4
    // frames per second AvgTimePerFrame is 2,500,000 units of 100 ns.
    vih.dwBitRate = static_cast<DWORD>(sx) * static_cast<DWORD>(sy) * bits * frame_rate_;
    vih.dwBitErrorRate = 0;
    // A frame rate of 0 leaves AvgTimePerFrame at 0 instead of dividing by it.
    vih.AvgTimePerFrame = frame_rate_ ? static_cast<REFERENCE_TIME>(uint64_t{10000000} / frame_rate_) : 0;
    vih.bmiHeader = header;

    WM_MEDIA_TYPE mt{};
    mt.majortype = WMMEDIATYPE_Video;
    // Only depths 32, 24, 16 and 8 get a subtype; any other depth leaves GUID_NULL for
    // SetMediaType to accept or refuse.
    switch (bits) {
    case 32: mt.subtype = MEDIASUBTYPE_RGB32; break;
    case 24: mt.subtype = MEDIASUBTYPE_RGB24; break;
    case 16: mt.subtype = MEDIASUBTYPE_RGB555; break;
    case 8: mt.subtype = MEDIASUBTYPE_RGB8; break;
    default: mt.subtype = GUID_NULL; break;
    }
    mt.bFixedSizeSamples = 0;
    mt.bTemporalCompression = 0;
    mt.lSampleSize = 0;
    mt.formattype = WMFORMAT_VideoInfo;
    mt.pUnk = nullptr;
    mt.cbFormat = sizeof vih;
    // pbFormat points at the local vih, which lives until this function returns, past every call
    // that reads the type.
    mt.pbFormat = reinterpret_cast<BYTE*>(&vih);

    if (FAILED(video_input_props_->SetMediaType(&mt))) {
        RecordError("Unable to Set Media Type");
        return E_FAIL;
    }
    if (FAILED(writer_->SetInputProps(video_input_, video_input_props_))) {
        RecordError("Unable to Set Input Properties for Media Writer");
        return E_FAIL;
    }
    if (FAILED(writer_->BeginWriting())) {
        RecordError("Unable to Initialize Writing");
        return E_FAIL;
    }
    return S_OK;
}

HRESULT WmvWriter::AddBitmap(gdi::HBITMAP bitmap) {
    gdi::BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(gdi::BITMAPINFOHEADER);
    info.bmiHeader.biBitCount = 0;
    // With a null bits pointer and biBitCount 0, GetDIBits only fills the header with the bitmap's
    // size, height and depth; BI_RGB is then set so the second call copies uncompressed pixels.
    gdi::GetDIBits(memory_dc_, bitmap, 0, 0, nullptr, &info, gdi::DIB_RGB_COLORS);
    info.bmiHeader.biCompression = gdi::BI_RGB;

    std::shared_ptr<INSSBuffer> sample;
    // Every failure once the sample exists drops the sample before ReleaseAll drops the writer
    // that allocated it, and leaves the writer UNUSABLE.
    auto fail = [&](const char* text) {
        RecordError(text);
        sample.reset();
        ReleaseAll();
        return E_FAIL;
    };
    // The sample is as large as the image the header reports, e.g. 921,600 bytes for 640 x 480 at
    // 24 bits.
    if (FAILED(writer_->AllocateSample(info.bmiHeader.biSizeImage, &sample)) || !sample)
        return fail("Unable to Allocate Memory");
    BYTE* buffer = nullptr;
    DWORD length = 0;
    if (FAILED(sample->GetBufferAndLength(&buffer, &length))) return fail("Unable to Lock Buffer");
    // A bottom-up bitmap copies all its rows; a negative height gives 0 rows.
    const gdi::UINT lines = info.bmiHeader.biHeight < 0 ? 0u : static_cast<gdi::UINT>(info.bmiHeader.biHeight);
    gdi::GetDIBits(memory_dc_, bitmap, 0, lines, buffer, &info, gdi::DIB_RGB_COLORS);

    // Times are given in 100-ns units, so milliseconds are multiplied by 10,000: at 4 frames per
    // second the second frame goes at 250 ms, 2,500,000 units.
    const HRESULT hr = writer_->WriteSample(video_input_, next_time_ms_ * 10000, 0, sample);
    ++frames_written_;
    // The next time comes from the count, not a running sum, so rounding never adds up: at 3
    // frames per second the times run 333, 666, 1000 ms. The count rises even when the write
    // failed.
    if (frame_rate_) next_time_ms_ = frames_written_ * 1000u / frame_rate_;
    sample.reset();
    if (FAILED(hr)) return fail("Unable to Write Frame");
    return S_OK;
}

wmf::HRESULT WmvWriter::Finish() {
    wmf::HRESULT hr = S_OK;
    // A writer still READY or already UNUSABLE returns S_OK, as nothing was begun.
    if (state_ == WMV_STATE_WRITING && writer_) {
        hr = writer_->EndWriting();
        // state_ turns UNUSABLE before ReleaseAll, so ReleaseAll does not call EndWriting a second
        // time.
        state_ = WMV_STATE_UNUSABLE;
        if (FAILED(hr)) RecordError("Unable to End Writing");
    }
    ReleaseAll();
    return hr;
}

void WmvWriter::ReleaseAll() {
    // Still WRITING here only after a failed sample or at destruction; EndWriting's result is
    // dropped here, and only Finish reports it.
    if (state_ == WMV_STATE_WRITING && writer_) writer_->EndWriting();
    state_ = WMV_STATE_UNUSABLE;
    // The interfaces go from the input props to the profile manager, each reset to null so a
    // second call finds nothing left to release.
    video_input_props_.reset();
    writer_.reset();
    profile_.reset();
    profile_manager_.reset();
    if (memory_dc_) {
        gdi::DeleteDC(memory_dc_);
        memory_dc_ = nullptr;
    }
}

void WmvWriter::RecordError(const char* text) {
    // Text is cut at 259 bytes and the last byte is always set to NUL, since strncpy leaves a
    // string it cuts unterminated.
    std::strncpy(message_, text, WMV_MESSAGE_BYTES - 1);
    message_[WMV_MESSAGE_BYTES - 1] = '\0';
}

}  // namespace reelkit
