// Writes a sequence of bitmaps as the video samples of a Windows Media file.
// The writer chooses a system profile, tunes its video stream to the frame
// size, begins the stream with the first bitmap's size and depth, and writes
// each bitmap at k x 1000 / frame_rate ms. Every failure leaves its text in
// the writer and makes it unusable; nothing is shown or logged.
#pragma once

#include <cstdint>
#include <memory>

#include "gdi.h"
#include "wmf.h"

namespace reelkit {

inline constexpr uint32_t WMV_PROFILE_VERSION = 0x90000;
inline constexpr uint32_t WMV_VBR_QUALITY = 20;
inline constexpr int WMV_MESSAGE_BYTES = 260;

// System profiles by selector: 1, 2 and 3, then the one for any other value.
inline constexpr wmf::GUID WMV_SYSTEM_PROFILES[4] = {
    {0x3510A862, 0x5850, 0x4886, {0x83, 0x5F, 0xD7, 0x8E, 0xC6, 0xA6, 0x40, 0x42}},
    {0x0F10D9D3, 0x3B04, 0x4FB0, {0xA3, 0xD3, 0x88, 0xD4, 0xAC, 0x85, 0x4A, 0xCC}},
    {0x048439BA, 0x309C, 0x440E, {0x9C, 0xB4, 0x3D, 0xCC, 0xA3, 0x75, 0x64, 0x23}},
    {0x6E2A6955, 0x81DF, 0x4943, {0xBA, 0x50, 0x68, 0xA9, 0x86, 0xA7, 0x08, 0xF6}},
};

inline constexpr int32_t WMV_STATE_UNUSABLE = 0;
inline constexpr int32_t WMV_STATE_READY = 1;
inline constexpr int32_t WMV_STATE_WRITING = 2;

// The identifier for a selector (compared as an unsigned number), stored in
// *profile_id and returned.
wmf::GUID SelectSystemProfile(wmf::GUID* profile_id, uint32_t selector);

// Sets "_VBRQUALITY" on the profile's first video stream and gives that
// stream's picture the size width x height. 0 or a negative status;
// E_POINTER without a profile.
wmf::HRESULT TuneVideoStream(const std::shared_ptr<wmf::IWMProfile>& profile, int32_t width,
                             int32_t height, uint32_t quality);

class WmvWriter {
public:
    WmvWriter(const char* path, const wmf::GUID& profile_id, uint32_t frame_rate);
    ~WmvWriter();
    WmvWriter(const WmvWriter&) = delete;
    WmvWriter& operator=(const WmvWriter&) = delete;

    void ApplyProfile(int32_t width, int32_t height);
    // 0, or E_FAIL.
    wmf::HRESULT AddFrame(gdi::HBITMAP bitmap);
    // Ends the file now instead of at destruction, so that a file whose end
    // could not be written (a full disk) is not taken for a finished one.
    // 0 when nothing was begun or the end was written; then UNUSABLE.
    wmf::HRESULT Finish();

    int32_t state() const { return state_; }
    const char* message() const { return message_; }
    uint32_t videoInput() const { return video_input_; }
    uint32_t framesWritten() const { return frames_written_; }
    uint64_t nextTimeMs() const { return next_time_ms_; }

private:
    using AddRoutine = wmf::HRESULT (WmvWriter::*)(gdi::HBITMAP);

    void ReleaseAll();
    void RecordError(const char* text);
    wmf::HRESULT BeginStream(int32_t width, int32_t height, uint16_t bits_per_pixel);
    wmf::HRESULT RejectBitmap(gdi::HBITMAP bitmap);
    wmf::HRESULT AddFirstBitmap(gdi::HBITMAP bitmap);
    wmf::HRESULT AddBitmap(gdi::HBITMAP bitmap);
    // Construction steps 3 to 14: READY, or UNUSABLE at the first failure.
    void Open(const char* path, const wmf::GUID& profile_id);
    // A construction step failed: records text and releases everything.
    void Fail(const char* text);

    std::shared_ptr<wmf::IWMProfile> profile_;
    std::shared_ptr<wmf::IWMWriter> writer_;
    std::shared_ptr<wmf::IWMInputMediaProps> video_input_props_;
    std::shared_ptr<wmf::IWMProfileManager> profile_manager_;
    gdi::HDC memory_dc_ = nullptr;
    char message_[WMV_MESSAGE_BYTES] = {};
    uint32_t video_input_ = 0;
    uint32_t frames_written_ = 0;
    uint64_t next_time_ms_ = 0;
    uint32_t frame_rate_ = 0;
    int32_t state_ = WMV_STATE_UNUSABLE;
    AddRoutine add_bitmap_routines_[3] = {};
};

}  // namespace reelkit
