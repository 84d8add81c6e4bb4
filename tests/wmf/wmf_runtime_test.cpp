// The Windows Media runtime stand-in on its own: profiles, their streams and
// properties, the writer's call order and input formats, and real files
// checked with ffprobe/ffmpeg.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "tool_run.h"
#include "wmf.h"

using namespace wmf;
using wmftest::ScratchDir;

namespace {

// Creates a profile manager, switches it through its second interface to the version 9 system
// profiles and loads the profile by ID; without that switch the load is refused, as the first
// profile test shows. Failures are only non-fatal expectations here, so the returned pointer can
// be empty, and a caller that dereferences it has to assert on it first.
std::shared_ptr<IWMProfile> loadProfile(const GUID& id) {
    std::shared_ptr<IWMProfileManager> pm;
    EXPECT_EQ(WMCreateProfileManager(&pm), S_OK);
    std::shared_ptr<IWMProfileManager2> pm2;
    EXPECT_EQ(QueryInterface(pm, &pm2), S_OK);
    EXPECT_EQ(pm2->SetSystemProfileVersion(WMT_VER_9_0), S_OK);
    std::shared_ptr<IWMProfile> profile;
    EXPECT_EQ(pm->LoadProfileByID(id, &profile), S_OK);
    return profile;
}

// The media type of a stream configuration or input, with its format block.
struct HeldType {
    // Held as 64-bit words rather than bytes so the start of the buffer is aligned well enough to
    // be read as a WM_MEDIA_TYPE.
    std::vector<uint64_t> bytes;
    WM_MEDIA_TYPE* type() { return reinterpret_cast<WM_MEDIA_TYPE*>(bytes.data()); }
    // Reads the format block through pbFormat as GetMediaType filled it in; it is meaningful only
    // for types whose format is WMFORMAT_VideoInfo.
    VIDEOINFOHEADER* vih() { return reinterpret_cast<VIDEOINFOHEADER*>(type()->pbFormat); }
};

// Uses the two-call size query: the first call, with a null type, only reports the byte count. The
// buffer is then rounded up to whole 64-bit words, so 161 bytes would become 21 words (168 bytes),
// and the second call fills it.
HeldType mediaTypeOf(IWMMediaProps& props) {
    HeldType h;
    DWORD size = 0;
    EXPECT_EQ(props.GetMediaType(nullptr, &size), S_OK);
    h.bytes.resize((size + 7) / 8);
    EXPECT_EQ(props.GetMediaType(h.type(), &size), S_OK);
    return h;
}

// Builds an uncompressed bitmap format: 40 is the size of a BITMAPINFOHEADER, biCompression stays
// 0, and a positive height means a bottom-up picture, which is what toDib produces. perFrame is in
// 100-nanosecond units, so 10000000 / 4 = 2500000 is a quarter second, or 4 frames per second.
VIDEOINFOHEADER rgbFormat(int width, int height, int bits, REFERENCE_TIME perFrame) {
    VIDEOINFOHEADER v{};
    v.rcSource = {0, 0, width, height};
    v.rcTarget = v.rcSource;
    v.AvgTimePerFrame = perFrame;
    v.bmiHeader.biSize = 40;
    v.bmiHeader.biWidth = width;
    v.bmiHeader.biHeight = height;
    v.bmiHeader.biPlanes = 1;
    v.bmiHeader.biBitCount = static_cast<WORD>(bits);
    return v;
}

// pbFormat points at the caller's header, not at a copy, so v must outlive every use of the
// returned type.
WM_MEDIA_TYPE videoType(const GUID& subtype, VIDEOINFOHEADER& v) {
    WM_MEDIA_TYPE t{};
    t.majortype = WMMEDIATYPE_Video;
    t.subtype = subtype;
    t.formattype = WMFORMAT_VideoInfo;
    t.cbFormat = sizeof v;
    t.pbFormat = reinterpret_cast<BYTE*>(&v);
    return t;
}

// Gives room for one UTF-16 unit per input byte plus the terminator. That is enough because a
// four-byte UTF-8 sequence yields only two units and a stray byte yields one. The converter's
// count includes the NUL, so it is dropped; a result of 0 (failure) gives an empty string.
std::u16string u16(const std::string& s) {
    std::u16string w(s.size() + 1, u'\0');
    const int n = MultiByteToWideChar(s.c_str(), w.data(), static_cast<int>(w.size()));
    w.resize(n > 0 ? n - 1 : 0);
    return w;
}

// A picture with a left-to-right colour ramp, a bright top band and a dark
// bottom band, so a flipped or mirrored encode shows.
std::vector<uint8_t> testPictureRgb(int w, int h, int k) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            // The top quarter of the rows is 240 and the bottom quarter 16 in every channel, so
            // the picture has a clear up and down.
            const bool top = y < h / 4, bottom = y >= h * 3 / 4;
            // Red rises from 0 at the left edge to 255 at the right and blue falls the other way,
            // so a mirrored picture shows. Green depends on the row and on k, so successive frames
            // differ: row 10 of frame 2 has green 10 * 2 + 2 * 8 = 36. The division by w - 1 needs
            // a width of at least 2.
            p[0] = top ? 240 : bottom ? 16 : static_cast<uint8_t>(x * 255 / (w - 1));
            p[1] = top ? 240 : bottom ? 16 : static_cast<uint8_t>((y * 2 + k * 8) & 0xFF);
            p[2] = top ? 240 : bottom ? 16 : static_cast<uint8_t>(255 - x * 255 / (w - 1));
        }
    return rgb;
}

// Packed RGB top-down to a bottom-up BGR DIB (rows padded to 4 bytes).
std::vector<uint8_t> toDib(const std::vector<uint8_t>& rgb, int w, int h) {
    // DIB rows are padded to a multiple of 4 bytes: 99 pixels take 297 bytes, which round up to
    // 300, and the padding stays zero.
    const size_t stride = (size_t(w) * 3 + 3) / 4 * 4;
    std::vector<uint8_t> dib(stride * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* s = &rgb[(size_t(y) * w + x) * 3];
            // DIB rows run bottom-up, so source row y lands on row h - 1 - y, and the channels are
            // swapped into blue, green, red order.
            uint8_t* d = &dib[size_t(h - 1 - y) * stride + size_t(x) * 3];
            d[0] = s[2], d[1] = s[1], d[2] = s[0];
        }
    return dib;
}

// videoInput is the index of the writer's input that takes video; it stays 0 when no input is
// video.
struct Session {
    std::shared_ptr<IWMProfile> profile;
    std::shared_ptr<IWMWriter> writer;
    DWORD videoInput = 0;
};

// A writer on a system profile tuned to w x h, with its video input set to
// RGB24 at w x h and 4 frames per second.
Session openSession(const GUID& profileId, int w, int h, const std::string& path) {
    Session s;
    s.profile = loadProfile(profileId);
    DWORD count = 0;
    s.profile->GetStreamCount(&count);
    // Every video stream of the loaded profile gets the new width and height. The change reaches
    // the profile only through ReconfigStream, and it is made before SetProfile so that the writer
    // is given the resized profile.
    for (DWORD i = 0; i < count; ++i) {
        std::shared_ptr<IWMStreamConfig> cfg;
        s.profile->GetStream(i, &cfg);
        GUID type{};
        cfg->GetStreamType(&type);
        if (!(type == WMMEDIATYPE_Video)) continue;
        std::shared_ptr<IWMMediaProps> mp;
        EXPECT_EQ(QueryInterface(cfg, &mp), S_OK);
        HeldType t = mediaTypeOf(*mp);
        t.vih()->bmiHeader.biWidth = w;
        t.vih()->bmiHeader.biHeight = h;
        EXPECT_EQ(mp->SetMediaType(t.type()), S_OK);
        EXPECT_EQ(s.profile->ReconfigStream(cfg), S_OK);
    }
    EXPECT_EQ(WMCreateWriter(nullptr, &s.writer), S_OK);
    EXPECT_EQ(s.writer->SetProfile(s.profile), S_OK);
    DWORD inputs = 0;
    EXPECT_EQ(s.writer->GetInputCount(&inputs), S_OK);
    // Only video inputs are given a format, RGB24 at the session size with a quarter second per
    // frame; other inputs keep what the profile gave them.
    for (DWORD i = 0; i < inputs; ++i) {
        std::shared_ptr<IWMInputMediaProps> props;
        EXPECT_EQ(s.writer->GetInputProps(i, &props), S_OK);
        GUID type{};
        props->GetType(&type);
        if (!(type == WMMEDIATYPE_Video)) continue;
        s.videoInput = i;
        VIDEOINFOHEADER v = rgbFormat(w, h, 24, 10000000 / 4);
        WM_MEDIA_TYPE t = videoType(MEDIASUBTYPE_RGB24, v);
        EXPECT_EQ(props->SetMediaType(&t), S_OK);
        EXPECT_EQ(s.writer->SetInputProps(i, props), S_OK);
    }
    // The writer takes a UTF-16 name; the file itself is not created until BeginWriting.
    EXPECT_EQ(s.writer->SetOutputFilename(u16(path).c_str()), S_OK);
    return s;
}

// Allocates a sample of exactly the DIB's size, copies the pixels in and writes it with no flags
// at the given time, in 100-nanosecond units. A failed allocation is returned unchanged, and
// nothing is written.
HRESULT writeDib(IWMWriter& writer, DWORD input, const std::vector<uint8_t>& dib, QWORD time) {
    std::shared_ptr<INSSBuffer> sample;
    HRESULT hr = writer.AllocateSample(static_cast<DWORD>(dib.size()), &sample);
    if (FAILED(hr)) return hr;
    BYTE* buf = nullptr;
    DWORD len = 0;
    sample->GetBufferAndLength(&buf, &len);
    std::memcpy(buf, dib.data(), dib.size());
    return writer.WriteSample(input, time, 0, sample);
}

}  // namespace

// A fresh manager loads no system profile until its version is set to 9.0, and an unsupported
// version such as 0x70000 is refused. A failed load leaves the out pointer empty, both before the
// version is set and for an unknown ID.
TEST(WmfProfiles, SystemProfilesLoadOnlyUnderVersion9) {
    std::shared_ptr<IWMProfileManager> pm;
    ASSERT_EQ(WMCreateProfileManager(&pm), S_OK);
    std::shared_ptr<IWMProfile> profile;
    EXPECT_EQ(pm->LoadProfileByID(WMProfile_Video1000, &profile), WMF_E_PROFILE_NOT_FOUND);
    EXPECT_FALSE(profile);
    std::shared_ptr<IWMProfileManager2> pm2;
    ASSERT_EQ(QueryInterface(pm, &pm2), S_OK);
    EXPECT_EQ(pm2->SetSystemProfileVersion(0x70000), WMF_E_UNKNOWN_VERSION);
    ASSERT_EQ(pm2->SetSystemProfileVersion(WMT_VER_9_0), S_OK);
    EXPECT_EQ(pm->LoadProfileByID(WMProfile_Video1000, &profile), S_OK);
    EXPECT_TRUE(profile);
    const GUID unknown{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(pm->LoadProfileByID(unknown, &profile), WMF_E_PROFILE_NOT_FOUND);
    EXPECT_FALSE(profile);
}

TEST(WmfProfiles, EachSystemProfileHasItsDocumentedStreams) {
    struct StreamCase {
        bool video;
        DWORD bitrate;
        REFERENCE_TIME keySpacing;
    };
    // Each case lists its streams in profile order. Key spacing is in 100-nanosecond units, so
    // 30000000 is 3 seconds; the quality profile reports a bitrate of 0, and audio streams report
    // a spacing of 0.
    const struct {
        GUID id;
        std::vector<StreamCase> streams;
    } cases[] = {
        {WMProfile_Video1000, {{true, 1000000, 30000000}}},
        {WMProfile_AudioVideo300, {{false, 64000, 0}, {true, 300000, 50000000}}},
        {WMProfile_VideoQuality, {{true, 0, 50000000}}},
        {WMProfile_AudioVideo500, {{false, 64000, 0}, {true, 500000, 80000000}}},
    };
    for (const auto& c : cases) {
        // Data1 tells the profiles apart in a failure message.
        SCOPED_TRACE(c.id.Data1);
        auto profile = loadProfile(c.id);
        ASSERT_TRUE(profile);
        DWORD count = 0;
        ASSERT_EQ(profile->GetStreamCount(&count), S_OK);
        ASSERT_EQ(count, c.streams.size());
        for (DWORD i = 0; i < count; ++i) {
            std::shared_ptr<IWMStreamConfig> cfg;
            ASSERT_EQ(profile->GetStream(i, &cfg), S_OK);
            GUID type{};
            // Starting values that none of the listed streams reports, so an out-parameter left
            // unwritten fails the comparison.
            DWORD bitrate = 1;
            REFERENCE_TIME spacing = -1;
            cfg->GetStreamType(&type);
            cfg->GetBitrate(&bitrate);
            cfg->GetMaxKeyFrameSpacing(&spacing);
            EXPECT_EQ(type == WMMEDIATYPE_Video, c.streams[i].video);
            EXPECT_EQ(bitrate, c.streams[i].bitrate);
            EXPECT_EQ(spacing, c.streams[i].keySpacing);
            if (!c.streams[i].video) continue;
            std::shared_ptr<IWMMediaProps> mp;
            ASSERT_EQ(QueryInterface(cfg, &mp), S_OK);
            HeldType t = mediaTypeOf(*mp);
            EXPECT_TRUE(t.type()->subtype == WMMEDIASUBTYPE_WMV2);
            EXPECT_TRUE(t.type()->formattype == WMFORMAT_VideoInfo);
            // 88 is the size of a VIDEOINFOHEADER; each listed video stream starts at 640 x 480
            // until a session resizes it.
            ASSERT_EQ(t.type()->cbFormat, 88u);
            EXPECT_EQ(t.vih()->bmiHeader.biWidth, 640);
            EXPECT_EQ(t.vih()->bmiHeader.biHeight, 480);
        }
    }
}

TEST(WmfProfiles, StreamChangesReachTheProfileOnlyThroughReconfigStream) {
    auto profile = loadProfile(WMProfile_Video1000);
    std::shared_ptr<IWMStreamConfig> cfg;
    ASSERT_EQ(profile->GetStream(0, &cfg), S_OK);
    std::shared_ptr<IWMMediaProps> mp;
    ASSERT_EQ(QueryInterface(cfg, &mp), S_OK);
    HeldType t = mediaTypeOf(*mp);
    t.vih()->bmiHeader.biWidth = 320;
    // This changes only the stream configuration that GetStream handed out, not the profile
    // itself.
    ASSERT_EQ(mp->SetMediaType(t.type()), S_OK);

    // Reads the width from a fresh stream configuration each time, so it shows what the profile
    // holds rather than the edited copy: 640 before ReconfigStream and 320 after.
    auto widthInProfile = [&] {
        std::shared_ptr<IWMStreamConfig> again;
        profile->GetStream(0, &again);
        std::shared_ptr<IWMMediaProps> p;
        QueryInterface(again, &p);
        return mediaTypeOf(*p).vih()->bmiHeader.biWidth;
    };
    EXPECT_EQ(widthInProfile(), 640);
    ASSERT_EQ(profile->ReconfigStream(cfg), S_OK);
    EXPECT_EQ(widthInProfile(), 320);
}

// The quality profile's _VBRQUALITY starts at 75. A value above 100, or a buffer that is not 4
// bytes long, is refused with E_INVALIDARG and leaves the stored value as it was.
TEST(WmfProfiles, PropertyVaultKeepsQualityAsADword) {
    auto profile = loadProfile(WMProfile_VideoQuality);
    std::shared_ptr<IWMStreamConfig> cfg;
    ASSERT_EQ(profile->GetStream(0, &cfg), S_OK);
    std::shared_ptr<IWMPropertyVault> vault;
    ASSERT_EQ(QueryInterface(cfg, &vault), S_OK);
    auto get = [&] {
        WMT_ATTR_DATATYPE type{};
        DWORD v = 0, size = sizeof v;
        EXPECT_EQ(vault->GetPropertyByName("_VBRQUALITY", &type, reinterpret_cast<BYTE*>(&v), &size),
                  S_OK);
        return v;
    };
    EXPECT_EQ(get(), 75u);
    const DWORD twenty = 20, tooHigh = 101;
    EXPECT_EQ(vault->SetProperty("_VBRQUALITY", WMT_TYPE_DWORD, reinterpret_cast<const BYTE*>(&twenty), 4),
              S_OK);
    EXPECT_EQ(get(), 20u);
    EXPECT_EQ(vault->SetProperty("_VBRQUALITY", WMT_TYPE_DWORD, reinterpret_cast<const BYTE*>(&tooHigh), 4),
              E_INVALIDARG);
    EXPECT_EQ(vault->SetProperty("_VBRQUALITY", WMT_TYPE_DWORD, reinterpret_cast<const BYTE*>(&twenty), 2),
              E_INVALIDARG);
    EXPECT_EQ(get(), 20u);
}

TEST(WmfProfiles, MediaTypeSizeQueryAndTooSmallBuffer) {
    auto profile = loadProfile(WMProfile_Video1000);
    std::shared_ptr<IWMStreamConfig> cfg;
    profile->GetStream(0, &cfg);
    std::shared_ptr<IWMMediaProps> mp;
    ASSERT_EQ(QueryInterface(cfg, &mp), S_OK);
    DWORD size = 0;
    ASSERT_EQ(mp->GetMediaType(nullptr, &size), S_OK);
    // The size query reports the media type header plus its VIDEOINFOHEADER.
    EXPECT_EQ(size, sizeof(WM_MEDIA_TYPE) + sizeof(VIDEOINFOHEADER));
    std::vector<uint64_t> buf(size / 8 + 1);
    // The buffer is in fact large enough; only the declared size, one byte short, makes the call
    // refuse.
    DWORD small = size - 1;
    EXPECT_EQ(mp->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(buf.data()), &small),
              WMF_E_BUFFER_TOO_SMALL);
}

// The writer enforces its call order. Inputs exist only after SetProfile, and BeginWriting needs
// both a profile and an output file. EndWriting and WriteSample need writing to have begun, while
// AllocateSample already works before that. A non-null first argument to WMCreateWriter is
// refused.
TEST(WmfWriter, CallsOutOfOrderAreRefused) {
    std::shared_ptr<IWMWriter> w;
    ASSERT_EQ(WMCreateWriter(nullptr, &w), S_OK);
    DWORD count = 0;
    EXPECT_EQ(w->GetInputCount(&count), WMF_E_INVALID_REQUEST);
    EXPECT_EQ(w->BeginWriting(), WMF_E_INVALID_REQUEST);  // no profile
    ASSERT_EQ(w->SetProfile(loadProfile(WMProfile_Video1000)), S_OK);
    EXPECT_EQ(w->BeginWriting(), WMF_E_INVALID_REQUEST);  // no output file
    EXPECT_EQ(w->EndWriting(), WMF_E_INVALID_REQUEST);
    std::shared_ptr<INSSBuffer> sample;
    ASSERT_EQ(w->AllocateSample(16, &sample), S_OK);
    EXPECT_EQ(w->WriteSample(0, 0, 0, sample), WMF_E_INVALID_REQUEST);
    int dummy = 0;
    std::shared_ptr<IWMWriter> other;
    EXPECT_EQ(WMCreateWriter(&dummy, &other), E_INVALIDARG);  // no certificates
}

// The writer makes one input per profile stream, in stream order, so the audio-and-video profile
// puts video at input 1; an index equal to the count is refused.
TEST(WmfWriter, InputsFollowTheProfileStreams) {
    const struct {
        GUID id;
        std::vector<bool> video;
    } cases[] = {
        {WMProfile_Video1000, {true}},
        {WMProfile_AudioVideo500, {false, true}},
    };
    for (const auto& c : cases) {
        std::shared_ptr<IWMWriter> w;
        ASSERT_EQ(WMCreateWriter(nullptr, &w), S_OK);
        ASSERT_EQ(w->SetProfile(loadProfile(c.id)), S_OK);
        DWORD count = 0;
        ASSERT_EQ(w->GetInputCount(&count), S_OK);
        ASSERT_EQ(count, c.video.size());
        for (DWORD i = 0; i < count; ++i) {
            std::shared_ptr<IWMInputMediaProps> props;
            ASSERT_EQ(w->GetInputProps(i, &props), S_OK);
            GUID type{};
            ASSERT_EQ(props->GetType(&type), S_OK);
            EXPECT_EQ(type == WMMEDIATYPE_Video, c.video[i]);
        }
        std::shared_ptr<IWMInputMediaProps> none;
        EXPECT_EQ(w->GetInputProps(count, &none), WMF_E_INVALID_INPUT);
    }
}

TEST(WmfWriter, VideoInputFormatsItTakesAndRefuses) {
    std::shared_ptr<IWMWriter> w;
    ASSERT_EQ(WMCreateWriter(nullptr, &w), S_OK);
    ASSERT_EQ(w->SetProfile(loadProfile(WMProfile_AudioVideo500)), S_OK);
    std::shared_ptr<IWMInputMediaProps> props;
    ASSERT_EQ(w->GetInputProps(1, &props), S_OK);
    // Input 1 is this profile's video input. SetMediaType on the props object accepts each of
    // these types; the format is checked only when SetInputProps hands it to the writer. RGB24,
    // RGB32 and RGB555 are taken, including a negative (top-down) height. Refused are a palette
    // type, a bit depth that does not match the subtype, a null subtype, a zero side, a non-zero
    // biCompression and a 40000 x 40000 RGB32 picture (6.4 GB per frame).
    const struct {
        const char* what;
        GUID subtype;
        int bits, width, height;
        DWORD compression;
        HRESULT expect;
    } cases[] = {
        {"rgb24", MEDIASUBTYPE_RGB24, 24, 64, 48, 0, S_OK},
        {"rgb24 top-down", MEDIASUBTYPE_RGB24, 24, 64, -48, 0, S_OK},
        {"rgb32", MEDIASUBTYPE_RGB32, 32, 64, 48, 0, S_OK},
        {"rgb555", MEDIASUBTYPE_RGB555, 16, 64, 48, 0, S_OK},
        {"palette", MEDIASUBTYPE_RGB8, 8, 64, 48, 0, WMF_E_INVALID_FORMAT},
        {"depth mismatch", MEDIASUBTYPE_RGB24, 32, 64, 48, 0, WMF_E_INVALID_FORMAT},
        {"no subtype", GUID_NULL, 24, 64, 48, 0, WMF_E_INVALID_FORMAT},
        {"zero width", MEDIASUBTYPE_RGB24, 24, 0, 48, 0, WMF_E_INVALID_FORMAT},
        {"zero height", MEDIASUBTYPE_RGB24, 24, 64, 0, 0, WMF_E_INVALID_FORMAT},
        {"compressed", MEDIASUBTYPE_RGB24, 24, 64, 48, 1, WMF_E_INVALID_FORMAT},
        {"huge", MEDIASUBTYPE_RGB32, 32, 40000, 40000, 0, WMF_E_INVALID_FORMAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VIDEOINFOHEADER v = rgbFormat(c.width, c.height, c.bits, 2500000);
        v.bmiHeader.biCompression = c.compression;
        WM_MEDIA_TYPE t = videoType(c.subtype, v);
        ASSERT_EQ(props->SetMediaType(&t), S_OK);
        EXPECT_EQ(w->SetInputProps(1, props), c.expect);
    }
    // An audio type on the video input, and a video type on the audio input.
    WM_MEDIA_TYPE audio{};
    // An audio type with no format block goes on the video input, then a valid video type on the
    // audio input; both mismatches are refused.
    audio.majortype = WMMEDIATYPE_Audio;
    ASSERT_EQ(props->SetMediaType(&audio), S_OK);
    EXPECT_EQ(w->SetInputProps(1, props), WMF_E_INVALID_FORMAT);
    VIDEOINFOHEADER v = rgbFormat(64, 48, 24, 0);
    WM_MEDIA_TYPE video = videoType(MEDIASUBTYPE_RGB24, v);
    ASSERT_EQ(props->SetMediaType(&video), S_OK);
    EXPECT_EQ(w->SetInputProps(0, props), WMF_E_INVALID_FORMAT);
}

TEST(WmfWriter, WritesAnAsfFileOfWmv8AtTheSampleTimes) {
    ScratchDir dir;
    const std::string out = dir.file("ramp.wmv");
    const int w = 160, h = 120, frames = 12;
    Session s = openSession(WMProfile_Video1000, w, h, out);
    EXPECT_FALSE(std::filesystem::exists(out));  // created by BeginWriting
    ASSERT_EQ(s.writer->BeginWriting(), S_OK);
    // Twelve frames a quarter second apart, from 0 to 2.75 s, each with its own green pattern.
    for (int k = 0; k < frames; ++k)
        ASSERT_EQ(writeDib(*s.writer, s.videoInput, toDib(testPictureRgb(w, h, k), w, h),
                           QWORD(k) * 2500000),
                  S_OK);
    ASSERT_EQ(s.writer->EndWriting(), S_OK);

    wmftest::expectWmv(out, w, h, frames);
    // Upright and unmirrored: the decoded picture matches the source.
    for (int k : {0, frames - 1}) {
        auto decoded = wmftest::decodeFrameRgb(out, k, w, h);
        // The bands and ramps make a picture that came out upside down or mirrored score well
        // below 30 dB.
        EXPECT_GT(wmftest::psnr(decoded, testPictureRgb(w, h, k)), 30.0) << k;
    }
}

TEST(WmfWriter, ConstantRateProfileSpendsItsBitRate) {
    // Blocks of random colours that change from frame to frame: the
    // encoder has to spend about the profile's rate, 1000 kbit/s.
    ScratchDir dir;
    const std::string out = dir.file("rate.wmv");
    const int w = 640, h = 480, frames = 40;
    Session s = openSession(WMProfile_Video1000, w, h, out);
    ASSERT_EQ(s.writer->BeginWriting(), S_OK);
    // A linear congruential generator with a fixed seed, so each run encodes the same frames. Each
    // 8 x 8 block takes its colour from bits 8 to 31 of the new seed, giving 80 x 60 = 4800 blocks
    // per frame.
    uint32_t seed = 1;
    for (int k = 0; k < frames; ++k) {
        std::vector<uint8_t> rgb(size_t(w) * h * 3);
        for (int by = 0; by < h; by += 8)
            for (int bx = 0; bx < w; bx += 8) {
                seed = seed * 1103515245u + 12345u;
                for (int y = by; y < by + 8; ++y)
                    for (int x = bx; x < bx + 8; ++x)
                        for (int c = 0; c < 3; ++c)
                            rgb[(size_t(y) * w + x) * 3 + c] = static_cast<uint8_t>(seed >> (8 * c + 8));
            }
        // Input 0 is the video input here, because this profile has a single video stream.
        ASSERT_EQ(writeDib(*s.writer, 0, toDib(rgb, w, h), QWORD(k) * 2500000), S_OK);
    }
    ASSERT_EQ(s.writer->EndWriting(), S_OK);
    // 40 frames at 4 per second make 10 seconds, so a 1.4 MB file would come to 1120 kbit/s; the
    // whole file is counted, headers included.
    const double kbits = std::filesystem::file_size(out) * 8.0 / 1000.0;
    const double seconds = frames / 4.0;
    EXPECT_GT(kbits / seconds, 900.0);  // 1137 when written
    EXPECT_LT(kbits / seconds, 1500.0);
}

TEST(WmfWriter, DeclaredAudioStreamStaysEmptyAndTheFileDecodes) {
    ScratchDir dir;
    const std::string out = dir.file("av.wmv");
    Session s = openSession(WMProfile_AudioVideo500, 96, 64, out);
    // The audio-and-video profile puts audio first, so video is input 1 and input 0 is the audio
    // input.
    ASSERT_EQ(s.videoInput, 1u);
    ASSERT_EQ(s.writer->BeginWriting(), S_OK);
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(writeDib(*s.writer, 1, toDib(testPictureRgb(96, 64, k), 96, 64), QWORD(k) * 2500000),
                  S_OK);
    std::shared_ptr<INSSBuffer> sample;
    ASSERT_EQ(s.writer->AllocateSample(64, &sample), S_OK);
    EXPECT_EQ(s.writer->WriteSample(0, 0, 0, sample), WMF_E_INVALID_FORMAT);  // no audio taken
    ASSERT_EQ(s.writer->EndWriting(), S_OK);
    EXPECT_EQ(wmftest::probeVideo(out, "nb_read_frames", "-count_frames"), "3");
    // The declared audio stream still appears in the file as wmav2 though it holds no samples, and
    // the file must decode without errors.
    auto audio = wmftest::run("ffprobe -v error -select_streams a -show_entries stream=codec_name "
                              "-of csv=p=0 " + wmftest::quoted(out));
    EXPECT_EQ(audio.out, "wmav2\n");
    EXPECT_TRUE(wmftest::decodesCleanly(out));
}

TEST(WmfWriter, OddSizesAreEncodedOnePixelLarger) {
    ScratchDir dir;
    const std::string out = dir.file("odd.wmv");
    Session s = openSession(WMProfile_Video1000, 99, 75, out);
    ASSERT_EQ(s.writer->BeginWriting(), S_OK);
    ASSERT_EQ(writeDib(*s.writer, 0, toDib(testPictureRgb(99, 75, 0), 99, 75), 0), S_OK);
    ASSERT_EQ(s.writer->EndWriting(), S_OK);
    // An odd width and height are each rounded up to the next even number, so 99 x 75 becomes 100
    // x 76.
    EXPECT_EQ(wmftest::probeVideo(out, "width"), "100");
    EXPECT_EQ(wmftest::probeVideo(out, "height"), "76");
    EXPECT_TRUE(wmftest::decodesCleanly(out));
}

TEST(WmfWriter, QualityPropertyDrivesTheQualityProfile) {
    ScratchDir dir;
    // Encodes four 640 x 480 frames with the quality profile at the given _VBRQUALITY and returns
    // the PSNR of the first decoded frame against its source.
    auto encodeAt = [&](DWORD quality) {
        const std::string out = dir.file(quality == 0 ? "q-low.wmv" : "q-high.wmv");
        auto profile = loadProfile(WMProfile_VideoQuality);
        std::shared_ptr<IWMStreamConfig> cfg;
        profile->GetStream(0, &cfg);
        std::shared_ptr<IWMPropertyVault> vault;
        QueryInterface(cfg, &vault);
        vault->SetProperty("_VBRQUALITY", WMT_TYPE_DWORD, reinterpret_cast<const BYTE*>(&quality), 4);
        profile->ReconfigStream(cfg);
        std::shared_ptr<IWMWriter> w;
        WMCreateWriter(nullptr, &w);
        EXPECT_EQ(w->SetProfile(profile), S_OK);
        EXPECT_EQ(w->SetOutputFilename(u16(out).c_str()), S_OK);
        EXPECT_EQ(w->BeginWriting(), S_OK);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(writeDib(*w, 0, toDib(testPictureRgb(640, 480, k), 640, 480), QWORD(k) * 2500000),
                      S_OK);
        EXPECT_EQ(w->EndWriting(), S_OK);
        return wmftest::psnr(wmftest::decodeFrameRgb(out, 0, 640, 480), testPictureRgb(640, 480, 0));
    };
    const double low = encodeAt(0), high = encodeAt(100);
    // Quality 100 must beat quality 0 by more than 3 dB on the same picture.
    EXPECT_GT(high, low + 3.0) << low << " " << high;
}

TEST(WmfWriter, UnwritablePathFailsAtBeginWritingAndLeavesNoFile) {
    ScratchDir dir;
    const std::string out = dir.file("missing-folder/x.wmv");
    Session s = openSession(WMProfile_Video1000, 64, 48, out);
    // A missing folder fails at BeginWriting rather than at SetOutputFilename and leaves no file.
    // The writer never enters the writing state, so a later WriteSample is refused as out of
    // order.
    EXPECT_EQ(s.writer->BeginWriting(), WMF_E_CANNOT_CREATE_FILE);
    EXPECT_FALSE(std::filesystem::exists(out));
    std::shared_ptr<INSSBuffer> sample;
    ASSERT_EQ(s.writer->AllocateSample(64 * 48 * 3, &sample), S_OK);
    EXPECT_EQ(s.writer->WriteSample(0, 0, 0, sample), WMF_E_INVALID_REQUEST);
}

TEST(WmfWriter, OutputNameIsAlwaysAPlainFileName) {
    ScratchDir dir;
    std::error_code ec;
    const auto old = std::filesystem::current_path();
    // The name is relative, so the working directory is switched to the scratch folder. Only
    // non-fatal expectations run before it is restored, so no assertion can return early and skip
    // the switch back.
    std::filesystem::current_path(dir.path());
    // A name that looks like a stream or protocol is taken literally, and the writer creates a
    // plain file called pipe:1.
    Session s = openSession(WMProfile_Video1000, 64, 48, "pipe:1");
    EXPECT_EQ(s.writer->BeginWriting(), S_OK);
    EXPECT_EQ(s.writer->EndWriting(), S_OK);
    std::filesystem::current_path(old);
    EXPECT_TRUE(std::filesystem::exists(dir.file("pipe:1")));
}

TEST(WmfWriter, BadSamplesAreRefusedWithoutEndingTheFile) {
    ScratchDir dir;
    const std::string out = dir.file("bad.wmv");
    Session s = openSession(WMProfile_Video1000, 64, 48, out);
    ASSERT_EQ(s.writer->BeginWriting(), S_OK);
    auto dib = toDib(testPictureRgb(64, 48, 0), 64, 48);
    // A buffer one byte short of the 64 x 48 RGB24 frame is refused, as is an input index that
    // does not exist; neither failure ends the file, and later good samples are still written.
    std::vector<uint8_t> shortDib(dib.begin(), dib.end() - 1);
    EXPECT_EQ(writeDib(*s.writer, 0, shortDib, 0), WMF_E_SAMPLE_TOO_SMALL);
    EXPECT_EQ(writeDib(*s.writer, 5, dib, 0), WMF_E_INVALID_INPUT);
    EXPECT_EQ(writeDib(*s.writer, 0, dib, 2500000), S_OK);
    EXPECT_EQ(writeDib(*s.writer, 0, dib, 2500000), E_INVALIDARG);  // time must move on
    EXPECT_EQ(writeDib(*s.writer, 0, dib, 5000000), S_OK);
    s.writer.reset();  // released while writing: the file is ended
    // Only the two accepted samples, at 0.25 s and 0.5 s, are in the file.
    EXPECT_EQ(wmftest::probeVideo(out, "nb_read_frames", "-count_frames"), "2");
    EXPECT_TRUE(wmftest::decodesCleanly(out));
}

TEST(WmfWriter, EntryPointsCanBeReplacedAndRestored) {
    int calls = 0;
    // setEntryPoints returns the set it replaced so that it can be put back. The replacement
    // profile-manager entry empties its out pointer and fails, while the empty second entry leaves
    // writer creation to the runtime's own.
    auto previous = setEntryPoints({[&](std::shared_ptr<IWMProfileManager>* pm) {
                                        ++calls;
                                        pm->reset();
                                        return E_OUTOFMEMORY;
                                    },
                                    {}});
    std::shared_ptr<IWMProfileManager> pm;
    EXPECT_EQ(WMCreateProfileManager(&pm), E_OUTOFMEMORY);
    std::shared_ptr<IWMWriter> w;
    EXPECT_EQ(WMCreateWriter(nullptr, &w), S_OK);  // the runtime's own writer
    setEntryPoints(previous);
    EXPECT_EQ(WMCreateProfileManager(&pm), S_OK);
    // The fake ran once, so once the previous set is restored WMCreateProfileManager no longer
    // reaches it.
    EXPECT_EQ(calls, 1);
}

// Bytes that are not UTF-8 come through as unpaired low surrogates
// 0xDC00 | byte, one per byte, so any path of bytes converts.
TEST(WmfCodePage, Utf8ToUtf16) {
    const struct {
        const char* what;
        std::string in;
        int room;
        std::u16string out;  // empty: failure expected
    } cases[] = {
        {"ascii", "a/b.wmv", 16, u"a/b.wmv"},
        {"two bytes", "\xC3\xA9", 4, u"\u00E9"},
        {"three bytes", "\xE2\x82\xAC", 4, u"\u20AC"},
        {"four bytes", "\xF0\x9F\x8E\xA5", 4, u"\U0001F3A5"},
        {"exact fit", "abc", 4, u"abc"},
        {"no room for the NUL", "abcd", 4, u""},
        {"no room for a pair", "a\xF0\x9F\x8E\xA5", 3, u""},
        {"latin-1 byte", "caf\xE9/a", 7, u"caf\xDCE9/a"},
        {"overlong", "\xC0\xAF", 3, u"\xDCC0\xDCAF"},
        {"lone continuation", "\x80", 2, u"\xDC80"},
        {"surrogate", "\xED\xA0\x80", 4, u"\xDCED\xDCA0\xDC80"},
        {"cut short", "\xE2\x82", 3, u"\xDCE2\xDC82"},
        {"beyond unicode", "\xF4\x90\x80\x80", 5, u"\xDCF4\xDC90\xDC80\xDC80"},
        {"valid after a stray byte", "\xFF\xC3\xA9", 3, u"\xDCFF\u00E9"},
    };
    // room is the output buffer's size in UTF-16 units, terminator included, and the returned
    // count includes the terminator too. A four-byte sequence needs a surrogate pair, so "a" plus
    // one such sequence takes three units and the NUL a fourth, one more than a room of 3.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Filled with '#' so that a terminator which was not written shows.
        std::u16string buf(c.room, u'#');
        const int n = MultiByteToWideChar(c.in.c_str(), buf.data(), c.room);
        if (c.out.empty()) {
            EXPECT_EQ(n, 0);
        } else {
            ASSERT_EQ(n, static_cast<int>(c.out.size()) + 1);
            EXPECT_EQ(buf.substr(0, n - 1), c.out);
            EXPECT_EQ(buf[n - 1], u'\0');
        }
    }
    char16_t one[1];
    // A null input string converts to nothing and returns 0.
    EXPECT_EQ(MultiByteToWideChar(nullptr, one, 1), 0);
}
