// WmvWriter: profile choice, its state machine and failure texts, the input
// type it declares and the sample times it writes, through the runtime
// stand-in (wrapped, where a test needs a runtime that fails or records).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tool_run.h"
#include "wmv/wmv_writer.h"

using namespace reelkit;
using namespace wmf;
using wmftest::ScratchDir;

namespace {

// A 24-bit DIB section filled with a pattern that changes with k.
struct Dib {
    gdi::HBITMAP handle = nullptr;
    // Owned handle to the bitmap; the destructor frees it, and copying is deleted so no handle is
    // freed twice.
    Dib(int w, int h, int k) {
        gdi::BITMAPINFO bmi{};
        bmi.bmiHeader.biSize = 40;
        bmi.bmiHeader.biWidth = w;
        bmi.bmiHeader.biHeight = h;
        bmi.bmiHeader.biPlanes = 1;
        bmi.bmiHeader.biBitCount = 24;
        void* bits = nullptr;
        handle = gdi::CreateDIBSection(nullptr, &bmi, gdi::DIB_RGB_COLORS, &bits, nullptr, 0);
        auto* p = static_cast<uint8_t*>(bits);
        // Each row starts stride bytes after the previous one, and only its first w*3 bytes are
        // filled. The byte value wraps to 8 bits: x=0, y=0, k=1 gives 16, so frames with different
        // k differ in content.
        const int64_t stride = gdi::dibStride24(w);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w * 3; ++x) p[y * stride + x] = static_cast<uint8_t>(x + y * 3 + k * 16);
    }
    ~Dib() { gdi::DeleteObject(handle); }
    Dib(const Dib&) = delete;
    Dib& operator=(const Dib&) = delete;
};

// What the wrapped runtime should get wrong.
enum class Fault {
    None,
    CreateProfileManager,
    NoProfileManager2,
    SetVersion,
    CreateWriter,
    SetProfile,
    GetInputCount,
    GetInputProps,
    GetType,
    AudioOnlyProfile,
    SetOutputFilename,
    SetInputMediaType,
    BeginWriting,
    AllocateSample,
    // WriteSample fails once the recorded list holds three times, so calls one and two reach the
    // runtime and the third and later are refused.
    WriteSampleFrom2,
};

// Shared by reference between the installed factories and every wrapper they build, so the
// writer's calls land here for the test to inspect.
struct Record {
    Fault fault = Fault::None;
    // Counts calls, whatever the runtime answers.
    int endWriting = 0;
    // The time of every WriteSample call, including one the fault refuses.
    std::vector<QWORD> sampleTimes;
    std::vector<uint8_t> inputType;  // the WM_MEDIA_TYPE and format given to SetInputProps
};

// Wraps the runtime's input properties. The fault is read at each call, so only GetType and
// SetMediaType can be made to fail.
class FailingProps final : public IWMInputMediaProps {
public:
    explicit FailingProps(std::shared_ptr<IWMInputMediaProps> real, Record& r) : real_(std::move(real)), r_(r) {}
    HRESULT GetType(GUID* t) override {
        return r_.fault == Fault::GetType ? E_FAIL : real_->GetType(t);
    }
    HRESULT GetMediaType(WM_MEDIA_TYPE* t, DWORD* s) override { return real_->GetMediaType(t, s); }
    HRESULT SetMediaType(const WM_MEDIA_TYPE* t) override {
        return r_.fault == Fault::SetInputMediaType ? E_FAIL : real_->SetMediaType(t);
    }
    // Public so WrappedWriter::SetInputProps can unwrap it before handing the props back to the
    // runtime.
    std::shared_ptr<IWMInputMediaProps> real_;
    Record& r_;
};

// The runtime's writer, recording what it is asked and failing where told.
class WrappedWriter final : public IWMWriter {
public:
    WrappedWriter(std::shared_ptr<IWMWriter> real, Record& r) : real_(std::move(real)), r_(r) {}
    HRESULT SetProfile(const std::shared_ptr<IWMProfile>& p) override {
        return r_.fault == Fault::SetProfile ? E_FAIL : real_->SetProfile(p);
    }
    HRESULT SetOutputFilename(const char16_t* path) override {
        return r_.fault == Fault::SetOutputFilename ? E_FAIL : real_->SetOutputFilename(path);
    }
    HRESULT GetInputCount(DWORD* c) override {
        return r_.fault == Fault::GetInputCount ? E_FAIL : real_->GetInputCount(c);
    }
    // Props are wrapped only when the runtime returned some, and the runtime's own result is
    // returned unchanged.
    HRESULT GetInputProps(DWORD i, std::shared_ptr<IWMInputMediaProps>* p) override {
        if (r_.fault == Fault::GetInputProps) return E_FAIL;
        std::shared_ptr<IWMInputMediaProps> real;
        const HRESULT hr = real_->GetInputProps(i, &real);
        *p = real ? std::make_shared<FailingProps>(real, r_) : nullptr;
        return hr;
    }
    // Unwraps the props, copies the media type into the record, then passes the real props on. No
    // fault is checked here: SetInputMediaType acts through FailingProps::SetMediaType.
    HRESULT SetInputProps(DWORD i, const std::shared_ptr<IWMInputMediaProps>& p) override {
        auto wrapped = std::dynamic_pointer_cast<FailingProps>(p);
        auto real = wrapped ? wrapped->real_ : p;
        DWORD size = 0;
        // Two-call pattern. The first call only reports the byte size, and the buffer is rounded
        // up to whole 8-byte words, e.g. 161 bytes gives 21 words, so the struct is aligned.
        real->GetMediaType(nullptr, &size);
        std::vector<uint64_t> buf((size + 7) / 8);
        real->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(buf.data()), &size);
        auto* mt = reinterpret_cast<WM_MEDIA_TYPE*>(buf.data());
        // Stores the struct followed by the cbFormat bytes it points to, the layout
        // DeclaredInputTypeAndSampleTimes reads back.
        r_.inputType.assign(reinterpret_cast<uint8_t*>(mt), reinterpret_cast<uint8_t*>(mt) + sizeof *mt);
        if (mt->pbFormat) r_.inputType.insert(r_.inputType.end(), mt->pbFormat, mt->pbFormat + mt->cbFormat);
        return real_->SetInputProps(i, real);
    }
    HRESULT BeginWriting() override {
        return r_.fault == Fault::BeginWriting ? E_FAIL : real_->BeginWriting();
    }
    // Counted before delegating, with no fault option, so tests can see how many times the writer
    // ended the file.
    HRESULT EndWriting() override {
        ++r_.endWriting;
        return real_->EndWriting();
    }
    HRESULT AllocateSample(DWORD size, std::shared_ptr<INSSBuffer>* s) override {
        return r_.fault == Fault::AllocateSample ? E_OUTOFMEMORY : real_->AllocateSample(size, s);
    }
    // The time is recorded before the fault check, so a refused sample still shows in sampleTimes.
    HRESULT WriteSample(DWORD input, QWORD time, DWORD flags, const std::shared_ptr<INSSBuffer>& s) override {
        r_.sampleTimes.push_back(time);
        if (r_.fault == Fault::WriteSampleFrom2 && r_.sampleTimes.size() >= 3) return E_FAIL;
        return real_->WriteSample(input, time, flags, s);
    }

private:
    std::shared_ptr<IWMWriter> real_;
    Record& r_;
};

// A profile manager without the version interface.
class PlainManager final : public IWMProfileManager {
public:
    HRESULT LoadProfileByID(const GUID&, std::shared_ptr<IWMProfile>*) override { return E_FAIL; }
};

// Accepts the query for the second interface but refuses to set a profile version.
class VersionlessManager final : public IWMProfileManager2 {
public:
    HRESULT LoadProfileByID(const GUID&, std::shared_ptr<IWMProfile>*) override { return E_FAIL; }
    HRESULT SetSystemProfileVersion(DWORD) override { return WMF_E_UNKNOWN_VERSION; }
    HRESULT GetSystemProfileVersion(DWORD*) override { return E_FAIL; }
};

// One audio stream only.
class AudioStream final : public IWMStreamConfig {
public:
    HRESULT GetStreamType(GUID* t) override { *t = WMMEDIATYPE_Audio; return S_OK; }
    HRESULT GetStreamNumber(WORD* n) override { *n = 1; return S_OK; }
    HRESULT GetBitrate(DWORD* b) override { *b = 64000; return S_OK; }
    HRESULT GetMaxKeyFrameSpacing(REFERENCE_TIME* s) override { *s = 0; return S_OK; }
};
// Every stream index yields a fresh audio stream, so the profile offers the writer no video input.
class AudioOnlyProfile final : public IWMProfile {
public:
    HRESULT GetStreamCount(DWORD* c) override { *c = 1; return S_OK; }
    HRESULT GetStream(DWORD, std::shared_ptr<IWMStreamConfig>* s) override {
        *s = std::make_shared<AudioStream>();
        return S_OK;
    }
    HRESULT ReconfigStream(const std::shared_ptr<IWMStreamConfig>&) override { return S_OK; }
};
// Returns the audio-only profile whatever identifier is asked for, and accepts any version.
class AudioOnlyManager final : public IWMProfileManager2 {
public:
    HRESULT LoadProfileByID(const GUID&, std::shared_ptr<IWMProfile>* p) override {
        *p = std::make_shared<AudioOnlyProfile>();
        return S_OK;
    }
    HRESULT SetSystemProfileVersion(DWORD) override { return S_OK; }
    HRESULT GetSystemProfileVersion(DWORD* v) override { *v = WMT_VER_9_0; return S_OK; }
};

// Installs the wrapped runtime for the life of the object.
class WrappedRuntime {
public:
    // The lambdas capture this and read record.fault at each call. With no matching fault they use
    // the system profile manager and file writer. Every writer made is wrapped so its calls are
    // recorded.
    explicit WrappedRuntime(Fault f) {
        record.fault = f;
        previous_ = setEntryPoints(
            {[this](std::shared_ptr<IWMProfileManager>* pm) -> HRESULT {
                 switch (record.fault) {
                 case Fault::CreateProfileManager: return E_OUTOFMEMORY;
                 case Fault::NoProfileManager2: *pm = std::make_shared<PlainManager>(); return S_OK;
                 case Fault::SetVersion: *pm = std::make_shared<VersionlessManager>(); return S_OK;
                 case Fault::AudioOnlyProfile: *pm = std::make_shared<AudioOnlyManager>(); return S_OK;
                 default: return CreateSystemProfileManager(pm);
                 }
             },
             [this](std::shared_ptr<IWMWriter>* w) -> HRESULT {
                 if (record.fault == Fault::CreateWriter) return E_OUTOFMEMORY;
                 std::shared_ptr<IWMWriter> real;
                 const HRESULT hr = CreateFileWriter(&real);
                 *w = std::make_shared<WrappedWriter>(real, record);
                 return hr;
             }});
    }
    // Restores the entry points saved at construction, so the next test, or the next loop pass,
    // sees the runtime as it was before.
    ~WrappedRuntime() { setEntryPoints(previous_); }
    Record record;

private:
    EntryPoints previous_;
};

// Selector to profile identifier, keeping the stored value and ignoring the returned one.
GUID profileFor(uint32_t selector) {
    GUID id{};
    SelectSystemProfile(&id, selector);
    return id;
}

}  // namespace

// Only selectors 1, 2 and 3 pick their own profiles; every other value shown, including 0, 7 and
// negatives cast to uint32_t, falls back to AudioVideo500. The last case is INT32_MIN, written
// this way because 2147483648 is not an int literal.
TEST(WmvProfiles, SelectorsChooseTheSystemProfile) {
    const struct {
        int32_t selector;
        GUID expect;
    } cases[] = {
        {1, WMProfile_Video1000},     {2, WMProfile_AudioVideo300}, {3, WMProfile_VideoQuality},
        {0, WMProfile_AudioVideo500}, {7, WMProfile_AudioVideo500}, {-1, WMProfile_AudioVideo500},
        {-2147483647 - 1, WMProfile_AudioVideo500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        GUID stored{};
        const GUID returned = SelectSystemProfile(&stored, static_cast<uint32_t>(c.selector));
        EXPECT_TRUE(stored == c.expect);
        EXPECT_TRUE(returned == c.expect);
    }
    // Pins the fallback profile to its literal identifier, so the constant itself is checked as
    // well as the choice.
    const GUID six{0x6E2A6955, 0x81DF, 0x4943, {0xBA, 0x50, 0x68, 0xA9, 0x86, 0xA7, 0x08, 0xF6}};
    EXPECT_TRUE(profileFor(0) == six);
}

// No wrapper is installed, so this uses whatever entry points are current. The video input index
// depends on the profile: 0 for selectors 1 and 3, and 1 for 2 and the fallback 7.
TEST(WmvWriterSetup, ReadyWithTheVideoInputOfTheProfile) {
    ScratchDir dir;
    const struct {
        uint32_t selector;
        uint32_t videoInput;
    } cases[] = {{1, 0}, {2, 1}, {3, 0}, {7, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        WmvWriter w(dir.file("a.wmv").c_str(), profileFor(c.selector), 4);
        EXPECT_EQ(w.state(), WMV_STATE_READY);
        EXPECT_STREQ(w.message(), "Method Succeeded");
        EXPECT_EQ(w.videoInput(), c.videoInput);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.wmv")));  // nothing begun, no file
}

// Each case fails one construction step through a fresh wrapped runtime. AddFrame afterwards must
// return E_FAIL, leave the construction text in place and send no sample.
TEST(WmvWriterSetup, EachConstructionFailureLeavesItsTextAndAnUnusableWriter) {
    ScratchDir dir;
    const std::string good = dir.file("out.wmv");
    const struct {
        Fault fault;
        std::string path;
        const char* text;
    } cases[] = {
        {Fault::CreateProfileManager, good, "Unable to Create WindowsMedia Profile Manager"},
        {Fault::NoProfileManager2, good, "Unable to Query Interface for ProfileManager2"},
        {Fault::SetVersion, good, "Unable to Set System Profile Version"},
        {Fault::CreateWriter, good, "Unable to Create Media Writer Object"},
        {Fault::SetProfile, good, "Unable to Set System Profile"},
        {Fault::GetInputCount, good, "Unable to Get input count For Profile"},
        {Fault::GetInputProps, good, "Unable to GetInput Properties"},
        {Fault::GetType, good, "Unable to Get Input Property Type"},
        {Fault::AudioOnlyProfile, good, "Profile Does not Accept Video input"},
        {Fault::SetOutputFilename, good, "Unable to Set Output Filename"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        WrappedRuntime rt(c.fault);
        WmvWriter w(c.path.c_str(), profileFor(1), 4);
        EXPECT_EQ(w.state(), WMV_STATE_UNUSABLE);
        EXPECT_STREQ(w.message(), c.text);
        Dib frame(32, 16, 0);
        EXPECT_EQ(w.AddFrame(frame.handle), E_FAIL);
        EXPECT_EQ(w.framesWritten(), 0u);
        EXPECT_STREQ(w.message(), c.text);
        EXPECT_TRUE(rt.record.sampleTimes.empty());
    }
    // No case got far enough to create the output file.
    EXPECT_FALSE(std::filesystem::exists(good));
    {
        // Every path of bytes converts (one that is not UTF-8 included); only
        // a missing one does not.
        WmvWriter w(nullptr, profileFor(1), 4);
        EXPECT_EQ(w.state(), WMV_STATE_UNUSABLE);
        EXPECT_STREQ(w.message(), "Unable to Convert Output Filename");
    }
    // An identifier the runtime does not know.
    const GUID unknown{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    WmvWriter w(good.c_str(), unknown, 4);
    EXPECT_EQ(w.state(), WMV_STATE_UNUSABLE);
    EXPECT_STREQ(w.message(), "Unable to Load System Profile");
}

// At 4 frames per second a frame lasts 250 ms. Sample times are in 100-ns units, so the second
// sample is at 250 * 10000 = 2500000. endWriting is still 0 because the writer is alive when it is
// checked.
TEST(WmvWriterFrames, AddFrameInEachState) {
    ScratchDir dir;
    WrappedRuntime rt(Fault::None);
    WmvWriter w(dir.file("s.wmv").c_str(), profileFor(1), 4);
    w.ApplyProfile(64, 48);
    ASSERT_EQ(w.state(), WMV_STATE_READY);
    Dib a(64, 48, 0), b(64, 48, 1);
    EXPECT_EQ(w.AddFrame(a.handle), S_OK);  // READY: begins the stream and writes
    EXPECT_EQ(w.state(), WMV_STATE_WRITING);
    EXPECT_EQ(w.framesWritten(), 1u);
    EXPECT_EQ(w.nextTimeMs(), 250u);
    EXPECT_EQ(w.AddFrame(b.handle), S_OK);  // WRITING: the next sample
    EXPECT_EQ(w.framesWritten(), 2u);
    EXPECT_EQ(w.nextTimeMs(), 500u);
    EXPECT_EQ(rt.record.sampleTimes, (std::vector<QWORD>{0, 2500000}));
    EXPECT_STREQ(w.message(), "Method Succeeded");
    EXPECT_EQ(rt.record.endWriting, 0);
}

// Each case fails the first AddFrame before any sample is sent. Writing never began, so EndWriting
// is not called and no file appears.
TEST(WmvWriterFrames, FirstFrameWhoseStreamCannotBegin) {
    ScratchDir dir;
    const struct {
        const char* what;
        Fault fault;
        bool validBitmap;
        const char* text;
    } cases[] = {
        {"no bitmap", Fault::None, false, "Unable to Set Input Properties for Media Writer"},
        {"media type refused", Fault::SetInputMediaType, true, "Unable to Set Media Type"},
        {"writing refused", Fault::BeginWriting, true, "Unable to Initialize Writing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WrappedRuntime rt(c.fault);
        const std::string out = dir.file("f.wmv");
        WmvWriter w(out.c_str(), profileFor(1), 4);
        w.ApplyProfile(64, 48);
        Dib frame(64, 48, 0);
        EXPECT_EQ(w.AddFrame(c.validBitmap ? frame.handle : nullptr), E_FAIL);
        EXPECT_EQ(w.state(), WMV_STATE_UNUSABLE);
        EXPECT_STREQ(w.message(), c.text);
        EXPECT_EQ(w.AddFrame(frame.handle), E_FAIL);  // the rest are refused
        EXPECT_EQ(w.framesWritten(), 0u);
        EXPECT_TRUE(rt.record.sampleTimes.empty());
        EXPECT_EQ(rt.record.endWriting, 0);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// Construction only hands the name to the runtime, so the writer is READY. Opening the file fails
// at BeginWriting on the first frame, using the default runtime.
TEST(WmvWriterFrames, UnwritablePathFailsAtTheFirstFrame) {
    ScratchDir dir;
    const std::string out = dir.file("no-such-folder/x.wmv");
    WmvWriter w(out.c_str(), profileFor(1), 4);
    EXPECT_EQ(w.state(), WMV_STATE_READY);
    w.ApplyProfile(64, 48);
    Dib frame(64, 48, 0);
    EXPECT_EQ(w.AddFrame(frame.handle), E_FAIL);
    EXPECT_EQ(w.state(), WMV_STATE_UNUSABLE);
    EXPECT_STREQ(w.message(), "Unable to Initialize Writing");
    EXPECT_FALSE(std::filesystem::exists(out));
}

// With WriteSampleFrom2, frames 0 and 1 reach the file and frame 2 fails, yet it is counted,
// giving 3. With AllocateSample nothing is counted. In both cases the file was begun, so the
// failure ends it once.
TEST(WmvWriterFrames, FailuresWhileWritingEndTheFileAndCountTheFrame) {
    ScratchDir dir;
    const struct {
        Fault fault;
        const char* text;
        uint32_t framesWritten;
        int fileFrames;
    } cases[] = {
        {Fault::WriteSampleFrom2, "Unable to Write Frame", 3, 2},
        {Fault::AllocateSample, "Unable to Allocate Memory", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Names differ per case (w3.wmv, w0.wmv), so the second case does not reopen the first
        // file.
        const std::string out = dir.file(std::string("w") + std::to_string(c.framesWritten) + ".wmv");
        WrappedRuntime rt(c.fault);
        {
            WmvWriter w(out.c_str(), profileFor(1), 4);
            w.ApplyProfile(64, 48);
            for (int k = 0; k < 5; ++k) {
                Dib frame(64, 48, k);
                w.AddFrame(frame.handle);
            }
            EXPECT_EQ(w.state(), WMV_STATE_UNUSABLE);
            EXPECT_STREQ(w.message(), c.text);
            EXPECT_EQ(w.framesWritten(), c.framesWritten);
            EXPECT_EQ(rt.record.endWriting, 1);
        }
        // Destroying an unusable writer whose file the failure already ended does not call
        // EndWriting again.
        EXPECT_EQ(rt.record.endWriting, 1);  // not ended a second time
        EXPECT_EQ(wmftest::packetTimes(out).size(), static_cast<size_t>(c.fileFrames));
        EXPECT_TRUE(wmftest::decodesCleanly(out));
    }
}

// The first writer never received a frame, and the first runtime is destroyed before the second is
// installed, so the counts stay separate.
TEST(WmvWriterFrames, DestroyingEndsOnlyAWriterThatBegan) {
    ScratchDir dir;
    {
        WrappedRuntime rt(Fault::None);
        { WmvWriter w(dir.file("r.wmv").c_str(), profileFor(1), 4); }
        EXPECT_EQ(rt.record.endWriting, 0);
    }
    WrappedRuntime rt(Fault::None);
    {
        WmvWriter w(dir.file("w.wmv").c_str(), profileFor(1), 4);
        w.ApplyProfile(64, 48);
        Dib frame(64, 48, 0);
        ASSERT_EQ(w.AddFrame(frame.handle), S_OK);
    }
    EXPECT_EQ(rt.record.endWriting, 1);
    EXPECT_TRUE(wmftest::decodesCleanly(dir.file("w.wmv")));
}

// The expected bit rate uses 1024x768 for both smaller sizes and the frame's own size for
// 2048x1536. AvgTimePerFrame is 10000000 / rate truncated: 3333333 for rate 3.
TEST(WmvWriterStream, DeclaredInputTypeAndSampleTimes) {
    ScratchDir dir;
    const struct {
        int w, h;
        uint32_t rate;
        DWORD bitRate;
        REFERENCE_TIME perFrame;
        std::vector<QWORD> times;
    } cases[] = {
        {640, 480, 4, 1024u * 768 * 24 * 4, 2500000, {0, 2500000, 5000000, 7500000}},
        {2048, 1536, 4, 2048u * 1536 * 24 * 4, 2500000, {0, 2500000}},
        {64, 48, 3, 1024u * 768 * 24 * 3, 3333333, {0, 3330000, 6660000, 10000000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w);
        WrappedRuntime rt(Fault::None);
        WmvWriter w(dir.file("t.wmv").c_str(), profileFor(1), c.rate);
        w.ApplyProfile(c.w, c.h);
        for (size_t k = 0; k < c.times.size(); ++k) {
            Dib frame(c.w, c.h, static_cast<int>(k));
            ASSERT_EQ(w.AddFrame(frame.handle), S_OK);
        }
        EXPECT_EQ(rt.record.sampleTimes, c.times);
        // The record holds exactly the media type struct followed by its format block.
        ASSERT_EQ(rt.record.inputType.size(), sizeof(WM_MEDIA_TYPE) + sizeof(VIDEOINFOHEADER));
        WM_MEDIA_TYPE mt;
        VIDEOINFOHEADER vih;
        std::memcpy(&mt, rt.record.inputType.data(), sizeof mt);
        std::memcpy(&vih, rt.record.inputType.data() + sizeof mt, sizeof vih);
        EXPECT_TRUE(mt.majortype == WMMEDIATYPE_Video);
        EXPECT_TRUE(mt.subtype == MEDIASUBTYPE_RGB24);
        EXPECT_TRUE(mt.formattype == WMFORMAT_VideoInfo);
        EXPECT_EQ(mt.bFixedSizeSamples, 0);
        EXPECT_EQ(mt.bTemporalCompression, 0);
        // 88 is sizeof(VIDEOINFOHEADER): two RECTs, two DWORDs, one REFERENCE_TIME and a 40-byte
        // BITMAPINFOHEADER.
        EXPECT_EQ(mt.cbFormat, 88u);
        EXPECT_EQ(vih.dwBitRate, c.bitRate);
        EXPECT_EQ(vih.AvgTimePerFrame, c.perFrame);
        EXPECT_EQ(vih.rcSource.right, c.w);
        EXPECT_EQ(vih.rcTarget.bottom, c.h);
        EXPECT_EQ(vih.bmiHeader.biWidth, c.w);
        EXPECT_EQ(vih.bmiHeader.biHeight, c.h);
        EXPECT_EQ(vih.bmiHeader.biBitCount, 24);
        // Every width here is a multiple of 4, so a 24-bit row needs no padding and w*h*3 is the
        // exact image size.
        EXPECT_EQ(vih.bmiHeader.biSizeImage, static_cast<DWORD>(c.w * c.h * 3));
    }
}

// With rate 0 the time never advances. The default runtime refuses the second sample at time 0,
// which yields the write-failure text.
TEST(WmvWriterStream, ZeroFrameRateFailsAtTheSecondFrameWithoutDividingByZero) {
    ScratchDir dir;
    WmvWriter w(dir.file("z.wmv").c_str(), profileFor(1), 0);
    w.ApplyProfile(64, 48);
    Dib a(64, 48, 0), b(64, 48, 1);
    EXPECT_EQ(w.AddFrame(a.handle), S_OK);
    EXPECT_EQ(w.nextTimeMs(), 0u);
    EXPECT_EQ(w.AddFrame(b.handle), E_FAIL);  // a second sample at the same time
    EXPECT_STREQ(w.message(), "Unable to Write Frame");
}

// AudioVideo500 has its audio stream first, so the check at stream index 1 shows the function
// looks for the video stream rather than taking index 0.
TEST(WmvTune, SetsQualityAndSizeOnTheFirstVideoStream) {
    EXPECT_EQ(TuneVideoStream(nullptr, 64, 48, 20), E_POINTER);
    std::shared_ptr<IWMProfileManager> pm;
    ASSERT_EQ(CreateSystemProfileManager(&pm), S_OK);
    std::dynamic_pointer_cast<IWMProfileManager2>(pm)->SetSystemProfileVersion(WMT_VER_9_0);
    std::shared_ptr<IWMProfile> profile;
    ASSERT_EQ(pm->LoadProfileByID(WMProfile_AudioVideo500, &profile), S_OK);  // audio first
    ASSERT_EQ(TuneVideoStream(profile, 352, 288, WMV_VBR_QUALITY), S_OK);

    std::shared_ptr<IWMStreamConfig> video;
    ASSERT_EQ(profile->GetStream(1, &video), S_OK);
    std::shared_ptr<IWMPropertyVault> vault;
    ASSERT_EQ(QueryInterface(video, &vault), S_OK);
    WMT_ATTR_DATATYPE type{};
    // size starts at 4 because the quality is read into a DWORD.
    DWORD q = 0, size = 4;
    ASSERT_EQ(vault->GetPropertyByName("_VBRQUALITY", &type, reinterpret_cast<BYTE*>(&q), &size), S_OK);
    EXPECT_EQ(q, 20u);
    std::shared_ptr<IWMMediaProps> mp;
    ASSERT_EQ(QueryInterface(video, &mp), S_OK);
    DWORD bytes = 0;
    mp->GetMediaType(nullptr, &bytes);
    // Same two-call, 8-byte-aligned buffer pattern as WrappedWriter::SetInputProps.
    std::vector<uint64_t> buf((bytes + 7) / 8);
    auto* mt = reinterpret_cast<WM_MEDIA_TYPE*>(buf.data());
    ASSERT_EQ(mp->GetMediaType(mt, &bytes), S_OK);
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
    EXPECT_EQ(vih->bmiHeader.biWidth, 352);
    EXPECT_EQ(vih->bmiHeader.biHeight, 288);
    EXPECT_EQ(vih->rcSource.right, 352);
    EXPECT_EQ(vih->rcSource.bottom, 288);
    EXPECT_EQ(vih->rcTarget.right, 352);
    EXPECT_EQ(vih->rcTarget.bottom, 288);

    // A profile without video is left alone.
    auto audioOnly = std::make_shared<AudioOnlyProfile>();
    EXPECT_EQ(TuneVideoStream(audioOnly, 64, 48, 20), S_OK);
}

// The default runtime, no wrapper. The writer is destroyed at the end of the block, which ends the
// file before expectWmv reads it back.
TEST(WmvWriterFile, FramesBecomeAWmvFileAtTheTunedSize) {
    ScratchDir dir;
    const std::string out = dir.file("real.wmv");
    {
        WmvWriter w(out.c_str(), profileFor(1), 4);
        w.ApplyProfile(128, 96);
        for (int k = 0; k < 8; ++k) {
            Dib frame(128, 96, k);
            ASSERT_EQ(w.AddFrame(frame.handle), S_OK);
        }
    }
    wmftest::expectWmv(out, 128, 96, 8);
}
