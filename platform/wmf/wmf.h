// The Windows Media runtime as REELKIT's writer calls it: a profile manager
// that loads system profiles by identifier, profiles made of stream
// configurations (each with a property vault and media properties), and a
// writer with inputs, an output file, and samples written at presentation
// times in 100-ns units. Every call returns a 32-bit status; negative means
// failure, and no failure below (FFmpeg included) ever ends the process.
//
// Objects are reference counted through std::shared_ptr: releasing an
// interface is resetting the pointer, and QueryInterface is a checked cast to
// another interface of the same object.
//
// The file is an ASF container (.wmv) written with libavformat; each video
// stream is encoded as Windows Media Video 8 with libavcodec, from RGB input
// samples converted to YUV 4:2:0 by libswscale.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "picture/gdi.h"

namespace wmf {

using gdi::BITMAPINFOHEADER;
using gdi::BOOL;
using gdi::BYTE;
using gdi::DWORD;
using gdi::HRESULT;
using gdi::LONG;
using gdi::WORD;
using QWORD = uint64_t;
using REFERENCE_TIME = int64_t;  // 100-ns units

using gdi::E_FAIL;
using gdi::E_INVALIDARG;
using gdi::E_OUTOFMEMORY;
using gdi::E_POINTER;
using gdi::FAILED;
using gdi::S_OK;
using gdi::SUCCEEDED;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);

// Statuses of the runtime itself.
// A call out of order (no profile yet, not writing, writing already begun).
inline constexpr HRESULT WMF_E_INVALID_REQUEST = static_cast<HRESULT>(0x80A10001u);
// LoadProfileByID: no system profile of the current version has that identifier.
inline constexpr HRESULT WMF_E_PROFILE_NOT_FOUND = static_cast<HRESULT>(0x80A10002u);
// SetSystemProfileVersion: a version the runtime does not know.
inline constexpr HRESULT WMF_E_UNKNOWN_VERSION = static_cast<HRESULT>(0x80A10003u);
// An input or stream number out of range.
inline constexpr HRESULT WMF_E_INVALID_INPUT = static_cast<HRESULT>(0x80A10004u);
// A media type the runtime cannot take (subtype, depth, size, format block).
inline constexpr HRESULT WMF_E_INVALID_FORMAT = static_cast<HRESULT>(0x80A10005u);
// GetMediaType: the caller's buffer is smaller than the media type.
inline constexpr HRESULT WMF_E_BUFFER_TOO_SMALL = static_cast<HRESULT>(0x80A10006u);
// The output file cannot be created.
inline constexpr HRESULT WMF_E_CANNOT_CREATE_FILE = static_cast<HRESULT>(0x80A10007u);
// Writing to the output file failed.
inline constexpr HRESULT WMF_E_WRITE_FAILED = static_cast<HRESULT>(0x80A10008u);
// The encoder refused the stream's settings or a picture.
inline constexpr HRESULT WMF_E_ENCODER = static_cast<HRESULT>(0x80A10009u);
// A sample smaller than one picture of its input's format.
inline constexpr HRESULT WMF_E_SAMPLE_TOO_SMALL = static_cast<HRESULT>(0x80A1000Au);

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
    friend bool operator==(const GUID&, const GUID&) = default;
};

inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Identifiers built from a four-character code, as media types are named.
constexpr GUID fourccGuid(const char (&code)[5]) {
    return GUID{static_cast<uint32_t>(static_cast<uint8_t>(code[0])) |
                    static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8 |
                    static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 16 |
                    static_cast<uint32_t>(static_cast<uint8_t>(code[3])) << 24,
                0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// Major types, format types and subtypes.
inline constexpr GUID WMMEDIATYPE_Video = fourccGuid("vids");
inline constexpr GUID WMMEDIATYPE_Audio = fourccGuid("auds");
inline constexpr GUID WMFORMAT_VideoInfo = fourccGuid("vifo");
inline constexpr GUID MEDIASUBTYPE_RGB32 = fourccGuid("RG32");
inline constexpr GUID MEDIASUBTYPE_RGB24 = fourccGuid("RG24");
inline constexpr GUID MEDIASUBTYPE_RGB555 = fourccGuid("R555");
inline constexpr GUID MEDIASUBTYPE_RGB8 = fourccGuid("RGB8");
inline constexpr GUID WMMEDIASUBTYPE_WMV2 = fourccGuid("WMV2");
inline constexpr GUID WMMEDIASUBTYPE_WMAudioV2 = fourccGuid("WMA2");
inline constexpr GUID WMMEDIASUBTYPE_PCM = fourccGuid("PCM ");

// The system profiles (all of version 0x90000). Every video stream is Windows
// Media Video 8; every audio stream Windows Media Audio 2 at 64 kbit/s, 44.1
// kHz stereo, which the file declares and which stays empty unless a client
// writes audio (this runtime takes video samples only). Until a client tunes
// it, a video stream is 640 x 480 at 30 frames per second.
//   {3510A862-5850-4886-835F-D78EC6A64042}: video at 1 000 kbit/s, a key
//       frame at least every 3 s.
//   {0F10D9D3-3B04-4FB0-A3D3-88D4AC854ACC}: audio (input 0), then video at
//       300 kbit/s, a key frame at least every 5 s.
//   {048439BA-309C-440E-9CB4-3DCCA3756423}: quality-based video: the
//       stream's "_VBRQUALITY" (0 to 100, 75 until set) gives the quantiser
//       31 - round(29 x quality / 100); a key frame at least every 5 s.
//   {6E2A6955-81DF-4943-BA50-68A986A708F6}: audio (input 0), then video at
//       500 kbit/s, a key frame at least every 8 s.
inline constexpr GUID WMProfile_Video1000{
    0x3510A862, 0x5850, 0x4886, {0x83, 0x5F, 0xD7, 0x8E, 0xC6, 0xA6, 0x40, 0x42}};
inline constexpr GUID WMProfile_AudioVideo300{
    0x0F10D9D3, 0x3B04, 0x4FB0, {0xA3, 0xD3, 0x88, 0xD4, 0xAC, 0x85, 0x4A, 0xCC}};
inline constexpr GUID WMProfile_VideoQuality{
    0x048439BA, 0x309C, 0x440E, {0x9C, 0xB4, 0x3D, 0xCC, 0xA3, 0x75, 0x64, 0x23}};
inline constexpr GUID WMProfile_AudioVideo500{
    0x6E2A6955, 0x81DF, 0x4943, {0xBA, 0x50, 0x68, 0xA9, 0x86, 0xA7, 0x08, 0xF6}};

inline constexpr DWORD WMT_VER_8_0 = 0x80000;
inline constexpr DWORD WMT_VER_9_0 = 0x90000;

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88);

// A media type; the format block describes the stream in the format type's
// layout (a VIDEOINFOHEADER for WMFORMAT_VideoInfo).
struct WM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    DWORD lSampleSize;
    GUID formattype;
    void* pUnk;  // format object: always null here
    DWORD cbFormat;
    BYTE* pbFormat;
};

enum WMT_ATTR_DATATYPE : uint32_t { WMT_TYPE_DWORD = 0 };

class INSSBuffer {
public:
    virtual ~INSSBuffer() = default;
    virtual HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) = 0;
};

class IWMMediaProps {
public:
    virtual ~IWMMediaProps() = default;
    virtual HRESULT GetType(GUID* type) = 0;
    // With type null, *size receives the bytes the media type needs: the
    // WM_MEDIA_TYPE record and its format block after it. Otherwise the record
    // is written at type and the format block right behind it (pbFormat points
    // there); *size must be at least that large.
    virtual HRESULT GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) = 0;
    virtual HRESULT SetMediaType(const WM_MEDIA_TYPE* type) = 0;
};

class IWMInputMediaProps : public virtual IWMMediaProps {};

class IWMPropertyVault {
public:
    virtual ~IWMPropertyVault() = default;
    // Only WMT_TYPE_DWORD values (4 bytes) are kept. "_VBRQUALITY" takes 0 to 100.
    virtual HRESULT SetProperty(std::string_view name, WMT_ATTR_DATATYPE type, const BYTE* value,
                                DWORD size) = 0;
    // *size in: room at value; out: the value's size. value null asks for the size.
    virtual HRESULT GetPropertyByName(std::string_view name, WMT_ATTR_DATATYPE* type, BYTE* value,
                                      DWORD* size) = 0;
};

class IWMStreamConfig {
public:
    virtual ~IWMStreamConfig() = default;
    virtual HRESULT GetStreamType(GUID* type) = 0;
    virtual HRESULT GetStreamNumber(WORD* number) = 0;
    // Bits per second; 0 for a quality-based video stream.
    virtual HRESULT GetBitrate(DWORD* bitrate) = 0;
    // Longest time between key frames, 100-ns units (0: the encoder's choice).
    virtual HRESULT GetMaxKeyFrameSpacing(REFERENCE_TIME* spacing) = 0;
};

class IWMProfile {
public:
    virtual ~IWMProfile() = default;
    virtual HRESULT GetStreamCount(DWORD* count) = 0;
    // A copy of stream index's configuration: changes to it reach the profile
    // only through ReconfigStream.
    virtual HRESULT GetStream(DWORD index, std::shared_ptr<IWMStreamConfig>* config) = 0;
    // Replaces the stream with the configuration's stream number by a copy of it.
    virtual HRESULT ReconfigStream(const std::shared_ptr<IWMStreamConfig>& config) = 0;
};

class IWMProfileManager {
public:
    virtual ~IWMProfileManager() = default;
    virtual HRESULT LoadProfileByID(const GUID& id, std::shared_ptr<IWMProfile>* profile) = 0;
};

class IWMProfileManager2 : public IWMProfileManager {
public:
    // WMT_VER_8_0 (the start value) or WMT_VER_9_0; the system profiles above
    // load only under WMT_VER_9_0.
    virtual HRESULT SetSystemProfileVersion(DWORD version) = 0;
    virtual HRESULT GetSystemProfileVersion(DWORD* version) = 0;
};

class IWMWriter {
public:
    virtual ~IWMWriter() = default;
    // Takes a snapshot of the profile's streams and makes one input per stream,
    // in stream order, with a default media type (video: RGB24 at the stream's
    // size; audio: PCM). Refused while writing.
    virtual HRESULT SetProfile(const std::shared_ptr<IWMProfile>& profile) = 0;
    // The output path; the file is created by BeginWriting.
    virtual HRESULT SetOutputFilename(const char16_t* path) = 0;
    virtual HRESULT GetInputCount(DWORD* count) = 0;
    // A copy of the input's properties.
    virtual HRESULT GetInputProps(DWORD input, std::shared_ptr<IWMInputMediaProps>* props) = 0;
    // A video input takes MEDIASUBTYPE_RGB24, RGB32 or RGB555 with a
    // VIDEOINFOHEADER of the matching depth, uncompressed, any positive width
    // and a non-zero height (positive: rows bottom-up); pictures are scaled to
    // the stream's size. Its AvgTimePerFrame, when not 0, is the frame rate the
    // encoder plans its bit rate for and the grid the pictures are placed on.
    virtual HRESULT SetInputProps(DWORD input, const std::shared_ptr<IWMInputMediaProps>& props) = 0;
    virtual HRESULT BeginWriting() = 0;
    // Ends the file. Also done when the writer is released while writing.
    virtual HRESULT EndWriting() = 0;
    virtual HRESULT AllocateSample(DWORD size, std::shared_ptr<INSSBuffer>* sample) = 0;
    // time: presentation time in 100-ns units. The file holds each picture at
    // the nearest frame of the input's frame rate (its AvgTimePerFrame, else
    // the stream's); a sample that does not fall on a later frame than the
    // one before is refused with E_INVALIDARG. flags have no effect.
    virtual HRESULT WriteSample(DWORD input, QWORD time, DWORD flags,
                                const std::shared_ptr<INSSBuffer>& sample) = 0;
};

template <class To, class From>
HRESULT QueryInterface(const std::shared_ptr<From>& from, std::shared_ptr<To>* out) {
    if (!out) return E_POINTER;
    *out = std::dynamic_pointer_cast<To>(from);
    return *out ? S_OK : E_NOINTERFACE;
}

HRESULT WMCreateProfileManager(std::shared_ptr<IWMProfileManager>* manager);
// certificate must be null.
HRESULT WMCreateWriter(void* certificate, std::shared_ptr<IWMWriter>* writer);

// The runtime's own objects, whatever the entry points are set to.
HRESULT CreateSystemProfileManager(std::shared_ptr<IWMProfileManager>* manager);
HRESULT CreateFileWriter(std::shared_ptr<IWMWriter>* writer);

// Replaces what the two entry points create (an empty function restores the
// runtime's own), so tests can see how a client copes with a runtime that
// fails. Returns the previous pair.
struct EntryPoints {
    std::function<HRESULT(std::shared_ptr<IWMProfileManager>*)> createProfileManager;
    std::function<HRESULT(std::shared_ptr<IWMWriter>*)> createWriter;
};
EntryPoints setEntryPoints(EntryPoints entry);

// COM use of the calling thread: S_OK for the first call on a thread, S_FALSE
// for further ones; each call is balanced by CoUninitialize.
HRESULT CoInitialize(void* reserved);
void CoUninitialize();

// Converts a NUL-terminated string of the system's code page (UTF-8 on this
// platform) with its NUL into at most dstChars UTF-16 units. A byte that does
// not belong to a valid UTF-8 sequence becomes the unpaired low surrogate
// kByteEscape | byte, so that every path of bytes survives the round trip
// (SetOutputFilename turns it back into the byte). Never more units than
// bytes: strlen(src) + 1 units always suffice. Returns the units written,
// NUL included; 0 when src is null or the result does not fit.
inline constexpr char16_t kByteEscape = 0xDC00;
int MultiByteToWideChar(const char* src, char16_t* dst, int dstChars);

}  // namespace wmf
